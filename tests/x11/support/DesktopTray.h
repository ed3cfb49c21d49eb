// What every test of the tray on the test program's own display starts from: the display with its
// notification area host (else the test skips, or fails under CI), and the host of a tray on it.
#pragma once

#include <string>

#include "support/SkipOrFail.h"
#include "support/TempDir.h"
#include "support/XvfbSession.h"
#include "tray/MainForm.h"

// Ends the calling test (in SetUp) when the display or its tray host is not there.
#define VUQ_NEED_TRAY_DISPLAY()                                                             \
    do {                                                                                    \
        if (!TestDisplay() || !TestDisplay()->Ready())                                      \
            VUQ_SKIP_OR_FAIL("needs a display with a notification area: " +                 \
                             (TestDisplay() ? TestDisplay()->Why() : std::string("none"))); \
    } while (0)

// A tray's host: the built icons copied into the program folder, the registry, the log's folder, a free
// loopback port and the step.
inline XTrayHost DesktopTrayHost(plat::Registry& registry, const TempDir& program, const std::string& logFolder,
                                 std::uint16_t port, int tickMs)
{
    for (const char* icon : {"Tz.ICO", "Vuq-4.ICO", "Vuq-Go.ico"})
        TempDir::WriteFile(program / icon, TempDir::ReadFile(std::string(VUQ_TRAY_PROGRAM_DIR) + "/" + icon));
    XTrayHost host;
    host.Registry = &registry;
    host.ProgramFolder = program.Path();
    host.LogFolder = logFolder;
    host.Ports = {port};
    host.TickMs = tickMs;
    return host;
}
