// The Buttons sections of the operator's prompts and the clerk PIN hash.
#include "service/controller/PromptLists.h"

#include "core/Format.h"
#include "core/SecureWipe.h"
#include "core/_VuqClasses.h"

namespace {

// The tray's buttons in its order.
constexpr const char* kButtons[] = {"btn11", "btn12", "btn13", "btn14", "btn15", "btn21", "btn22",
                                    "btn23", "btn24", "btn25", "btn31", "btn32", "btn33", "btn344",
                                    "btn35", "btn41", "btn42", "btn43", "btn45"};

}  // namespace

std::vector<std::string> ButtonLines(std::initializer_list<std::pair<std::string_view, const char*>> captions)
{
    std::vector<std::string> lines;
    for (const char* button : kButtons) {
        const char* caption = "";
        for (const auto& [name, text] : captions)
            if (name == button) caption = text;
        if (caption) lines.push_back(std::string(button) + "=" + caption);
    }
    return lines;
}

std::vector<std::string> KeypadLines(XKeypad kind, bool phoneLayout, bool manager)
{
    static constexpr const char* kPhone[] = {"1", "2", "3", "7", "8", "9"};
    static constexpr const char* kCalculator[] = {"7", "8", "9", "1", "2", "3"};
    const char* const* rows = phoneLayout ? kPhone : kCalculator;
    const bool card = kind == XKeypad::Card;
    std::vector<std::string> lines = ButtonLines({{"btn11", rows[0]},
                                                  {"btn12", rows[1]},
                                                  {"btn13", rows[2]},
                                                  {"btn14", "Clear"},
                                                  {"btn15", card ? nullptr : ""},
                                                  {"btn21", "4"},
                                                  {"btn22", "5"},
                                                  {"btn23", "6"},
                                                  {"btn24", "Cancel"},
                                                  {"btn31", rows[3]},
                                                  {"btn32", rows[4]},
                                                  {"btn33", rows[5]},
                                                  {"btn344", "Enter"},
                                                  {"btn35", card ? "" : "Alpha"},
                                                  {"btn41", "0"},
                                                  {"btn42", "00"},
                                                  {"btn43", "<"},
                                                  {"btn45", kind == XKeypad::Prior ? "Prior" : ""}});
    // The card keypad names its Manage button last.
    if (card) lines.push_back(manager ? "btn15=Manage" : "btn15=");
    return lines;
}

std::vector<std::string> MenuButtons(const char* btn15, const char* btn25, const char* btn35)
{
    return ButtonLines({{"btn15", btn15}, {"btn24", "Cancel"}, {"btn25", btn25}, {"btn35", btn35}});
}

std::vector<std::string> MessageButtons() { return ButtonLines({{"btn24", "Close"}}); }

std::string ClerkPinHash(std::int32_t Serial, const std::string& PIN)
{
    std::string text = Format("%d/", Serial) + PIN;
    std::string hash = SHA1Base64(text);
    SecureWipe(text);
    return hash;
}
