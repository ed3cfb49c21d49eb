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
        Probe(m).Parameters.FKwbAddress = "stale";
        Probe(m).Parameters.FKwbPort = 99;
        Probe(m).Parameters.FLogDirectory = "";
        EXPECT_EQ(m.ReadRegistry(), c.result) << c.what;
        EXPECT_EQ(Probe(m).Parameters.FKwbAddress, c.address) << c.what;
        EXPECT_EQ(Probe(m).Parameters.FKwbPort, c.port) << c.what;
        EXPECT_EQ(Probe(m).Parameters.FLogEnabled, c.enabled) << c.what;
        EXPECT_EQ(Probe(m).Parameters.FLogLevel, c.level) << c.what;
        EXPECT_EQ(Probe(m).Parameters.FLogDays, c.days) << c.what;
        EXPECT_EQ(Probe(m).Parameters.FLogDirectory, c.directory) << c.what;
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
    Probe(m).Parameters.FFauxTokens = true;
    Probe(m).Parameters.FKwbAddress = "10.1.2.3";
    Probe(m).Parameters.FKwbPort = 8080;
    Probe(m).Parameters.FLogEnabled = true;
    Probe(m).Parameters.FLogDirectory = "C:\\Tarvix\\Vuq\\trace\\";
    Probe(m).Parameters.FLogLevel = 2;
    Probe(m).Parameters.FLogDays = 5;
    Probe(m).Parameters.FLogPublicKey = "AQAB,xyz=";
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
    Probe(m).Parameters.FFauxTokens = false;
    Probe(m).Parameters.FKwbPort = 80;
    Probe(m).Parameters.FLogEnabled = false;
    P2PEActive = false;
    m.WriteRegistry();
    EXPECT_EQ(Stored("KWBPort"), "0050");
    EXPECT_EQ(Stored("FauxMethod"), "0");
    EXPECT_EQ(Stored("LogEnabled"), "N");
    EXPECT_EQ(Stored("P2PEEnabled"), "N");
    EXPECT_EQ(StoredInOrder().size(), 10u);

    // What was written reads back as the same gateway.
    Probe(m).Parameters.FKwbPort = 17476;
    m.WriteRegistry();
    EXPECT_EQ(Stored("KWBPort"), "4444");
    EXPECT_EQ(m.ReadRegistry(), 1);
    EXPECT_EQ(Probe(m).Parameters.FKwbPort, 17476);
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

// Every value of the table in got is the one in want (the flags are compared on their own).
void ExpectSameValues(const XGatewayParameters& got, const XGatewayParameters& want, const std::string& what)
{
#define VUQ_PARAMETER(field, ...) EXPECT_EQ(got.F##field, want.F##field) << what << ": " #field;
#include "service/controller/Parameters.def"
}

// What a case expects: the table's values, and the two flags.
struct XExpected {
    XGatewayParameters values;
    bool p2pe = false;
    std::int32_t p2peType = 0;
};

TEST_F(ControllerConfig, ParametersAreAppliedByTheirExactNames)
{
    ControllerHarness& h = *harness;
    const std::string logRoot = h.PrepareHost().LogFolder;
    struct Case {
        std::vector<std::string> lines;
        std::function<void(XExpected&)> expect;
    } cases[] = {
        {{"SERIALNUMBER=1234"}, [](XExpected& a) { a.values.FSerialNumber = 1234; }},
        {{"SERIALNUMBER=12ab"}, [](XExpected&) {}},
        {{"SERIALNUMBER=99999999999"}, [](XExpected&) {}},  // does not fit: not a number
        {{"FAUXMETHOD=1"}, [](XExpected& a) { a.values.FFauxTokens = true; }},
        {{"FAUXMETHOD=01"}, [](XExpected&) {}},
        {{"FAUXMETHOD=1", "FAUXMETHOD=0"}, [](XExpected&) {}},
        {{"VUQMANAGERADDRESS=10.9.8.7", "VUQMANAGERPORT=9100"},
         [](XExpected& a) {
             a.values.FUpdateAddress = "10.9.8.7";
             a.values.FUpdatePort = 9100;
         }},
        {{"VUQMANAGERPORT=x"}, [](XExpected&) {}},
        {{"MANUALTRACK=M", "MANUALNAME=Y"},
         [](XExpected& a) {
             a.values.FManualTrack = "M";
             a.values.FManualName = "Y";
         }},
        {{"LOGENABLED=1"}, [](XExpected& a) { a.values.FLogEnabled = true; }},
        {{"LOGENABLED=2"}, [](XExpected&) {}},
        {{"LOGENABLED=yes"}, [](XExpected&) {}},
        {{"LOGLEVEL=2"}, [](XExpected& a) { a.values.FLogLevel = 2; }},
        {{"LOGLEVEL=5"}, [](XExpected& a) { a.values.FLogLevel = 3; }},
        {{"LOGLEVEL=-4"}, [](XExpected&) {}},
        {{"LOGLEVEL=high"}, [](XExpected&) {}},
        {{"loglevel=2"}, [](XExpected&) {}},  // exact names while the reply is read
        {{"LOGDAYS=9"}, [](XExpected& a) { a.values.FLogDays = 9; }},
        {{"LOGDAYS=nine"}, [](XExpected& a) { a.values.FLogDays = 5; }},
        {{"LOGPUBLICKEY=AQAB,ab=="}, [](XExpected& a) { a.values.FLogPublicKey = "AQAB,ab=="; }},
        {{"LOGDIRECTORY=" + logRoot + "/sub"}, [&](XExpected& a) { a.values.FLogDirectory = logRoot + "/sub"; }},
        {{"LOGDIRECTORY=/etc/cron.d"}, [](XExpected&) {}},  // outside the log root: refused
        {{"LOGDIRECTORY=" + logRoot + "/../x"}, [](XExpected&) {}},
        {{"P2PEENABLED=1", "P2PEDEVICETYPE=4"},
         [](XExpected& a) {
             a.p2pe = true;
             a.p2peType = 4;
         }},
        {{"  P2PEENABLED  =1", " P2PEDEVICETYPE=7"},
         [](XExpected& a) {
             a.p2pe = true;
             a.p2peType = 7;
         }},
        {{"P2PEDEVICETYPE=x"}, [](XExpected&) {}},
        {{" LOGLEVEL =2", "SERIALNUMBER 5", "=SERIALNUMBER", ""}, [](XExpected&) {}},
        {{"SERIALNUMBER=7=8"}, [](XExpected&) {}},  // the value is the text after the first "="
    };
    ZMainController& m = h.Create();
    for (const Case& c : cases) {
        // Each case starts from a reply's start, with the flags off.
        Probe(m).Parameters = XGatewayParameters{};
        Probe(m).Parameters.StartReply();
        P2PEActive = false;
        P2PEReaderType = 0;
        for (std::size_t n = 0; n < c.lines.size(); ++n) m.ApplyParameter(static_cast<int>(n + 1), c.lines[n]);
        XExpected want;
        want.values.StartReply();
        c.expect(want);
        const std::string what = c.lines.front();
        ExpectSameValues(Probe(m).Parameters, want.values, what);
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
    EXPECT_EQ(Probe(m).Parameters.FSerialNumber, 5);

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
    XGatewayParameters p;
    p.FLines = {"KeyLayout=p", "HOTKEY=Ctrl+F12", "HOTKEY=F11", "MASKCARDINPUT=Y=N", "CLERKREQUIRED", "EMPTY="};
    EXPECT_EQ(p.Get("KEYLAYOUT"), "p");
    EXPECT_FALSE(p.IsPhoneKeyLayout());  // found, but not exactly "P"
    EXPECT_EQ(p.Get("hotkey"), "Ctrl+F12");
    EXPECT_EQ(p.Hotkey(), "Ctrl+F12");
    EXPECT_EQ(p.Get("MASKCARDINPUT"), "Y=N");
    EXPECT_EQ(p.MaskCardInput(), "Y=N");
    EXPECT_EQ(p.Get("CLERKREQUIRED"), "");  // a line without "=" has no name
    EXPECT_EQ(p.Get("EMPTY"), "");
    EXPECT_EQ(p.Get("MISSING"), "");
    EXPECT_EQ(p.Get(""), "");
    p.FLines = {"KEYLAYOUT=P"};
    EXPECT_TRUE(p.IsPhoneKeyLayout());
    p.FLines = {"KEYLAYOUT=P "};
    EXPECT_FALSE(p.IsPhoneKeyLayout());
    for (const auto& [line, modifier] : std::vector<std::pair<std::string, std::int32_t>>{
             {"HOTKEYMODIFIER=6", 6}, {"hotkeymodifier=-1", -1}, {"HOTKEYMODIFIER=x", 0}, {"HOTKEY=6", 0}}) {
        p.FLines = {line};
        EXPECT_EQ(p.HotkeyModifier(), modifier) << line;
    }
}

TEST_F(ControllerConfig, BitAccessorsReadTheirBits)
{
    XGatewayParameters p;
    using Accessor = bool (XGatewayParameters::*)() const;
    struct Bit {
        const char* name;
        Accessor accessor;
        int mask;  // the values that set it
    } bits[] = {
        {"CVV2PROMPT", &XGatewayParameters::Cvv2PromptKeyed, 1},
        {"CVV2PROMPT", &XGatewayParameters::Cvv2PromptSwiped, 2},
        {"ADDRESSPROMPT", &XGatewayParameters::AddressPromptKeyed, 1},
        {"ADDRESSPROMPT", &XGatewayParameters::AddressPromptSwiped, 2},
        {"ZIPCODEPROMPT", &XGatewayParameters::ZipPromptKeyed, 1},
        {"ZIPCODEPROMPT", &XGatewayParameters::ZipPromptSwiped, 2},
        {"CLERKREQUIRED", &XGatewayParameters::ClerkRequired, 3},
        {"CLERKREQUIRED", &XGatewayParameters::ClerkRequiredForSwipe, 2},
        {"CLERKENTRYMODE", &XGatewayParameters::ClerkNumberKeyed, 1},
        {"CLERKENTRYMODE", &XGatewayParameters::ClerkPinNeeded, 4},
    };
    for (const Bit& b : bits) {
        for (int value = 0; value < 8; ++value) {
            p.FLines = {std::string(b.name) + "=" + std::to_string(value)};
            EXPECT_EQ((p.*b.accessor)(), (value & b.mask) != 0) << b.name << "=" << value;
        }
        for (const char* text : {"", "x", "1x", "0x1"}) {
            p.FLines = {std::string(b.name) + "=" + text};
            EXPECT_FALSE((p.*b.accessor)()) << b.name << "=" << text;
        }
        p.FLines = {};
        EXPECT_FALSE((p.*b.accessor)()) << b.name;
        std::string lower = b.name;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        p.FLines = {lower + "=7"};
        EXPECT_TRUE((p.*b.accessor)()) << lower;  // lookups ignore case
    }
    // FAUXMETHOD is written as a digit.
    auto stored = [&](const char* name) {
        for (const auto& [n, text] : p.StoredValues())
            if (std::string(n) == name) return text;
        return std::string("(missing)");
    };
    p.FFauxTokens = true;
    EXPECT_EQ(stored("FauxMethod"), "1");
    p.FFauxTokens = false;
    EXPECT_EQ(stored("FauxMethod"), "0");
}

}  // namespace
