#include "FakeProcessTable.h"

std::vector<plat::ProcessEntry> FakeProcessTable::Snapshot() { return processes; }
