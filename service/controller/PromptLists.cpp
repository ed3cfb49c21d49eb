// The keypads of the operator's prompts and the clerk PIN hash.
#include "service/controller/PromptLists.h"

#include "core/Format.h"
#include "core/SecureWipe.h"
#include "core/_VuqClasses.h"

std::vector<std::string> KeypadLines(XKeypad kind, bool phoneLayout, bool manager)
{
    const char* top = phoneLayout ? "123" : "789";
    const char* bottom = phoneLayout ? "789" : "123";
    const bool card = kind == XKeypad::Card;
    std::vector<std::string> lines = {Format("btn11=%c", top[0]),
                                      Format("btn12=%c", top[1]),
                                      Format("btn13=%c", top[2]),
                                      "btn14=Clear",
                                      "btn15=",
                                      "btn21=4",
                                      "btn22=5",
                                      "btn23=6",
                                      "btn24=Cancel",
                                      "btn25=",
                                      Format("btn31=%c", bottom[0]),
                                      Format("btn32=%c", bottom[1]),
                                      Format("btn33=%c", bottom[2]),
                                      "btn344=Enter",
                                      card ? "btn35=" : "btn35=Alpha",
                                      "btn41=0",
                                      "btn42=00",
                                      "btn43=<",
                                      kind == XKeypad::Prior ? "btn45=Prior" : "btn45="};
    if (card) {
        // The card keypad names its Manage button last.
        lines.erase(lines.begin() + 4);
        lines.push_back(manager ? "btn15=Manage" : "btn15=");
    }
    return lines;
}

std::string ClerkPinHash(std::int32_t Serial, const std::string& PIN)
{
    std::string text = Format("%d/", Serial) + PIN;
    std::string hash = SHA1Base64(text);
    SecureWipe(text);
    return hash;
}
