// VuqLaunch: starts a transaction for the POS window from outside the POS program. It finds the suite's
// installation folder in the registry, loads the invoke library of its own width from there, finds the POS
// window by a part of its title and calls the library's Invoke with that window's id.
//
// Program: without the registry key HKLM\SOFTWARE\Tarvix Corporation\Vuq, "Could not find the Vuq
// Installation.  Aborting" and the end. Otherwise the installation folder is its value "Installation Path";
// a missing value, an empty one or one that names no absolute folder leaves no folder, from which nothing is
// loaded (the library counts as not found). Then the launch sequence runs:
//   1. whether the settings file exists is noted; WindowName (default "positerm") and WaitTimer (seconds,
//      default 0, a negative or unreadable one counts as 0) are read from its section "VUQLaunch";
//   2. the wait; then the library <folder>/libVuqRun64.so (libVuqRun.so in a 32-bit build) is loaded
//      (a failure shows the path, " Err(<errno>)" and, for a missing file, " VuqRUN.DLL Could Not Be Found";
//      for a library of the other width " WRONG OS"; for any other file that does not load " DLL DAMAGED");
//      Invoke is looked up, the POS window searched for and Invoke called with its id (0 when no window
//      matched); a library without Invoke shows the path, " Err(38)" (ENOSYS) and " OLD VERSION"; anything
//      but a 0 from Invoke, a library that does not load or has no Invoke is "An error was reported from
//      VuqRun.dll.  Aborting";
//   3. a settings file that was missing in step 1 is then created with the three lines "[VUQLaunch]",
//      "WindowName=positerm" and "WaitTimer=0", each ended by CR LF (never over a file made meanwhile).
// Finding the POS window: the desktop's client windows, the topmost first; the first one whose title (at most
// 79 characters) contains WindowName, both upper-cased, and that is still a window; an empty title is
// skipped, and an empty WindowName matches nothing.
//
// Everything runs on the calling thread; the library stays loaded for the object's life.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/VuqContract.h"
#include "platform/SharedLibrary.h"
#include "platform/X11Desktop.h"

namespace plat {
class Registry;
}

// The message boxes of the launcher: one with the error icon and one plain; both return when the operator
// has closed them.
class XLaunchMessages {
public:
    virtual ~XLaunchMessages() = default;
    virtual void ErrorBox(const std::string& text) = 0;
    virtual void PlainBox(const std::string& text) = 0;
};

struct XLaunchHost {
    plat::Registry* Registry = nullptr;
    // The desktop's windows; nullptr when there is no display (no window then matches).
    plat::ClientWindowList* Windows = nullptr;
    XLaunchMessages* Messages = nullptr;
    // The settings file: the program's path with its extension changed to ".ini".
    std::string IniPath;
    // Waits the given milliseconds; a real sleep when empty.
    std::function<void(std::int64_t)> Sleep;
    // Diagnostics beyond the boxes (the loader's own text, a settings file that could not be written).
    std::function<void(const std::string&)> Trace;
};

class TQvl {
public:
    explicit TQvl(XLaunchHost host);

    // The whole program: 0 when Invoke took the request, 1 otherwise.
    int Run();

    // False when the registry key does not exist. Otherwise true, with the installation folder as a Linux
    // path, or empty when the value names none.
    bool ReadInstallationFolder(std::string& folder);
    // The launch sequence, once the folder is known; true when Invoke returned 0.
    bool LaunchSequence(const std::string& folder);
    // Loads the library from the folder and calls Invoke for the POS window; true when it returned 0.
    bool CallLibrary(const std::string& folder);
    // The POS window for FWindowName; 0 when none matches.
    plat::XWindowId FindPosWindow();

    std::string FWindowName;

    static constexpr const char* kSection = "VUQLaunch";
    static constexpr std::size_t kTitleCharacters = 79;
    // The library file of this build's width.
    static const char* LibraryFileName();
    // The settings file written when it is missing.
    static std::string DefaultSettingsText(const std::string& windowName, std::int32_t waitTimer);
    // The program's path with its extension changed to ".ini".
    static std::string SettingsPathFor(const std::string& programPath);

private:
    XLaunchHost FHost;
    plat::SharedLibrary FLibrary;
};
