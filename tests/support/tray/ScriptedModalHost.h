// A modal host that drives the real forms inside their own modal loops. Each showing runs the form's
// exec(); once the form is up, the script's next steps run one after another (typing keys, clicking
// buttons, opening a nested form, which gets the steps that follow) until the form closes. A form that is
// still open with no step left may close by itself (its timers run); if it is still open after WaitMs,
// the script was short: the form is cancelled, Stalled() turns true and every later showing is cancelled
// at once, so a run always ends.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <QDialog>

#include "tray/PromptForm.h"

class ZScriptedHost : public XModalHost {
public:
    using Step = std::function<void(QDialog& form)>;

    ZScriptedHost& Then(Step step);
    int ShowModal(QDialog& form) override;

    // The forms shown, by name, in order.
    const std::vector<std::string>& Shown() const { return FShown; }
    bool Stalled() const { return FStalled; }
    std::size_t StepsLeft() const { return FSteps.size(); }
    int WaitMs = 3000;

private:
    void Drive(QDialog& form, const std::shared_ptr<bool>& open);

    std::deque<Step> FSteps;
    std::vector<std::string> FShown;
    bool FStalled = false;
};
