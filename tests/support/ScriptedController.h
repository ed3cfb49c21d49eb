// A controller whose step a test may script: when the script answers, its answer replaces the step of the
// current state; without an answer (or without a script) the state's own step runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "service/controller/MainController.h"

using XStepScript = std::function<std::optional<bool>(ZMainController&)>;

class ScriptedController : public ZMainController {
public:
    ScriptedController(const std::string& name, std::int32_t mode, const std::string& filePrefix, XControllerHost host,
                       XStepScript script)
        : ZMainController(name, mode, filePrefix, std::move(host)), FScript(std::move(script))
    {
    }

protected:
    bool Step() override
    {
        if (FScript)
            if (const std::optional<bool> answer = FScript(*this)) return *answer;
        return ZMainController::Step();
    }

private:
    XStepScript FScript;
};
