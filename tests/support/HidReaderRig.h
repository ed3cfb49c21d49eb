// Scripted Team readers on a fake hidraw tree, a hidraw backend over the tree, and a driver that moves the
// program's fake clock on while someone waits on it and the readers have answered all they were sent (up to
// ClockLimit, when that is set). Tests that use it link vuq_hid_reader.
#pragma once

#include <atomic>
#include <cstdint>

#include "FakeClockDriver.h"
#include "TempDir.h"
#include "platform/Clock.h"
#include "platform/Hidraw.h"
#include "tools/hidreader/FakeHidraw.h"
#include "tools/hidreader/ScriptedTeamReader.h"

class HidReaderRig {
public:
    explicit HidReaderRig(plat::FakeClock& clock)
        : driver(clock, [this, &clock] {
              const std::int64_t limit = ClockLimit.load();
              return reader.Idle() && (limit == 0 || clock.SteadyNs() < limit);
          })
    {
    }

    TempDir dir;
    tools::FakeHidraw tree{dir.Path()};
    plat::HidrawBackend backend{tree.Settings()};
    tools::ScriptedTeamReader reader{tree};
    // Not 0: the clock stops there.
    std::atomic<std::int64_t> ClockLimit{0};
    FakeClockDriver driver;
};
