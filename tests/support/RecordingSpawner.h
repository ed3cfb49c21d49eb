// A spawner that starts nothing: it records what it was asked to start and answers with the result the
// test set.
#pragma once

#include <string>
#include <vector>

#include "platform/ProcessSpawner.h"

class RecordingSpawner : public plat::ProcessSpawner {
public:
    struct Call {
        std::vector<std::string> argv;
        plat::SpawnOptions options;
    };
    std::vector<Call> calls;
    plat::SpawnResult answer{4242, 0, {}};

    plat::SpawnResult Spawn(const std::vector<std::string>& argv, const plat::SpawnOptions& options) override;
};
