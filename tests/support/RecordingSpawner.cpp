#include "RecordingSpawner.h"

plat::SpawnResult RecordingSpawner::Spawn(const std::vector<std::string>& argv, const plat::SpawnOptions& options)
{
    calls.push_back(Call{argv, options});
    return answer;
}
