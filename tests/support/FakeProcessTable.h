// A process table that lists what the test put in it.
#pragma once

#include <vector>

#include "platform/ProcessTable.h"

class FakeProcessTable : public plat::ProcessTable {
public:
    std::vector<plat::ProcessEntry> processes;

    std::vector<plat::ProcessEntry> Snapshot() override;
};
