#include "support/tray/ScriptedModalHost.h"

#include <memory>

#include <QTimer>

ZScriptedHost& ZScriptedHost::Then(Step step)
{
    FSteps.push_back(std::move(step));
    return *this;
}

int ZScriptedHost::ShowModal(QDialog& form)
{
    FShown.push_back(form.objectName().toStdString());
    if (FStalled) return frCancel;
    auto open = std::make_shared<bool>(true);
    QTimer::singleShot(0, &form, [this, &form, open] { Drive(form, open); });
    int result = form.exec();
    *open = false;
    return result;
}

void ZScriptedHost::Drive(QDialog& form, const std::shared_ptr<bool>& open)
{
    if (!*open || !form.isVisible()) return;
    if (FSteps.empty()) {
        QTimer::singleShot(WaitMs, &form, [this, &form, open] {
            if (!*open || !form.isVisible()) return;
            FStalled = true;
            form.done(frCancel);
        });
        return;
    }
    Step step = std::move(FSteps.front());
    FSteps.pop_front();
    step(form);
    QTimer::singleShot(0, &form, [this, &form, open] { Drive(form, open); });
}
