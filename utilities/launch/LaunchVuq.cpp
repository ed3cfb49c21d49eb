#include "utilities/launch/LaunchVuq.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/Format.h"
#include "core/NumberText.h"
#include "platform/AtomicFile.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/TextCase.h"

namespace {

const char kNoInstallation[] = "Could not find the Vuq Installation.  Aborting";
const char kLibraryError[] = "An error was reported from VuqRun.dll.  Aborting";
const char kDefaultWindowName[] = "positerm";

using InvokeProc = std::int32_t (*)(std::int32_t);

}  // namespace

TQvl::TQvl(XLaunchHost host) : FHost(std::move(host))
{
    if (!FHost.Sleep) FHost.Sleep = [](std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    if (!FHost.Trace) FHost.Trace = [](const std::string&) {};
}

const char* TQvl::LibraryFileName() { return sizeof(void*) == 8 ? "libVuqRun64.so" : "libVuqRun.so"; }

std::string TQvl::DefaultSettingsText(const std::string& windowName, std::int32_t waitTimer)
{
    return std::string("[") + kSection + "]\r\nWindowName=" + windowName +
           "\r\nWaitTimer=" + std::to_string(waitTimer) + "\r\n";
}

std::string TQvl::SettingsPathFor(const std::string& programPath)
{
    const std::size_t slash = programPath.rfind('/');
    const std::size_t dot = programPath.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? programPath.substr(0, dot) : programPath) + ".ini";
}

int TQvl::Run()
{
    std::string folder;
    if (!ReadInstallationFolder(folder)) {
        FHost.Messages->ErrorBox(kNoInstallation);
        return 1;
    }
    return LaunchSequence(folder) ? 0 : 1;
}

bool TQvl::ReadInstallationFolder(std::string& folder)
{
    folder.clear();
    if (!FHost.Registry || !FHost.Registry->KeyExists(kVuqRegistryKey).Ok()) return false;
    std::string text;
    if (!FHost.Registry->ReadString(kVuqRegistryKey, "Installation Path", text).Ok()) return true;
    // Only an absolute folder (or the default Windows folder, which is this program's) counts: from an empty
    // or relative one the library would be looked for wherever the program was started.
    const std::optional<std::string> mapped = plat::MapPathText(text);
    if (mapped) folder = *mapped;
    return true;
}

bool TQvl::LaunchSequence(const std::string& folder)
{
    std::error_code error;
    const bool settingsExisted = std::filesystem::exists(std::filesystem::symlink_status(FHost.IniPath, error));
    const plat::IniFile settings(FHost.IniPath);
    FWindowName = settings.ReadString(kSection, "WindowName", kDefaultWindowName);
    std::int32_t waitTimer = 0;
    if (!TryStrToInt(settings.ReadString(kSection, "WaitTimer", "0"), waitTimer) || waitTimer < 0) waitTimer = 0;

    FHost.Sleep(static_cast<std::int64_t>(waitTimer) * 1000);
    const bool called = CallLibrary(folder);
    if (!called) FHost.Messages->ErrorBox(kLibraryError);

    if (!settingsExisted) {
        const int e = plat::CreateNewFile(FHost.IniPath, DefaultSettingsText(FWindowName, waitTimer));
        if (e != 0) FHost.Trace(plat::FileErrorText("cannot write the settings file", FHost.IniPath, e));
    }
    return called;
}

bool TQvl::CallLibrary(const std::string& folder)
{
    // Without a folder nothing is loaded: the library counts as not found.
    const std::string path = folder.empty() ? LibraryFileName()
                                            : (folder == "/" ? "" : folder) + "/" + LibraryFileName();
    const int code = folder.empty() ? ENOENT : FLibrary.Open(path);
    if (code != 0) {
        std::string text = path + Format(" Err(%d)", code);
        if (code == ENOENT || code == ENOTDIR) text += " VuqRUN.DLL Could Not Be Found";
        if (code == ENOEXEC) text += FLibrary.OtherWidth() ? " WRONG OS" : " DLL DAMAGED";
        if (!folder.empty()) FHost.Trace(path + ": " + FLibrary.Error());
        FHost.Messages->PlainBox(text);
        return false;
    }
    const auto invoke = reinterpret_cast<InvokeProc>(FLibrary.Symbol("Invoke"));
    const plat::XWindowId window = FindPosWindow();
    if (!invoke) {
        // A library that loads without the export is of an older kind than this program.
        FHost.Trace(path + " has no Invoke");
        FHost.Messages->PlainBox(path + Format(" Err(%d) OLD VERSION", ENOSYS));
        return false;
    }
    return invoke(static_cast<std::int32_t>(window)) == 0;
}

plat::XWindowId TQvl::FindPosWindow()
{
    if (!FHost.Windows || FWindowName.empty()) return 0;
    const std::string wanted = plat::UpperCaseText(FWindowName);
    for (const plat::XWindowId window : FHost.Windows->ClientWindows()) {
        const std::string title = FHost.Windows->WindowTitle(window, kTitleCharacters);
        if (title.empty()) continue;
        if (plat::UpperCaseText(title).find(wanted) != std::string::npos && FHost.Windows->IsWindow(window))
            return window;
    }
    return 0;
}
