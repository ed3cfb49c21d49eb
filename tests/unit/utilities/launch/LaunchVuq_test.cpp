// The launcher's road from the registry to Invoke, with a real registry file, real settings files and a
// stand-in invoke library loaded as the real one is; the desktop's windows come from a table here (the
// real window search runs on a display in tests/x11).
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/TextCase.h"
#include "support/TempDir.h"
#include "utilities/launch/LaunchVuq.h"

namespace {

const std::string kHelpers = VUQ_TEST_HELPER_DIR;
const char kKey[] = "HKLM\\SOFTWARE\\Tarvix Corporation\\Vuq";
const char kNoInstallation[] = "Could not find the Vuq Installation.  Aborting";
const char kLibraryError[] = "An error was reported from VuqRun.dll.  Aborting";

struct Window {
    plat::XWindowId id;
    std::string title;
    bool exists = true;
};

// Windows listed topmost first.
class TableWindows : public plat::ClientWindowList {
public:
    std::vector<plat::XWindowId> ClientWindows() override
    {
        std::vector<plat::XWindowId> ids;
        for (const Window& w : windows) ids.push_back(w.id);
        return ids;
    }
    std::string WindowTitle(plat::XWindowId id, std::size_t maxCharacters) override
    {
        asked = maxCharacters;
        for (const Window& w : windows)
            if (w.id == id) return plat::FirstCharacters(w.title, maxCharacters);
        return {};
    }
    bool IsWindow(plat::XWindowId id) override
    {
        for (const Window& w : windows)
            if (w.id == id) return w.exists;
        return false;
    }
    std::vector<Window> windows;
    std::size_t asked = 0;
};

class RecordedBoxes : public XLaunchMessages {
public:
    void ErrorBox(const std::string& text) override { shown.push_back("error: " + text); }
    void PlainBox(const std::string& text) override { shown.push_back("plain: " + text); }
    std::vector<std::string> shown;
};

class Launcher : public ::testing::Test {
public:  // the cases below set up the fixture through lambdas
    void SetUp() override
    {
        ::setenv("VUQ_FAKE_INVOKE_LOG", (program / "invoked").c_str(), 1);
        ::unsetenv("VUQ_FAKE_INVOKE_RESULT");
        windows.windows = {{0x400001, "Terminal"}, {0x400002, "POSITERM - Lane 4"}, {0x400003, "positerm"}};
    }
    void TearDown() override { ::unsetenv("VUQ_FAKE_INVOKE_LOG"); }

    // An installation in the folder: the registry names it, and the library is the stand-in.
    void Install(const std::string& library = "libfake_invoke.so")
    {
        ASSERT_TRUE(registry.WriteString(kKey, "Installation Path", install.Path()).Ok());
        std::filesystem::copy_file(kHelpers + "/" + library, install / TQvl::LibraryFileName());
    }
    // The launcher with the fixture's registry, or another one.
    int Run(plat::Registry* other = nullptr)
    {
        XLaunchHost host;
        host.Registry = other ? other : &registry;
        host.Windows = &windows;
        host.Messages = &boxes;
        host.IniPath = iniPath;
        host.Sleep = [this](std::int64_t ms) {
            slept.push_back(ms);
            if (duringWait) duringWait();
        };
        TQvl launcher(host);
        const int result = launcher.Run();
        windowName = launcher.FWindowName;
        return result;
    }
    // The window ids Invoke was called with.
    std::vector<std::string> Invoked()
    {
        std::vector<std::string> ids;
        std::ifstream in(program / "invoked");
        for (std::string line; std::getline(in, line);) ids.push_back(line);
        return ids;
    }
    bool IniExists() { return std::filesystem::exists(iniPath); }

    TempDir root, install, program;
    plat::FileRegistry registry{plat::RegistryFilePath(root.Path())};
    TableWindows windows;
    RecordedBoxes boxes;
    const std::string iniPath = program / "VuqLaunch.ini";
    std::vector<std::int64_t> slept;
    std::function<void()> duringWait;
    std::string windowName;
};

// The current folder for the object's life.
class InFolder {
public:
    explicit InFolder(const std::string& folder) : saved_(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

TEST_F(Launcher, WithoutAUsableInstallationFolderNothingIsLoaded)
{
    struct Case {
        const char* what;
        std::function<void(plat::Registry&)> setUp;
        bool keyExists;
    };
    const Case cases[] = {
        {"no registry", [](plat::Registry&) {}, false},
        {"another key only",
         [](plat::Registry& r) { r.WriteString("HKLM\\SOFTWARE\\Other", "Installation Path", "/opt"); }, false},
        {"the key without the value", [](plat::Registry& r) { r.WriteString(kKey, "KWBAddress", "10.0.0.1"); }, true},
        {"an empty value", [](plat::Registry& r) { r.WriteString(kKey, "Installation Path", ""); }, true},
        {"a relative folder", [](plat::Registry& r) { r.WriteString(kKey, "Installation Path", "opt/vuq"); }, true},
        {"a folder that climbs", [](plat::Registry& r) { r.WriteString(kKey, "Installation Path", "/opt/../tmp"); },
         true},
        {"another drive", [](plat::Registry& r) { r.WriteString(kKey, "Installation Path", "D:\\Vuq"); }, true},
        {"a number", [](plat::Registry& r) { r.WriteDword(kKey, "Installation Path", 1); }, true},
    };
    // A library where a relative folder would find it from the current folder: it must stay unloaded.
    TempDir current;
    std::filesystem::create_directories(current / "opt/vuq");
    std::filesystem::copy_file(kHelpers + "/libfake_invoke.so",
                               current / ("opt/vuq/" + std::string(TQvl::LibraryFileName())));
    const InFolder in(current.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir caseRoot;
        plat::FileRegistry caseRegistry(plat::RegistryFilePath(caseRoot.Path()));
        c.setUp(caseRegistry);
        boxes.shown.clear();
        slept.clear();
        std::filesystem::remove(iniPath);
        EXPECT_EQ(Run(&caseRegistry), 1);
        EXPECT_TRUE(Invoked().empty());
        if (!c.keyExists) {
            // The first box and nothing else.
            EXPECT_EQ(boxes.shown, std::vector<std::string>{"error: " + std::string(kNoInstallation)});
            EXPECT_TRUE(slept.empty());
            EXPECT_FALSE(IniExists());
            continue;
        }
        EXPECT_EQ(boxes.shown, (std::vector<std::string>{"plain: " + std::string(TQvl::LibraryFileName()) +
                                                             " Err(2) VuqRUN.DLL Could Not Be Found",
                                                         "error: " + std::string(kLibraryError)}));
        // The missing settings file is written all the same.
        EXPECT_EQ(TempDir::ReadFile(iniPath), "[VUQLaunch]\r\nWindowName=positerm\r\nWaitTimer=0\r\n");
    }
}

TEST_F(Launcher, InstallationFolderTexts)
{
    struct Case {
        const char* text;
        std::string folder;
    };
    const Case cases[] = {
        {"/opt/vuq", "/opt/vuq"},
        {"/opt/vuq/", "/opt/vuq"},
        {"/opt//vuq/./", "/opt/vuq"},
        {"C:\\Tarvix\\Vuq", plat::ProgramFolder()},
        {"c:\\TARVIX\\vuq\\", plat::ProgramFolder()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(registry.WriteString(kKey, "Installation Path", c.text).Ok());
        XLaunchHost host;
        host.Registry = &registry;
        TQvl launcher(host);
        std::string folder;
        ASSERT_TRUE(launcher.ReadInstallationFolder(folder));
        EXPECT_EQ(folder, c.folder);
    }
}

TEST_F(Launcher, AMissingSettingsFileGivesTheDefaultsAndIsWrittenAfterTheCall)
{
    Install();
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(windowName, "positerm");
    EXPECT_EQ(slept, std::vector<std::int64_t>{0});
    // The topmost window whose title holds the name in any case.
    EXPECT_EQ(Invoked(), std::vector<std::string>{std::to_string(0x400002)});
    EXPECT_EQ(windows.asked, 79u);
    EXPECT_EQ(TempDir::ReadFile(iniPath), "[VUQLaunch]\r\nWindowName=positerm\r\nWaitTimer=0\r\n");
}

TEST_F(Launcher, SettingsAreReadAndAnExistingFileIsLeftAlone)
{
    struct Case {
        const char* what;
        std::string text;
        std::string windowName;
        std::int64_t waitMs;
        std::string invoked;
    };
    const Case cases[] = {
        {"both values", "[VUQLaunch]\r\nWindowName=Lane 4\r\nWaitTimer=2\r\n", "Lane 4", 2000,
         std::to_string(0x400002)},
        {"names in other case, LF lines", "[vuqlaunch]\nwindowname=TERMINAL\nWAITTIMER=1\n", "TERMINAL", 1000,
         std::to_string(0x400001)},
        {"blanks and quotes", "  [ VUQLaunch ]  \r\n WindowName = \"lane 4\" \r\nWaitTimer = 3\r\n", "lane 4", 3000,
         std::to_string(0x400002)},
        {"a negative wait", "[VUQLaunch]\r\nWaitTimer=-5\r\n", "positerm", 0, std::to_string(0x400002)},
        {"a wait that is no number", "[VUQLaunch]\r\nWaitTimer=5s\r\n", "positerm", 0, std::to_string(0x400002)},
        {"a wait too large for 32 bits", "[VUQLaunch]\r\nWaitTimer=4294967296\r\n", "positerm", 0,
         std::to_string(0x400002)},
        {"an empty name matches nothing", "[VUQLaunch]\r\nWindowName=\r\n", "", 0, "0"},
        {"a name no title holds", "[VUQLaunch]\r\nWindowName=Kasse\r\n", "Kasse", 0, "0"},
        {"another section only", "[Other]\r\nWindowName=Terminal\r\nWaitTimer=9\r\n", "positerm", 0,
         std::to_string(0x400002)},
        {"the first of two lines", "[VUQLaunch]\r\nWindowName=Terminal\r\nWindowName=Lane\r\n", "Terminal", 0,
         std::to_string(0x400001)},
        {"a byte-order mark", "\xEF\xBB\xBF[VUQLaunch]\r\nWindowName=Terminal\r\n", "Terminal", 0,
         std::to_string(0x400001)},
        {"comments", "; the POS\r\n[VUQLaunch]\r\n;WindowName=Terminal\r\n", "positerm", 0, std::to_string(0x400002)},
    };
    Install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir::WriteFile(iniPath, c.text);
        std::filesystem::remove(program / "invoked");
        slept.clear();
        EXPECT_EQ(Run(), 0);
        EXPECT_EQ(windowName, c.windowName);
        EXPECT_EQ(slept, std::vector<std::int64_t>{c.waitMs});
        EXPECT_EQ(Invoked(), std::vector<std::string>{c.invoked});
        EXPECT_EQ(TempDir::ReadFile(iniPath), c.text);
    }
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(Launcher, ASettingsFileMadeDuringTheWaitIsNotReplaced)
{
    Install();
    duringWait = [this] { TempDir::WriteFile(iniPath, "[VUQLaunch]\r\nWindowName=mine\r\n"); };
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(TempDir::ReadFile(iniPath), "[VUQLaunch]\r\nWindowName=mine\r\n");
}

TEST_F(Launcher, FailuresOfTheLibrary)
{
    struct Case {
        const char* what;
        std::function<void(Launcher&)> setUp;
        std::vector<std::string> boxes;  // "<lib>" stands for the library's path
        std::vector<std::string> invoked;
    };
    const std::string library = install / TQvl::LibraryFileName();
    const Case cases[] = {
        {"no library file",
         [](Launcher& t) { ASSERT_TRUE(t.registry.WriteString(kKey, "Installation Path", t.install.Path()).Ok()); },
         {"plain: <lib> Err(2) VuqRUN.DLL Could Not Be Found", std::string("error: ") + kLibraryError},
         {}},
        {"an installation folder that is missing",
         [](Launcher& t) { ASSERT_TRUE(t.registry.WriteString(kKey, "Installation Path", t.install / "gone").Ok()); },
         {"plain: <gone> Err(2) VuqRUN.DLL Could Not Be Found", std::string("error: ") + kLibraryError},
         {}},
        {"a file that is no library",
         [&](Launcher& t) {
             ASSERT_TRUE(t.registry.WriteString(kKey, "Installation Path", t.install.Path()).Ok());
             TempDir::WriteFile(library, "not a library");
         },
         {"plain: <lib> Err(8) DLL DAMAGED", std::string("error: ") + kLibraryError},
         {}},
        {"a library of the other width",
         [](Launcher& t) { t.Install("libother_width.so"); },
         {"plain: <lib> Err(8) WRONG OS", std::string("error: ") + kLibraryError},
         {}},
        {"a library without Invoke",
         [](Launcher& t) { t.Install("libno_invoke.so"); },
         {"plain: <lib> Err(38) OLD VERSION", std::string("error: ") + kLibraryError},
         {}},
        {"Invoke reports a failure",
         [](Launcher& t) {
             t.Install();
             ::setenv("VUQ_FAKE_INVOKE_RESULT", "-1", 1);
         },
         {std::string("error: ") + kLibraryError},
         {std::to_string(0x400002)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(install.Path());
        std::filesystem::create_directories(install.Path());
        std::filesystem::remove(iniPath);
        std::filesystem::remove(program / "invoked");
        boxes.shown.clear();
        c.setUp(*this);
        EXPECT_EQ(Run(), 1);
        std::vector<std::string> expected;
        for (std::string box : c.boxes) {
            if (auto at = box.find("<lib>"); at != std::string::npos) box.replace(at, 5, library);
            if (auto at = box.find("<gone>"); at != std::string::npos)
                box.replace(at, 6, install / ("gone/" + std::string(TQvl::LibraryFileName())));
            expected.push_back(box);
        }
        EXPECT_EQ(boxes.shown, expected);
        EXPECT_EQ(Invoked(), c.invoked);
        // The missing settings file is written all the same.
        EXPECT_EQ(TempDir::ReadFile(iniPath), "[VUQLaunch]\r\nWindowName=positerm\r\nWaitTimer=0\r\n");
        ::unsetenv("VUQ_FAKE_INVOKE_RESULT");
    }
}

TEST_F(Launcher, ThePosWindowIsTheFirstWhoseTitleHoldsTheName)
{
    const std::string long78(78, 'x');
    struct Case {
        const char* what;
        std::vector<Window> windows;
        std::string name;
        plat::XWindowId found;
    };
    const Case cases[] = {
        {"the first in order of two", {{1, "PosiTerm A"}, {2, "positerm B"}}, "positerm", 1},
        {"any letter case", {{1, "Notes"}, {2, "Store - POSITERM 2.1"}}, "PosiTerm", 2},
        {"an empty title is skipped", {{1, ""}, {2, "positerm"}}, "positerm", 2},
        {"a window gone meanwhile is skipped", {{1, "positerm", false}, {2, "positerm"}}, "positerm", 2},
        {"no title holds the name", {{1, "Notes"}, {2, "Terminal"}}, "positerm", 0},
        {"an empty name", {{1, "positerm"}}, "", 0},
        {"a name beyond the 79th character", {{1, long78 + "positerm"}}, "positerm", 0},
        {"a name ending at the 79th character", {{1, long78 + "p"}}, "xp", 1},
        {"letters beyond ASCII", {{1, "Caisse Générale"}, {2, "KASSE ÄRZTE"}}, "kasse ärzte", 2},
        {"accented upper case", {{1, "CAISSE GÉNÉRALE"}}, "générale", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        windows.windows = c.windows;
        XLaunchHost host;
        host.Windows = &windows;
        TQvl launcher(host);
        launcher.FWindowName = c.name;
        EXPECT_EQ(launcher.FindPosWindow(), c.found);
    }
    // Without a display no window is found.
    TQvl headless{XLaunchHost{}};
    headless.FWindowName = "positerm";
    EXPECT_EQ(headless.FindPosWindow(), 0u);
}

TEST(LauncherSettingsPath, IsTheProgramsPathWithTheExtensionIni)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/vuq/VuqLaunch", "/opt/vuq/VuqLaunch.ini"},
        {"/opt/vuq/VuqLaunch.exe", "/opt/vuq/VuqLaunch.ini"},
        {"/opt/vuq.d/VuqLaunch", "/opt/vuq.d/VuqLaunch.ini"},
        {"/opt/vuq/Vuq.Launch.bin", "/opt/vuq/Vuq.Launch.ini"},
    };
    for (const auto& [program, ini] : cases) EXPECT_EQ(TQvl::SettingsPathFor(program), ini) << program;
}

}  // namespace
