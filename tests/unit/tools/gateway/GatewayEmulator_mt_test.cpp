// The gateway emulator as its peers see it: raw loopback connections send request texts and read the answers
// back through the suite's records, so that the emulator's own reading and writing is checked against them;
// protected blocks made the way the service makes them open to their plaintexts; the clerk table; the faults
// byte by byte; many connections at once; and the program vuq-gateway.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/Base64.h"
#include "core/BigIntRsa.h"
#include "core/Blowfish.h"
#include "core/Format.h"
#include "core/_VuqClasses.h"
#include "platform/ProcessSpawner.h"
#include "support/GatewayLink.h"
#include "support/LoopbackPeer.h"
#include "support/OwnProcesses.h"
#include "support/Pump.h"
#include "support/RsaTestKeys.h"
#include "support/TempDir.h"
#include "tools/gateway/GatewayEmulator.h"

namespace {

const std::string kMarker("\x03(C)\x02TARVIX\x1C", 12);
const std::string kFS("\x1C", 1);

std::string Frame(const std::string& text) { return "\x02" + text + "\x03\xbe"; }

// Reads until the bytes end the way a frame ends (ETX and one byte), the peer closes or timeoutMs pass.
std::string ReadFrames(int fd, std::size_t frames = 1, int timeoutMs = 5000)
{
    std::string in;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto complete = [&] {
        std::size_t n = 0;
        for (std::size_t at = in.find('\x03'); at != std::string::npos && at + 1 < in.size();
             at = in.find('\x03', at + 2))
            ++n;
        return n >= frames;
    };
    while (!complete()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const std::string some = LoopbackPeer::ReadSome(fd);
        if (some.empty()) break;
        in += some;
    }
    return in;
}

ZVuqApiBuf RecordOf(const std::string& frame)
{
    ZVuqApiBuf r;
    r.LoadFromText(frame.size() >= 3 ? frame.substr(1, frame.size() - 3) : "");
    return r;
}

// A protected block as the service makes it: Base64 of RSA(K), "|", Base64 of Blowfish-CBC(K, R + plaintext).
std::string SecureBlock(const XRsaKeyPair& key, const std::string& plain, std::mt19937_64& random)
{
    std::string k(32, '\0'), r(4, '\0');
    for (char& c : k) c = static_cast<char>(random() & 0xFF);
    for (char& c : r) c = static_cast<char>(32 + random() % 96);
    std::string rsa;
    RsaEncryptBytes(k, key.E, key.N, rsa);
    std::string body = r + plain;
    ZBlowfish cipher;
    cipher.InitFromText(k);
    cipher.EncryptCBCBuffer(body.data(), body.data(), body.size());
    return Base64Encode(rsa) + "|" + Base64Encode(body);
}

class GatewayEmulatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GatewayOptions o;
        o.keys = {{1, TestRsaKey(512, 1)}, {2, TestRsaKey(512, 2)}};
        o.parameters = {"SERIALNUMBER=1001", "KEYLAYOUT=P", "HOTKEY=F9"};
        gateway = std::make_unique<GatewayEmulator>(o);
        std::string why;
        ASSERT_TRUE(gateway->Start(why)) << why;
    }
    int Connect()
    {
        const int fd = ConnectLoopback(gateway->Port());
        EXPECT_GE(fd, 0);
        fds.push_back(fd);
        return fd;
    }
    // One request on a connection of its own; the answer's record.
    ZVuqApiBuf Ask(const ZVuqApiBuf& request)
    {
        const int fd = Connect();
        EXPECT_TRUE(LoopbackPeer::WriteAll(fd, Frame(request.SaveToText())));
        return RecordOf(ReadFrames(fd));
    }
    ZVuqApiBuf Request(const std::string& fc, int counter = 1)
    {
        return MakeGatewayRequest(fc, "127.0.0.1", gateway->Port(), counter);
    }
    ZVuqApiBuf Store(int key1, const std::string& plain1, int key2, const std::string& plain2, int keyId1 = 1,
                     int keyId2 = 2)
    {
        ZVuqApiBuf r = Request("C9");
        r.SetSecureKWBVersion("01");
        r.SetSecureKWBKeyId(keyId1);
        r.SetSecureKWBData(SecureBlock(TestRsaKey(512, key1), plain1, random));
        r.SetSecureENGVersion("01");
        r.SetSecureENGKeyId(keyId2);
        r.SetSecureENGData(SecureBlock(TestRsaKey(512, key2), plain2, random));
        return r;
    }
    void TearDown() override
    {
        for (int fd : fds) ::close(fd);
    }

    std::unique_ptr<GatewayEmulator> gateway;
    std::vector<int> fds;
    std::mt19937_64 random{7};
};

TEST_F(GatewayEmulatorTest, GetPublicKeysAnswersBothKeysAsDecimalTexts)
{
    const int fd = Connect();
    ASSERT_TRUE(LoopbackPeer::WriteAll(fd, Frame(Request("C8").SaveToText())));
    const std::string frame = ReadFrames(fd);
    const std::string head = "\x02$0C8Vuq-00000001N000000000" + std::string(20, '0') + std::string(29, ' ') +
                             "\x1c"
                             "000TzC/Kwb2.emul\x1c"
                             "043000165537\x1c"
                             "044" +
                             TestRsaKey(512, 1).NDecimal +
                             "\x1c"
                             "045000265537\x1c"
                             "046" +
                             TestRsaKey(512, 2).NDecimal + "\x03";
    EXPECT_EQ(frame.substr(0, frame.size() - 1), head);
    const ZVuqApiBuf r = RecordOf(frame);
    EXPECT_EQ(r.ErrorIndicator.str(), "N");
    EXPECT_EQ(r.GatewayKey1Id(), 1);
    EXPECT_EQ(r.GatewayKey1Exponent(), "65537");
    EXPECT_EQ(r.GatewayKey1Modulus(), TestRsaKey(512, 1).NDecimal);
    EXPECT_EQ(r.GatewayKey2Id(), 2);
    EXPECT_EQ(r.GatewayKey2Exponent(), "65537");
    EXPECT_EQ(r.GatewayKey2Modulus(), TestRsaKey(512, 2).NDecimal);

    ASSERT_EQ(gateway->Requests().size(), 1u);
    const GatewayRequest got = gateway->Requests()[0];
    EXPECT_EQ(got.functionCode, "C8");
    EXPECT_EQ(got.reference, "Vuq-00000001");
    EXPECT_EQ(got.controlType, 5);
    EXPECT_EQ(got.kwbAddress, "127.0.0.1");
    EXPECT_EQ(got.kwbPort, gateway->Port());
}

TEST_F(GatewayEmulatorTest, RotatedKeysHaveNewIdsAndModuli)
{
    const GatewayKey before = gateway->Key(1);
    gateway->RotateKeys();
    const ZVuqApiBuf r = Ask(Request("C8"));
    EXPECT_EQ(r.GatewayKey1Id(), 3);
    EXPECT_EQ(r.GatewayKey2Id(), 4);
    EXPECT_NE(r.GatewayKey1Modulus(), before.pair.NDecimal);
    EXPECT_EQ(r.GatewayKey1Modulus(), gateway->Key(1).pair.NDecimal);
    EXPECT_EQ(BigToDecimalText(BigFromDecimal(r.GatewayKey2Modulus())), r.GatewayKey2Modulus());
}

TEST_F(GatewayEmulatorTest, GetParametersAnswersTheListInTheControlRecord)
{
    const ZVuqApiBuf r = Ask(Request("C4"));
    EXPECT_EQ(r.ErrorIndicator.str(), "N");
    EXPECT_GE(r.ControlText().size(), 11u);
    const ZVuqControlBuf c = ControlOf(r);
    EXPECT_EQ(c.Parameters(), "SERIALNUMBER=1001\r\nKEYLAYOUT=P\r\nHOTKEY=F9");
    gateway->SetParameters({"SERIALNUMBER=7"});
    EXPECT_EQ(ControlOf(Ask(Request("C4", 2))).Parameters(), "SERIALNUMBER=7");
}

// The keyed card of the examples: number 1234567890123, expiry 1225, code 123, postal code 89101, street 42.
TEST_F(GatewayEmulatorTest, StoreOpensBothBlocksAndAnswersAToken)
{
    const std::string track = "M1234567890123=2512?";
    const std::string eng = track + kFS + "1123 " + kFS + "89101     42";
    ZVuqApiBuf request = Store(1, kMarker + track, 2, kMarker + eng);
    request.SetRequestOptions("TRUETOKENS");
    const ZVuqApiBuf r = Ask(request);
    EXPECT_EQ(r.ErrorIndicator.str(), "N");
    EXPECT_EQ(r.FunctionCode.str(), "C9");
    EXPECT_EQ(r.GetCardTrack(), ";9000000000000001=4912?");
    EXPECT_EQ(r.UniqueIdentifier(), "TKN0000000000001");

    ASSERT_EQ(gateway->Stores().size(), 1u);
    const GatewayStore s = gateway->Stores()[0];
    EXPECT_FALSE(s.stale);
    EXPECT_TRUE(s.kwbOpened);
    EXPECT_TRUE(s.engOpened);
    EXPECT_EQ(s.kwbVersion, "01");
    EXPECT_EQ(s.kwbKeyId, 1);
    EXPECT_EQ(s.engKeyId, 2);
    EXPECT_EQ(s.kwbPlain, track);
    EXPECT_EQ(s.engPlain, eng);
    EXPECT_EQ(s.requestOptions, "TRUETOKENS");
    EXPECT_EQ(s.token, ";9000000000000001=4912?");
    // The output line tells the parts apart without a digit beyond the first six and last four.
    EXPECT_EQ(gateway->Requests().back().detail,
              "account 123456***0123, track M 20 bytes, blocks agree, cvv2 indicator 1 code 3 bytes, zip 5 bytes, "
              "street 2 bytes");
}

TEST_F(GatewayEmulatorTest, StoreAnswersTheTokenItIsGiven)
{
    struct Case {
        GatewayStoreAnswer answer;
        std::string cardTrack, uniqueId;
    };
    const std::vector<Case> cases = {
        {{";4000000000000002=2912?", "", 0, ""}, ";4000000000000002=2912?", ""},
        {{"", "4000000000000002", 1229, ""}, "M4000000000000002=2912?", ""},
        {{"", "", 0, "ABCDEF0123456789"}, "", "ABCDEF0123456789"},
    };
    for (const Case& c : cases) {
        gateway->SetStoreAnswer(c.answer);
        const ZVuqApiBuf r = Ask(Store(1, kMarker + "T", 2, kMarker + "T"));
        EXPECT_EQ(r.ErrorIndicator.str(), "N");
        EXPECT_EQ(r.GetCardTrack(), c.cardTrack);
        EXPECT_EQ(r.UniqueIdentifier(), c.uniqueId);
    }
}

TEST_F(GatewayEmulatorTest, StoreUnderKeysItNoLongerHoldsIsAnsweredWith9849)
{
    gateway->RotateKeys();
    const ZVuqApiBuf r = Ask(Store(1, kMarker + "T", 2, kMarker + "T"));
    EXPECT_EQ(r.ErrorIndicator.str(), "Y");
    EXPECT_EQ(r.ErrorCode, 9849);
    ASSERT_EQ(gateway->Stores().size(), 1u);
    EXPECT_TRUE(gateway->Stores()[0].stale);
    EXPECT_FALSE(gateway->Stores()[0].kwbOpened);
}

TEST_F(GatewayEmulatorTest, BlocksThatDoNotOpenAreRecordedAsSuch)
{
    // Under the other key, and a plaintext without the marker.
    Ask(Store(2, kMarker + "T", 2, "no marker here"));
    ASSERT_EQ(gateway->Stores().size(), 1u);
    const GatewayStore s = gateway->Stores()[0];
    EXPECT_FALSE(s.kwbOpened);
    EXPECT_FALSE(s.engOpened);
    EXPECT_EQ(s.kwbPlain, "");
    // The encrypting reader's form: no KWB block, the reader's block in 076.
    ZVuqApiBuf p2pe = Request("C9", 2);
    p2pe.SetSecureKWBVersion("00");
    p2pe.SetSecureENGVersion("01");
    p2pe.SetSecureENGKeyId(2);
    p2pe.SetSecureENGData(SecureBlock(TestRsaKey(512, 2), kMarker + kFS + "0    " + kFS + "          ", random));
    p2pe.SetDeviceType("03");
    p2pe.SetDeviceDataLength(4);
    p2pe.SetDeviceData(std::string("\x1c\x01\x02\xff", 4));
    EXPECT_EQ(Ask(p2pe).ErrorIndicator.str(), "N");
    const GatewayStore e = gateway->Stores()[1];
    EXPECT_FALSE(e.stale);
    EXPECT_FALSE(e.kwbOpened);
    EXPECT_TRUE(e.engOpened);
    EXPECT_EQ(e.engPlain, kFS + "0    " + kFS + "          ");
    EXPECT_EQ(e.deviceSection, std::string("030004\x1c\x01\x02\xff", 10));
}

TEST_F(GatewayEmulatorTest, ThePinHashIsTheShaTextOfSerialSlashPin)
{
    EXPECT_EQ(GatewayPinHash(1001, "1234"), "mHefItFNZjq+O0hckTrHl/9T5Jx=");
}

TEST_F(GatewayEmulatorTest, ClerkCommandsKeepTheClerkTable)
{
    const std::string manager = "4000123412341234", clerk = "5000";
    gateway->SetClerk(manager, {GatewayPinHash(1001, "1234"), true, "Manager One"});
    struct Case {
        int type;
        std::string card, pin;
        int code;  // of the control record in the answer
        bool isManager;
    };
    const std::vector<Case> cases = {
        {16, manager, "1234", 0, true}, {16, manager, "9999", 9853, false}, {16, clerk, "1111", 9852, false},
        {17, clerk, "1111", 0, false},  {17, clerk, "2222", 9854, false},   {16, clerk, "1111", 0, false},
        {18, clerk, "2222", 0, false},  {16, clerk, "1111", 9853, false},   {16, clerk, "2222", 0, false},
        {19, clerk, "", 0, false},      {16, clerk, "2222", 9852, false},   {18, clerk, "3333", 9852, false},
        {19, clerk, "", 9852, false},
    };
    int counter = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.card + " " + c.pin);
        ZVuqControlBuf control = ZVuqControlBuf::New(c.type);
        control.SetKwbAddress("127.0.0.1");
        control.SetKwbPort(gateway->Port());
        control.SetSerial(0);
        control.SetIPAddress("127.0.0.1");
        control.SetClerkCardNumber(c.card);
        control.SetClerkPinRequired(true);
        if (!c.pin.empty()) control.SetClerkHash(GatewayPinHash(1001, c.pin));
        ZVuqApiBuf request = Request("CB", ++counter);
        request.SetControlText(URLEncode(control.SaveToText()));
        const ZVuqApiBuf r = Ask(request);
        EXPECT_EQ(r.ErrorIndicator.str(), "N");
        EXPECT_GT(r.ControlText().size(), 10u);
        const ZVuqControlBuf answer = ControlOf(r);
        EXPECT_EQ(answer.FunctionCode, c.type);
        EXPECT_EQ(answer.ErrorIndicator.str(), c.code ? "Y" : "N");
        EXPECT_EQ(answer.ErrorCode, c.code);
        EXPECT_EQ(answer.LongError().empty(), c.code == 0);
        EXPECT_EQ(answer.ClerkIsManager(), c.isManager);
        EXPECT_FALSE(answer.ClerkFromCache());
    }
    ASSERT_EQ(gateway->ClerkCommands().size(), cases.size());
    EXPECT_EQ(gateway->ClerkCommands()[0].cardNumber, manager);
    EXPECT_EQ(gateway->ClerkCommands()[0].hash, GatewayPinHash(1001, "1234"));
    EXPECT_TRUE(gateway->ClerkCommands()[0].pinRequired);
    const std::vector<GatewayRequest> requests = gateway->Requests();
    EXPECT_EQ(requests.front().detail, "type " + std::to_string(cases[0].type) + ", clerk of " +
                                           std::to_string(manager.size()) + " digits, hash 28 bytes, answer " +
                                           std::to_string(cases[0].code));
    EXPECT_EQ(gateway->Clerks().count(clerk), 0u);
}

TEST_F(GatewayEmulatorTest, AlertsAreRecordedFieldByField)
{
    ZVuqApiBuf alert = Request("C5");
    alert.SetAlertSource("VUQ");
    alert.SetAlertCode(8);
    alert.SetAlertCategory("LOGGING");
    alert.SetAlertText("Logging changed from Disabled to Enabled (2)");
    const ZVuqApiBuf r = Ask(alert);
    EXPECT_EQ(r.ErrorIndicator.str(), "N");
    EXPECT_EQ(r.FunctionCode.str(), "C5");
    ASSERT_EQ(gateway->Alerts().size(), 1u);
    const GatewayAlert a = gateway->Alerts()[0];
    EXPECT_EQ(a.source, "VUQ");
    EXPECT_EQ(a.code, 8);
    EXPECT_EQ(a.field3, "");
    EXPECT_EQ(a.category, "LOGGING");
    EXPECT_EQ(a.field5, 0);
    EXPECT_EQ(a.field6, 0);
    EXPECT_EQ(a.text, "Logging changed from Disabled to Enabled (2)");
}

TEST_F(GatewayEmulatorTest, AFaultNamingAFunctionWaitsForARequestOfThatFunction)
{
    GatewayFault stale = GatewayFault::Error(9849, "KEYS CHANGED", "The public keys have changed");
    stale.function = "C9";
    gateway->QueueFault(stale);
    gateway->QueueFault(GatewayFault::Error(9801, "ANY", "The next request"));
    // The fault for any function goes to the first request; the STORE's fault waits for the STORE.
    EXPECT_EQ(Ask(Request("C8")).ErrorCode, 9801);
    EXPECT_EQ(Ask(Request("C4")).ErrorIndicator.str(), "N");
    EXPECT_EQ(Ask(Store(1, kMarker + ";4111=1?", 2, kMarker + ";4111=1?")).ErrorCode, 9849);
    EXPECT_EQ(Ask(Store(1, kMarker + ";4111=1?", 2, kMarker + ";4111=1?")).ErrorIndicator.str(), "N");
    const std::vector<GatewayRequest> requests = gateway->Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].store, -1);  // refused before it was opened
    EXPECT_EQ(requests[3].store, 0);
}

TEST_F(GatewayEmulatorTest, UnknownRequestsAreAnsweredWithAnError)
{
    const ZVuqApiBuf r = Ask(Request("C1"));
    EXPECT_EQ(r.ErrorIndicator.str(), "Y");
    EXPECT_EQ(r.ErrorCode, 9801);
    EXPECT_EQ(r.ShortError(), "UNKNOWN FUNCTION");
    const int fd = Connect();
    ASSERT_TRUE(LoopbackPeer::WriteAll(fd, Frame("$0")));
    EXPECT_EQ(RecordOf(ReadFrames(fd)).ErrorCode, 9800);
}

TEST_F(GatewayEmulatorTest, FaultsShapeTheAnswerOnTheWire)
{
    struct Case {
        GatewayFault fault;
        std::function<void(const std::string& bytes, bool closed, int ms)> check;
    };
    const std::vector<Case> cases = {
        {GatewayFault::Error(9801, "REFUSED", "Refused by the gateway"),
         [](const std::string& b, bool closed, int) {
             const ZVuqApiBuf r = RecordOf(b);
             EXPECT_EQ(r.ErrorIndicator.str(), "Y");
             EXPECT_EQ(r.ErrorCode, 9801);
             EXPECT_EQ(r.ShortError(), "REFUSED");
             EXPECT_EQ(r.LongError(), "Refused by the gateway");
             EXPECT_FALSE(closed);
         }},
        {GatewayFault::Silent(),
         [](const std::string& b, bool closed, int) {
             EXPECT_EQ(b, "");
             EXPECT_FALSE(closed);
         }},
        {GatewayFault::Delayed(300),
         [](const std::string& b, bool, int ms) {
             EXPECT_EQ(RecordOf(b).ErrorIndicator.str(), "N");
             EXPECT_GE(ms, 290);
         }},
        {GatewayFault::Close(false),
         [](const std::string& b, bool closed, int) {
             EXPECT_EQ(b, "");
             EXPECT_TRUE(closed);
         }},
        {GatewayFault::Close(true),
         [](const std::string& b, bool closed, int) {
             EXPECT_EQ(RecordOf(b).ErrorIndicator.str(), "N");
             EXPECT_TRUE(closed);
         }},
        {GatewayFault::Split(5, 300),
         [](const std::string& b, bool, int ms) {
             EXPECT_EQ(RecordOf(b).ErrorIndicator.str(), "N");
             EXPECT_GE(ms, 290);
         }},
        {GatewayFault::Two(9998),
         [](const std::string& b, bool, int) {
             const std::size_t second = b.find('\x02', 1);
             ASSERT_NE(second, std::string::npos);
             EXPECT_EQ(RecordOf(b.substr(0, second)).ErrorCode, 9998);
             EXPECT_EQ(RecordOf(b.substr(second)).ErrorIndicator.str(), "N");
         }},
        {GatewayFault::BadFrame(),
         [](const std::string& b, bool, int) {
             ASSERT_GT(b.size(), 3u);
             EXPECT_EQ(b[0], '\x02');
             EXPECT_EQ(b[1], '#');
         }},
        {GatewayFault::Junk("xyz"),
         [](const std::string& b, bool, int) {
             EXPECT_EQ(b.substr(0, 4), "xyz\x02");
             EXPECT_EQ(RecordOf(b.substr(3)).ErrorIndicator.str(), "N");
         }},
    };
    int counter = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault.kind);
        gateway->QueueFault(c.fault);
        const int fd = Connect();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(LoopbackPeer::WriteAll(fd, Frame(Request("C4", ++counter).SaveToText())));
        const std::string bytes = ReadFrames(fd, c.fault.kind == GatewayFault::TwoFrames ? 2 : 1, 600);
        const int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        pollfd p{fd, POLLIN, 0};
        const bool closed = ::poll(&p, 1, 100) == 1 && LoopbackPeer::ReadSome(fd).empty();
        c.check(bytes, closed, ms);
        EXPECT_EQ(gateway->Requests().back().fault, c.fault.kind);
    }
}

TEST_F(GatewayEmulatorTest, SeveralFramesOnOneConnectionAreAnsweredInOrder)
{
    const int fd = Connect();
    ASSERT_TRUE(
        LoopbackPeer::WriteAll(fd, Frame(Request("C8", 1).SaveToText()) + Frame(Request("C4", 2).SaveToText())));
    const std::string bytes = ReadFrames(fd, 2);
    const std::size_t second = bytes.find('\x02', 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(RecordOf(bytes.substr(0, second)).FunctionCode.str(), "C8");
    EXPECT_EQ(RecordOf(bytes.substr(second)).FunctionCode.str(), "C4");
    ASSERT_TRUE(LoopbackPeer::WriteAll(fd, Frame(Request("C4", 3).SaveToText())));
    EXPECT_EQ(RecordOf(ReadFrames(fd)).RequestorReference.str(), "Vuq-00000003");
    EXPECT_EQ(gateway->Connections(), 1);
    for (const GatewayRequest& r : gateway->Requests()) EXPECT_EQ(r.connection, 1);
}

TEST_F(GatewayEmulatorTest, TwoHundredClientsAtOnce)
{
    constexpr int kClients = 200;
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(Connect());
    ASSERT_TRUE(WaitUntil([&] { return gateway->OpenConnections() == kClients; }));
    for (int i = 0; i < kClients; ++i)
        ASSERT_TRUE(LoopbackPeer::WriteAll(clients[i], Frame(Request("C4", i + 1).SaveToText())));
    for (int i = 0; i < kClients; ++i) {
        const ZVuqApiBuf r = RecordOf(ReadFrames(clients[i]));
        EXPECT_EQ(r.RequestorReference.str(), Format("Vuq-%8.8d", i + 1));
        EXPECT_EQ(ControlOf(r).Parameters().substr(0, 17), "SERIALNUMBER=1001");
    }
    EXPECT_EQ(gateway->PeakConnections(), kClients);
    EXPECT_EQ(gateway->Requests().size(), static_cast<std::size_t>(kClients));
    for (int fd : clients) ::close(fd);
    fds.clear();
    EXPECT_TRUE(gateway->WaitAllClosed());
}

// The program: its keys in the folder, its parameters from the file, its faults from the command line.
TEST(GatewayProgram, ServesItsKeysAndParameters)
{
    OwnProcesses children;
    TempDir dir;
    TempDir::WriteFile(dir / "params", "SERIALNUMBER=4242\r\nKEYLAYOUT=P\n");
    const std::uint16_t port = FreeLoopbackPort();
    plat::SpawnOptions options;
    options.hidden = true;
    const plat::SpawnResult gateway = plat::PosixSpawner().Spawn({std::string(VUQ_BINARY_DIR) + "/tools/vuq-gateway",
                                                                  "--port", std::to_string(port), "--keys", dir.Path(),
                                                                  "--params", dir / "params", "--key-bits", "256",
                                                                  "--fault", "error:9801"},
                                                                 options);
    ASSERT_TRUE(gateway.Ok()) << gateway.message;
    int fd = -1;
    ASSERT_TRUE(WaitUntil([&] { return (fd = ConnectLoopback(port)) >= 0; }));
    // The key files are there as soon as the port takes a connection.
    const std::string key1 = TempDir::ReadFile(dir / "key1.txt");
    const std::string key2 = TempDir::ReadFile(dir / "key2.txt");
    ASSERT_TRUE(LoopbackPeer::WriteAll(fd, Frame(MakeGatewayRequest("C8", "127.0.0.1", port, 1).SaveToText())));
    EXPECT_EQ(RecordOf(ReadFrames(fd)).ErrorCode, 9801);
    ASSERT_TRUE(LoopbackPeer::WriteAll(fd, Frame(MakeGatewayRequest("C8", "127.0.0.1", port, 2).SaveToText())));
    const ZVuqApiBuf keys = RecordOf(ReadFrames(fd));
    ASSERT_TRUE(LoopbackPeer::WriteAll(fd, Frame(MakeGatewayRequest("C4", "127.0.0.1", port, 3).SaveToText())));
    EXPECT_EQ(ControlOf(RecordOf(ReadFrames(fd))).Parameters(), "SERIALNUMBER=4242\r\nKEYLAYOUT=P");
    ::close(fd);

    EXPECT_NE(key1.find("id=1\n"), std::string::npos);
    EXPECT_NE(key1.find("\nn=" + keys.GatewayKey1Modulus() + "\n"), std::string::npos);
    EXPECT_NE(key2.find("\nn=" + keys.GatewayKey2Modulus() + "\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "key1.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // SIGUSR1 makes new keys and writes them again.
    ::kill(gateway.pid, SIGUSR1);
    EXPECT_TRUE(WaitUntil([&] { return TempDir::ReadFile(dir / "key1.txt").find("id=3\n") != std::string::npos; }));
    ::kill(gateway.pid, SIGTERM);
    int status = 0;
    ::waitpid(gateway.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Commands through its FIFO, acknowledged on its output; every frame captured as received.
TEST(GatewayProgram, TakesCommandsAndCapturesWhatItReceives)
{
    OwnProcesses children;
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "control").c_str(), 0600), 0);
    const std::uint16_t port = FreeLoopbackPort();
    plat::SpawnOptions options;
    options.outputPath = dir / "out";
    const plat::SpawnResult gateway = plat::PosixSpawner().Spawn({std::string(VUQ_BINARY_DIR) + "/tools/vuq-gateway",
                                                                  "--port", std::to_string(port), "--key-bits", "256",
                                                                  "--capture", dir.Path(), "--control",
                                                                  dir / "control"},
                                                                 options);
    ASSERT_TRUE(gateway.Ok()) << gateway.message;
    auto output = [&] { return std::filesystem::exists(dir / "out") ? TempDir::ReadFile(dir / "out") : std::string(); };
    ASSERT_TRUE(WaitUntil([&] { return output().find("listening") != std::string::npos; }));
    const int control = ::open((dir / "control").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(control, 0);
    const std::string commands = "fault C8/error:9801\nanswer-id TK1\nbogus\n";
    ASSERT_EQ(::write(control, commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
    ::close(control);
    EXPECT_TRUE(WaitUntil([&] { return output().find("control: bogus refused") != std::string::npos; })) << output();
    EXPECT_NE(output().find("control: fault C8/error:9801 done\ncontrol: answer-id TK1 done\n"), std::string::npos);

    int fd = -1;
    ASSERT_TRUE(WaitUntil([&] { return (fd = ConnectLoopback(port)) >= 0; }));
    const std::string frame = Frame(MakeGatewayRequest("C8", "127.0.0.1", port, 1).SaveToText());
    ASSERT_TRUE(LoopbackPeer::WriteAll(fd, frame));
    EXPECT_EQ(RecordOf(ReadFrames(fd)).ErrorCode, 9801);
    ::close(fd);
    EXPECT_EQ(TempDir::ReadFile(dir / "raw"), frame);
    EXPECT_EQ(TempDir::ReadFile(dir / "stores"), "");
    ::kill(gateway.pid, SIGTERM);
    int status = 0;
    ::waitpid(gateway.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(GatewayProgram, RefusesAParameterListWithoutASerialNumber)
{
    TempDir dir;
    for (const std::string& list :
         {std::string("KEYLAYOUT=P\n"), std::string("SERIALNUMBER=0\n"), std::string("SERIALNUMBER=abc\n")}) {
        TempDir::WriteFile(dir / "params", list);
        std::string output, error;
        EXPECT_EQ(plat::RunAndCollect({std::string(VUQ_BINARY_DIR) + "/tools/vuq-gateway", "--port",
                                       std::to_string(FreeLoopbackPort()), "--params", dir / "params"},
                                      output, 20000, error),
                  2)
            << list;
    }
}

}  // namespace
