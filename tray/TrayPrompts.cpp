#include "tray/TrayPrompts.h"

#include "core/Format.h"
#include "core/SecureWipe.h"
#include "core/_VuqConsole.h"
#include "core/_VuqControlBuf.h"

namespace {

void Log(const std::string& text) { WriteLog("Main", text, llError); }

}  // namespace

XPromptLists::~XPromptLists()
{
    for (auto* list : {&Buttons, &Fields, &Controls, &Responses, &Activities, &Messages})
        for (std::string& line : *list) SecureWipe(line);
}

void ZUnavailablePrompts::RunForm(std::int32_t type, XPromptLists& lists, const XBuildInfo&)
{
    Log("The form for " + ControlTypeName(type) + " is not available in this build: answered as cancelled");
    lists.Responses.push_back("Result=CANCEL");
}

void ZUnavailablePrompts::Swipe(const std::string& track)
{
    Log(Format("Track data of %d bytes (not shown) reached no input form", static_cast<int>(track.size())));
}

void ZUnavailablePrompts::ParkSwipe(const std::string& track)
{
    Log(Format("Track data of %d bytes (not shown) not kept: no input form in this build", static_cast<int>(track.size())));
}
