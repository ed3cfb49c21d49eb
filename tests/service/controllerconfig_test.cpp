// The controller's settings: the registry values it reads and writes, the gateway parameters it applies while
// a reply is read, and the lookups the other states make in the parameter list.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/GlobalFlags.h"
#include "platform/Files.h"
#include "platform/MachineFolders.h"
#include "platform/Registry.h"
#include "support/ControllerHarness.h"

namespace {

const char* const kKey = kVuqRegistryKey;

class ControllerConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        P2PEActive = false;
        P2PEReaderType = 0;
        Fresh();
    }
    void TearDown() override
    {
        harness.reset();
        P2PEActive = false;
        P2PEReaderType = 0;
    }
    // A new machine (one harness at a time: each installs the process's clock and log).
    ControllerHarness& Fresh()
    {
        harness.reset();
        harness = std::make_unique<ControllerHarness>();
        return *harness;
    }
    void Store(const std::string& name, const std::string& text)
    {
        ASSERT_TRUE(harness->registry->WriteString(kKey, name, text).Ok()) << name;
    }
    std::string Stored(const std::string& name)
    {
        std::string text;
        return harness->registry->ReadString(kKey, name, text).Ok() ? text : "(missing)";
    }
    // The names and texts of the service's key, in the order the file keeps them.
    std::vector<std::pair<std::string, std::string>> StoredInOrder()
    {
        plat::FileRegistry::Content content;
        std::string error;
        EXPECT_TRUE(plat::FileRegistry::Parse(TempDir::ReadFile(harness->registry->Path()), content, error)) << error;
        std::vector<std::pair<std::string, std::string>> values;
        for (const auto& key : content)
            if (key.path == kKey)
                for (const auto& entry : key.values) values.emplace_back(entry.name, entry.value.text);
        return values;
    }

    std::unique_ptr<ControllerHarness> harness;
};

// ----- the registry -----

TEST_F(ControllerConfig, ReadRegistryFindsAStoredGatewayAndItsLoggingValues)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> stored;
        int result;
        std::string address;
        std::int32_t port;
        bool logRead;  // the logging values were read
        bool enabled;
        std::int32_t level, days;
        std::string directory;
    } cases[] = {
        {"the hexadecimal port",
         {{"KWBAddress", "10.0.0.5"}, {"KWBPort", "4444"}},
         1,
         "10.0.0.5",
         17476,
         true,
         false,
         0,
         2,
         "\\"},
        {"lower-case digits",
         {{"KWBAddress", "10.0.0.5"}, {"KWBPort", "1f90"}},
         1,
         "10.0.0.5",
         8080,
         true,
         false,
         0,
         2,
         "\\"},
        {"an address without its port", {{"KWBAddress", "10.0.0.5"}}, 0, "10.0.0.5", 0, false, false, 0, 5, ""},
        {"a port without its address", {{"KWBPort", "4444"}}, 0, "", 17476, false, false, 0, 5, ""},
        {"a port of 0", {{"KWBAddress", "10.0.0.5"}, {"KWBPort", "0000"}}, 0, "10.0.0.5", 0, false, false, 0, 5, ""},
        {"a port that is not hexadecimal",
         {{"KWBAddress", "10.0.0.5"}, {"KWBPort", "44g4"}, {"LogLevel", "2"}},
         0,
         "10.0.0.5",
         0,
         false,
         false,
         0,
         5,
         ""},
        {"a port beyond 32 bits",
         {{"KWBAddress", "10.0.0.5"}, {"KWBPort", "100000000"}},
         0,
         "10.0.0.5",
         0,
         false,
         false,
         0,
         5,
         ""},
        {"logging values as stored",
         {{"KWBAddress", "10.0.0.5"},
          {"KWBPort", "1F90"},
          {"LogEnabled", "Y"},
          {"LogLevel", "2"},
          {"LogDays", "7"},
          {"LogDirectory", "C:\\Tarvix\\Vuq\\trace"}},
         1,
         "10.0.0.5",
         8080,
         true,
         true,
         2,
         7,
         "C:\\Tarvix\\Vuq\\trace\\"},
        {"logging values out of form",
         {{"KWBAddress", "10.0.0.5"},
          {"KWBPort", "1F90"},
          {"LogEnabled", "y"},
          {"LogLevel", "5"},
          {"LogDays", "two"},
          {"LogDirectory", "D:\\logs\\"}},
         1,
         "10.0.0.5",
         8080,
         true,
         false,
         3,
         2,
         "D:\\logs\\"},
        {"a negative level",
         {{"KWBAddress", "10.0.0.5"}, {"KWBPort", "1F90"}, {"LogLevel", "-2"}},
         1,
         "10.0.0.5",
         8080,
         true,
         false,
         0,
         2,
         "\\"},
    };
    for (const Case& c : cases) {
        ControllerHarness& one = Fresh();
        for (const auto& [name, text] : c.stored) Store(name, text);
        ZMainController& m = one.Create();
        // Values the read must leave alone when it reads no logging values.
        Probe(m).Gateway.FKwbAddress = "stale";
        Probe(m).Gateway.FKwbPort = 99;
        Probe(m).FLogDirectory = "";
        EXPECT_EQ(m.ReadRegistry(), c.result) << c.what;
        EXPECT_EQ(Probe(m).Gateway.FKwbAddress, c.address) << c.what;
        EXPECT_EQ(Probe(m).Gateway.FKwbPort, c.port) << c.what;
        EXPECT_EQ(Probe(m).FLogEnabled, c.enabled) << c.what;
        EXPECT_EQ(Probe(m).FLogLevel, c.level) << c.what;
        EXPECT_EQ(Probe(m).FLogDays, c.days) << c.what;
        EXPECT_EQ(Probe(m).FLogDirectory, c.directory) << c.what;
        EXPECT_EQ(one.Logged("KWB2 is at "), c.result == 1) << c.what;
    }
}

TEST_F(ControllerConfig, ReadRegistryLinesAndAMissingKey)
{
    EXPECT_EQ(harness->Create().ReadRegistry(), 0);  // no key at all
    EXPECT_FALSE(harness->Logged("Exception"));

    ControllerHarness& one = Fresh();
    Store("KWBAddress", "192.168.1.9");
    Store("KWBPort", "4444");
    EXPECT_EQ(one.Create().ReadRegistry(), 1);
    EXPECT_EQ(one.CountLines("KWB2 is at 192.168.1.9 on 17476 (4444)"), 1);

    ControllerHarness& bad = Fresh();
    Store("KWBAddress", "192.168.1.9");
    Store("KWBPort", "port");
    EXPECT_EQ(bad.Create().ReadRegistry(), 0);
    EXPECT_EQ(bad.CountLines("Exception 'port' is not a valid hexadecimal port"), 1);
}

TEST_F(ControllerConfig, WriteRegistryWritesEveryValueInItsOrderAndForm)
{
    ZMainController& m = harness->Create();
    Probe(m).Gateway.FFauxTokens = true;
    Probe(m).Gateway.FKwbAddress = "10.1.2.3";
    Probe(m).Gateway.FKwbPort = 8080;
    Probe(m).FLogEnabled = true;
    Probe(m).FLogDirectory = "C:\\Tarvix\\Vuq\\trace\\";
    Probe(m).FLogLevel = 2;
    Probe(m).FLogDays = 5;
    Probe(m).FLogPublicKey = "AQAB,xyz=";
    P2PEActive = true;
    P2PEReaderType = 3;
    m.WriteRegistry();
    using Values = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(StoredInOrder(), (Values{{"FauxMethod", "1"},
                                       {"KWBAddress", "10.1.2.3"},
                                       {"KWBPort", "1F90"},
                                       {"LogEnabled", "Y"},
                                       {"LogDirectory", "C:\\Tarvix\\Vuq\\trace\\"},
                                       {"LogLevel", "2"},
                                       {"LogDays", "5"},
                                       {"LogPublicKey", "AQAB,xyz="},
                                       {"P2PEEnabled", "Y"},
                                       {"P2PEDeviceType", "3"}}));

    // A small port keeps four digits; the second write replaces the values in place.
    Probe(m).Gateway.FFauxTokens = false;
    Probe(m).Gateway.FKwbPort = 80;
    Probe(m).FLogEnabled = false;
    P2PEActive = false;
    m.WriteRegistry();
    EXPECT_EQ(Stored("KWBPort"), "0050");
    EXPECT_EQ(Stored("FauxMethod"), "0");
    EXPECT_EQ(Stored("LogEnabled"), "N");
    EXPECT_EQ(Stored("P2PEEnabled"), "N");
    EXPECT_EQ(StoredInOrder().size(), 10u);

    // What was written reads back as the same gateway.
    Probe(m).Gateway.FKwbPort = 17476;
    m.WriteRegistry();
    EXPECT_EQ(Stored("KWBPort"), "4444");
    EXPECT_EQ(m.ReadRegistry(), 1);
    EXPECT_EQ(Probe(m).Gateway.FKwbPort, 17476);
}

TEST_F(ControllerConfig, WriteRegistryStopsAtTheFirstValueItCannotWrite)
{
    ZMainController& m = harness->Create();
    // A folder where the registry file belongs: no value can be written.
    plat::MakeFolders(harness->registry->Path());
    m.WriteRegistry();
    EXPECT_EQ(harness->CountLogged("Exception "), 1);
}

// ----- the parameters applied while a reply is read -----

struct XApplied {
    std::int32_t serial = 0;
    bool faux = false;
    std::string updateAddress;
    std::int32_t updatePort = 0;
    std::string manualTrack = "2", manualName;
    bool logEnabled = false;
    std::int32_t logLevel = 0, logDays = 5;
    std::string logDirectory, logPublicKey;
    bool p2pe = false;
    std::int32_t p2peType = 0;
};

TEST_F(ControllerConfig, ParametersAreAppliedByTheirExactNames)
{
    ControllerHarness& h = *harness;
    const std::string logRoot = h.PrepareHost().LogFolder;
    struct Case {
        std::vector<std::string> lines;
        std::function<void(XApplied&)> expect;
    } cases[] = {
        {{"SERIALNUMBER=1234"}, [](XApplied& a) { a.serial = 1234; }},
        {{"SERIALNUMBER=12ab"}, [](XApplied&) {}},
        {{"SERIALNUMBER=99999999999"}, [](XApplied&) {}},  // does not fit: not a number
        {{"FAUXMETHOD=1"}, [](XApplied& a) { a.faux = true; }},
        {{"FAUXMETHOD=01"}, [](XApplied&) {}},
        {{"FAUXMETHOD=1", "FAUXMETHOD=0"}, [](XApplied&) {}},
        {{"VUQMANAGERADDRESS=10.9.8.7", "VUQMANAGERPORT=9100"},
         [](XApplied& a) {
             a.updateAddress = "10.9.8.7";
             a.updatePort = 9100;
         }},
        {{"VUQMANAGERPORT=x"}, [](XApplied&) {}},
        {{"MANUALTRACK=M", "MANUALNAME=Y"},
         [](XApplied& a) {
             a.manualTrack = "M";
             a.manualName = "Y";
         }},
        {{"LOGENABLED=1"}, [](XApplied& a) { a.logEnabled = true; }},
        {{"LOGENABLED=2"}, [](XApplied&) {}},
        {{"LOGENABLED=yes"}, [](XApplied&) {}},
        {{"LOGLEVEL=2"}, [](XApplied& a) { a.logLevel = 2; }},
        {{"LOGLEVEL=5"}, [](XApplied& a) { a.logLevel = 3; }},
        {{"LOGLEVEL=-4"}, [](XApplied&) {}},
        {{"LOGLEVEL=high"}, [](XApplied&) {}},
        {{"loglevel=2"}, [](XApplied&) {}},  // exact names while the reply is read
        {{"LOGDAYS=9"}, [](XApplied& a) { a.logDays = 9; }},
        {{"LOGDAYS=nine"}, [](XApplied& a) { a.logDays = 5; }},
        {{"LOGPUBLICKEY=AQAB,ab=="}, [](XApplied& a) { a.logPublicKey = "AQAB,ab=="; }},
        {{"LOGDIRECTORY=" + logRoot + "/sub"}, [&](XApplied& a) { a.logDirectory = logRoot + "/sub"; }},
        {{"LOGDIRECTORY=/etc/cron.d"}, [](XApplied&) {}},  // outside the log root: refused
        {{"LOGDIRECTORY=" + logRoot + "/../x"}, [](XApplied&) {}},
        {{"P2PEENABLED=1", "P2PEDEVICETYPE=4"},
         [](XApplied& a) {
             a.p2pe = true;
             a.p2peType = 4;
         }},
        {{"  P2PEENABLED  =1", " P2PEDEVICETYPE=7"},
         [](XApplied& a) {
             a.p2pe = true;
             a.p2peType = 7;
         }},
        {{"P2PEDEVICETYPE=x"}, [](XApplied&) {}},
        {{" LOGLEVEL =2", "SERIALNUMBER 5", "=SERIALNUMBER", ""}, [](XApplied&) {}},
        {{"SERIALNUMBER=7=8"}, [](XApplied&) {}},  // the value is the text after the first "="
    };
    ZMainController& m = h.Create();
    for (const Case& c : cases) {
        Probe(m).Gateway.FSerialNumber = 0;
        Probe(m).Gateway.FFauxTokens = false;
        Probe(m).Gateway.FUpdateAddress.clear();
        Probe(m).Gateway.FUpdatePort = 0;
        Probe(m).Gateway.FManualTrack = "2";
        Probe(m).Gateway.FManualName.clear();
        Probe(m).FLogEnabled = false;
        Probe(m).FLogLevel = 0;
        Probe(m).FLogDays = 5;
        Probe(m).FLogDirectory.clear();
        Probe(m).FLogPublicKey.clear();
        P2PEActive = false;
        P2PEReaderType = 0;
        for (std::size_t n = 0; n < c.lines.size(); ++n) m.ApplyParameter(static_cast<int>(n + 1), c.lines[n]);
        XApplied want;
        c.expect(want);
        const std::string what = c.lines.front();
        EXPECT_EQ(Probe(m).Gateway.FSerialNumber, want.serial) << what;
        EXPECT_EQ(Probe(m).Gateway.FFauxTokens, want.faux) << what;
        EXPECT_EQ(Probe(m).Gateway.FUpdateAddress, want.updateAddress) << what;
        EXPECT_EQ(Probe(m).Gateway.FUpdatePort, want.updatePort) << what;
        EXPECT_EQ(Probe(m).Gateway.FManualTrack, want.manualTrack) << what;
        EXPECT_EQ(Probe(m).Gateway.FManualName, want.manualName) << what;
        EXPECT_EQ(Probe(m).FLogEnabled, want.logEnabled) << what;
        EXPECT_EQ(Probe(m).FLogLevel, want.logLevel) << what;
        EXPECT_EQ(Probe(m).FLogDays, want.logDays) << what;
        EXPECT_EQ(Probe(m).FLogDirectory, want.logDirectory) << what;
        EXPECT_EQ(Probe(m).FLogPublicKey, want.logPublicKey) << what;
        EXPECT_EQ(P2PEActive.load(), want.p2pe) << what;
        EXPECT_EQ(P2PEReaderType.load(), want.p2peType) << what;
    }
    EXPECT_EQ(h.CountLines("0001  SERIALNUMBER \"1234\""), 1);
    EXPECT_EQ(h.CountLines("0002  FAUXMETHOD \"0\""), 1);
    EXPECT_EQ(h.CountLines("0002  SERIALNUMBER 5 \"SERIALNUMBER 5\""), 0);
    EXPECT_EQ(h.CountLines("0002   \"SERIALNUMBER 5\""), 1);  // no "=": no name, the line as its value
    EXPECT_EQ(h.CountLines("LOGDIRECTORY \"/etc/cron.d\" refused: not under the log folder"), 1);
}

TEST_F(ControllerConfig, PortDefinitionsReachTheSerialReaderOnlyForItsSerialPorts)
{
    ControllerHarness& h = *harness;
    ZMainController& m = h.Create();
    auto serial = std::make_unique<FakeServiceThread>("Serial", XFakeThreadBehaviour{});
    FakeServiceThread* reader = serial.get();
    Probe(m).FSerial = std::move(serial);
    struct Case {
        std::string line;
        bool offered;
        bool notAdded;
        bool refusedName;
    } cases[] = {
        {"PORT1=COM3,9600,8,N,1,H,,,FUJITSU D22/25", true, false, false},
        {"PORT2=com1", true, false, false},
        {"PORTABLE=COM4,9600", true, false, false},  // any name beginning with PORT
        {"PORT3=NONE", true, false, false},          // the reader says no to it itself
        {"PORT4=/dev/sda,9600,8,N,1,H", false, true, true},
        {"PORT5=../../etc/shadow", false, true, true},
        {"PORT6=COM0,9600", false, true, true},
        {"PORT7=", false, true, true},
        {"port8=COM2", false, false, false},  // not a PORT name: exact case
    };
    for (const Case& c : cases) {
        const std::size_t before = reader->Ports().size();
        const std::string value = c.line.substr(c.line.find('=') + 1);
        m.ApplyParameter(1, c.line);
        EXPECT_EQ(reader->Ports().size(), before + (c.offered ? 1 : 0)) << c.line;
        if (c.offered) {
            EXPECT_EQ(reader->Ports().back(), value) << c.line;
        }
        EXPECT_EQ(h.CountLines(value + " not added"), c.notAdded ? 1 : 0) << c.line;
        EXPECT_EQ(h.CountLines("Port \"" + value.substr(0, value.find(',')) +
                               "\" is not a serial port of this machine"),
                  c.refusedName ? 1 : 0)
            << c.line;
    }

    // A port the reader refuses: one line, and the list goes on.
    reader->takePorts = false;
    m.ApplyParameter(1, "PORT9=COM9,19200");
    m.ApplyParameter(2, "SERIALNUMBER=5");
    EXPECT_EQ(h.CountLines("COM9,19200 not added"), 1);
    EXPECT_EQ(Probe(m).Gateway.FSerialNumber, 5);

    // A configured map lists the only ports.
    reader->takePorts = true;
    Store(kComPortMapValue, "COM7=/dev/ttyUSB0");
    m.ApplyParameter(1, "PORT1=COM7,9600");
    m.ApplyParameter(2, "PORT2=COM1,9600");
    EXPECT_EQ(reader->Ports().back(), "COM7,9600");
    EXPECT_EQ(h.CountLines("COM1,9600 not added"), 1);

    // Without a serial reader nothing is added.
    Probe(m).FSerial.reset();
    m.ApplyParameter(1, "PORT1=COM2,9600");
    EXPECT_EQ(h.CountLines("COM2,9600 not added"), 1);
}

// ----- the lookups -----

TEST_F(ControllerConfig, LookupsFindTheFirstNameWithoutRegardToCase)
{
    ControllerHarness& h = *harness;
    ZMainController& m = h.Create();
    Probe(m).Gateway.FParameters = {"KeyLayout=p",       "HOTKEY=Ctrl+F12", "HOTKEY=F11",
                                    "MASKCARDINPUT=Y=N", "CLERKREQUIRED",   "EMPTY="};
    EXPECT_EQ(m.GetParameter("KEYLAYOUT"), "p");
    EXPECT_FALSE(m.IsPhoneKeyLayout());  // found, but not exactly "P"
    EXPECT_EQ(m.GetParameter("hotkey"), "Ctrl+F12");
    EXPECT_EQ(m.GetParameter("MASKCARDINPUT"), "Y=N");
    EXPECT_EQ(m.GetParameter("CLERKREQUIRED"), "");  // a line without "=" has no name
    EXPECT_EQ(m.GetParameter("EMPTY"), "");
    EXPECT_EQ(m.GetParameter("MISSING"), "");
    EXPECT_EQ(m.GetParameter(""), "");
    Probe(m).Gateway.FParameters = {"KEYLAYOUT=P"};
    EXPECT_TRUE(m.IsPhoneKeyLayout());
    Probe(m).Gateway.FParameters = {"KEYLAYOUT=P "};
    EXPECT_FALSE(m.IsPhoneKeyLayout());
}

TEST_F(ControllerConfig, BitAccessorsReadTheirBits)
{
    ControllerHarness& h = *harness;
    ZMainController& m = h.Create();
    using Accessor = bool (ZMainController::*)() const;
    struct Bit {
        const char* name;
        Accessor accessor;
        int mask;  // the values that set it
    } bits[] = {
        {"CVV2PROMPT", &ZMainController::Cvv2PromptKeyed, 1},
        {"CVV2PROMPT", &ZMainController::Cvv2PromptSwiped, 2},
        {"ADDRESSPROMPT", &ZMainController::AddressPromptKeyed, 1},
        {"ADDRESSPROMPT", &ZMainController::AddressPromptSwiped, 2},
        {"ZIPCODEPROMPT", &ZMainController::ZipPromptKeyed, 1},
        {"ZIPCODEPROMPT", &ZMainController::ZipPromptSwiped, 2},
        {"CLERKREQUIRED", &ZMainController::ClerkRequired, 3},
        {"CLERKREQUIRED", &ZMainController::ClerkRequiredForSwipe, 2},
        {"CLERKENTRYMODE", &ZMainController::ClerkNumberKeyed, 1},
        {"CLERKENTRYMODE", &ZMainController::ClerkPinNeeded, 4},
    };
    for (const Bit& b : bits) {
        for (int value = 0; value < 8; ++value) {
            Probe(m).Gateway.FParameters = {std::string(b.name) + "=" + std::to_string(value)};
            EXPECT_EQ((m.*b.accessor)(), (value & b.mask) != 0) << b.name << "=" << value;
        }
        for (const char* text : {"", "x", "1x", "0x1"}) {
            Probe(m).Gateway.FParameters = {std::string(b.name) + "=" + text};
            EXPECT_FALSE((m.*b.accessor)()) << b.name << "=" << text;
        }
        Probe(m).Gateway.FParameters = {};
        EXPECT_FALSE((m.*b.accessor)()) << b.name;
        Probe(m).Gateway.FParameters = {std::string(b.name) + "=7"};
        std::string lower = b.name;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        Probe(m).Gateway.FParameters = {lower + "=7"};
        EXPECT_TRUE((m.*b.accessor)()) << lower;  // lookups ignore case
    }
    Probe(m).Gateway.FFauxTokens = true;
    EXPECT_EQ(m.FauxMethodText(), "1");
    Probe(m).Gateway.FFauxTokens = false;
    EXPECT_EQ(m.FauxMethodText(), "0");
}

}  // namespace
