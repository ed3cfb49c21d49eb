// What the main form asks of the tray's prompt forms: run a form over the frozen screen, take a swipe. The
// forms are built apart from the main form; until they are there, ZUnavailablePrompts answers as a form
// that cannot be shown ("Result=CANCEL"), writing one line for each request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The line lists of a form request; the form adds its results to Responses.
struct XPromptLists {
    std::vector<std::string> Buttons, Fields, Controls, Responses, Activities, Messages;
    ~XPromptLists();  // wiped: the responses carry what the operator typed
};

// What a form shows on its build line.
struct XBuildInfo {
    std::int32_t ServiceBuild = 0, TrayBuild = 0;
    std::string ServiceIP, ServiceMAC;
};

class XTrayPrompts {
public:
    virtual ~XTrayPrompts() = default;
    // Runs, modally, the form of a request of type INVOKE, INVOKE MANAGER, INVOKE MESSAGE or INVOKE ACTIVE
    // MENU with its lists.
    virtual void RunForm(std::int32_t type, XPromptLists& lists, const XBuildInfo& build) = 0;
    // A swipe for the input form while it runs, and one kept for the next INVOKE.
    virtual void Swipe(const std::string& track) = 0;
    virtual void ParkSwipe(const std::string& track) = 0;
};

class ZUnavailablePrompts : public XTrayPrompts {
public:
    void RunForm(std::int32_t type, XPromptLists& lists, const XBuildInfo& build) override;
    void Swipe(const std::string& track) override;
    void ParkSwipe(const std::string& track) override;
};
