// The tray's main form with its real server and its real prompt forms, driven by a scripted service over
// loopback and a scripted operator (key events and clicks on the shown form, through the modal-host seam):
// the peer token around the edges of minutes, hours and days, the one key pair of a run, the session key
// of the latest KEY REQUEST and the refusal of a key of another size, the handshake's order, the account
// check with peers of another account (one closing before it is taken), requests of a connection that has
// ended and a prompt whose connection ends, the cap of the log level, each form request answered with
// the form's responses, track data taken by the open input form or parked for the INVOKE waiting and
// dropped otherwise, requests kept while a prompt runs, the state while a request is acted on, a field
// line the form rejects, the end of the session during a prompt, the SHUTDOWN answer, the icon files, the
// administrator switch and the state machine's steps.
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/Base64.h"
#include "core/BigInt.h"
#include "core/Format.h"
#include "core/BigIntPrimes.h"
#include "core/GlobalFlags.h"
#include "core/StoredText.h"
#include "core/TrayEnvelope.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/SocketDiag.h"
#include "support/CardPrompt.h"
#include "support/LogCapture.h"
#include "support/LoopbackPeer.h"
#include "support/Pump.h"
#include "support/SkipOrFail.h"
#include "support/TempDir.h"
#include "support/TrayLinkPeer.h"
#include "tray/MainForm.h"
#include "support/tray/FormSteps.h"
#include "support/tray/TrayFormProbe.h"
#include "support/tray/QtPump.h"
#include "support/tray/ScriptedModalHost.h"

namespace {

constexpr std::int64_t kMinuteNs = 60LL * 1000000000LL;
const char* const kKey = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10"
                         "\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20";

// Runs the script on a thread of its own while this thread keeps the tray's events flowing.
void RunPeer(const std::function<void()>& script, int timeoutMs = 60000)
{
    std::atomic<bool> done{false};
    std::thread peer([&] {
        script();
        done = true;
    });
    PumpQtUntil([&] { return done.load(); }, timeoutMs);
    peer.join();
}

std::string Lines(std::initializer_list<const char*> lines)
{
    std::string text;
    for (const char* line : lines) text += (text.empty() ? "" : "\r\n") + std::string(line);
    return text;
}

// The keypad the service sends with a card prompt, and the card and expiry prompts.
const char* const kKeypad = "btn11=7\r\nbtn12=8\r\nbtn13=9\r\nbtn14=Clear\r\nbtn21=4\r\nbtn22=5\r\nbtn23=6\r\n"
                            "btn24=Cancel\r\nbtn31=1\r\nbtn32=2\r\nbtn33=3\r\nbtn344=Enter\r\nbtn41=0\r\n"
                            "btn42=00\r\nbtn43=<";
const std::string kCardFields = std::string(kCardPromptLine) + "\r\nExpiration=Enter Expiration date (MMYY)=4";

// A form request as the service sends it.
ZVuqControlBuf FormRequest(std::int32_t type, const std::string& reference, const std::string& buttons,
                           const std::string& fields, const std::string& controls = "")
{
    ZVuqControlBuf r = TrayLinkPeer::Request(type, reference);
    r.SetButtons(buttons);
    if (type == cmtInvokeMessage) {
        r.SetMessages(fields);
    } else {
        r.SetFields(fields);
        r.SetControls(controls);
    }
    r.SetActivities("Clerk 1001");
    return r;
}

// A step that notes that the form is up and keeps events flowing until something else closes it (track
// data, the end of the session).
ZScriptedHost::Step WaitForClose(std::atomic<bool>* shown = nullptr)
{
    return [shown](QDialog& form) {
        if (shown) *shown = true;
        EXPECT_TRUE(PumpQtUntil([&form] { return !form.isVisible(); }, 10000));
    };
}

ZVuqControlBuf TrackData(const std::string& track)
{
    ZVuqControlBuf r = TrayLinkPeer::Request(cmtTrackData);
    r.SetTrackInfo(track);
    return r;
}

class TrayFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(program.Path());
        for (const char* icon : {"Tz.ICO", "Vuq-4.ICO", "Vuq-Go.ico"})
            std::filesystem::copy_file(std::string(VUQ_TRAY_PROGRAM_DIR) + "/" + icon, program / icon);
        registry.WriteDword(kVuqRegistryKey, "ServiceAccount", ::getuid());
    }
    void TearDown() override
    {
        HoldCheck(false);
        form.reset();
        EXPECT_FALSE(operatorScript.Stalled()) << "a form stayed open: the operator's script ended too early";
    }

    // What a tray of the test runs on: a free port, the test's registry, icons and log; messages and the
    // end are noted.
    XTrayHost Host(int tickMs)
    {
        XTrayHost host;
        host.Registry = &registry;
        host.ProgramFolder = program.Path() + "/";
        host.LogFolder = log.Folder();
        host.Ports = {FreeLoopbackPort()};
        host.TickMs = tickMs;
        host.ShowMessage = [this](const std::string&, const std::string& text) { messages.push_back(text); };
        host.OnClosed = [this] { closed = true; };
        // The kernel's answer, asked once the test lets the check go on.
        host.PeerLookup = [this](const TSockAddrIn& from, const TSockAddrIn& to) {
            std::unique_lock<std::mutex> g(checkLock);
            checkReleased.wait(g, [this] { return !holdCheck; });
            return plat::SocketReceiving(plat::DiagProtocol::Tcp, from, to);
        };
        return host;
    }
    void HoldCheck(bool hold)
    {
        {
            std::lock_guard<std::mutex> g(checkLock);
            holdCheck = hold;
        }
        checkReleased.notify_all();
    }

    // A tray stepping every 20 ms, ready, whose forms the operator's script drives.
    void StartTray(XTrayKeys* keys = nullptr)
    {
        XTrayHost host = Host(20);
        host.ModalHost = &operatorScript;
        host.Keys = keys;
        form = std::make_unique<TfrmMain>(host);
        ASSERT_TRUE(form->Running());
        ASSERT_TRUE(PumpQtUntil([this] { return Probe().ListeningPort() != 0 && Probe().State() == tsReady; }));
        port = Probe().ListeningPort();
    }

    // HASH and KEY on a fresh connection; the tray's public key in e and n.
    static void Handshake(TrayLinkPeer& peer, std::uint16_t port, const std::string& key, std::string* e = nullptr,
                          std::string* n = nullptr)
    {
        ASSERT_TRUE(peer.Connect(port));
        ASSERT_TRUE(peer.SendPlain(TrayLinkPeer::HashRequest(plat::CurrentClock().WallNs())));
        ZVuqApiBuf api;
        ZVuqControlBuf hash, done;
        ASSERT_TRUE(peer.Receive(api, hash));
        ASSERT_EQ(hash.FunctionCode, cmtHashResponse);
        ASSERT_TRUE(peer.SendPlain(TrayLinkPeer::KeyRequest(key, hash.PublicKey(), hash.Modulus())));
        ASSERT_TRUE(peer.Receive(api, done));
        ASSERT_EQ(done.FunctionCode, cmtKeyResponse);
        if (e) *e = hash.PublicKey();
        if (n) *n = hash.Modulus();
    }

    // Sends a SET HOTKEYS, which the tray always answers, and returns the types of the answers that came
    // up to and including its answer: whatever was sent before it and answered comes first.
    static std::vector<int> AnswersUpToProbe(TrayLinkPeer& peer, const std::string& key = "")
    {
        std::vector<int> types;
        if (!peer.SendPlain(TrayLinkPeer::Request(cmtSetHotkeys))) return types;
        ZVuqApiBuf api;
        ZVuqControlBuf c;
        while (peer.Receive(api, c, key)) {
            types.push_back(c.FunctionCode);
            if (c.FunctionCode == cmtSetHotkeys && std::string(api.FunctionCode) == "00") break;
        }
        return types;
    }

    std::mutex checkLock;
    std::condition_variable checkReleased;
    bool holdCheck = false;
    TempDir root, program;
    plat::FileRegistry registry{plat::RegistryFilePath(root.Path())};
    LogCapture log{3, "", "VuqTray", "TR"};
    std::vector<std::string> messages;
    bool closed = false;
    // Sends the request and returns its answer's responses ("(no answer)" when none comes).
    static std::string Answer(TrayLinkPeer& peer, const ZVuqControlBuf& request, const std::string& key)
    {
        if (!peer.SendSealed(request, key)) return "(not sent)";
        ZVuqApiBuf api;
        ZVuqControlBuf c;
        if (!peer.Receive(api, c, key)) return "(no answer)";
        EXPECT_EQ(c.FunctionCode, request.FunctionCode);
        EXPECT_EQ(std::string(c.RequestorReference), std::string(request.RequestorReference));
        EXPECT_EQ(std::string(api.FunctionCode), "01");
        return c.Responses();
    }

    ZTrayFormProbe Probe() { return ZTrayFormProbe(*form); }

    ZScriptedHost operatorScript;
    std::unique_ptr<TfrmMain> form;
    std::uint16_t port = 0;
};

std::int64_t WallAt(int year, int month, int day, int hour, int minute, int second)
{
    return plat::FromLocalTime(plat::LocalTime{year, month, day, hour, minute, second, 0, 0});
}

TEST_F(TrayFormTest, PeerTokensOfTheMinuteEitherSideOfTheTraysClockPass)
{
    plat::ScopedFakeClock clock;
    StartTray();
    const std::int64_t edges[] = {
        WallAt(2013, 3, 15, 10, 14, 59),   // the last second of a minute
        WallAt(2013, 3, 15, 10, 15, 0),    // the first of the next
        WallAt(2013, 3, 15, 10, 59, 30),   // the end of an hour
        WallAt(2013, 12, 31, 23, 59, 45),  // the end of a day and a year
        WallAt(2014, 3, 1, 0, 0, 5),       // the start of a day after the end of February
    };
    RunPeer([&] {
        TrayLinkPeer peer;
        ASSERT_TRUE(peer.Connect(port));
        for (std::int64_t wall : edges) {
            clock->SetWallNs(wall);
            for (int offset = -2; offset <= 2; ++offset) {
                ASSERT_TRUE(peer.SendPlain(TrayLinkPeer::HashRequest(wall + offset * kMinuteNs)));
                const std::vector<int> expected = offset >= -1 && offset <= 1
                                                      ? std::vector<int>{cmtHashResponse, cmtSetHotkeys}
                                                      : std::vector<int>{cmtSetHotkeys};
                EXPECT_EQ(AnswersUpToProbe(peer), expected) << plat::UtcTimestamp(wall) << " offset " << offset;
            }
        }
    });
    form.reset();  // before the clock it runs on goes
    EXPECT_TRUE(log.Contains("Hash failed validation"));
    EXPECT_TRUE(log.Contains("NOT VALIDATED"));
}

TEST_F(TrayFormTest, EveryConnectionOfTheRunReceivesTheSameKey)
{
    StartTray();
    RunPeer([&] {
        std::string e1, n1, e2, n2;
        TrayLinkPeer first, second;
        Handshake(first, port, kKey, &e1, &n1);
        first.Close();
        Handshake(second, port, std::string(kKey, 32).substr(1) + "!", &e2, &n2);
        EXPECT_EQ(e1, e2);
        EXPECT_EQ(n1, n2);
        // Two primes of up to 256 bits: a modulus of 500 to 512 bits, and an odd exponent from 65537 up.
        const std::size_t bits = BigToBinaryText(BigFromDecimal(n1)).size();
        EXPECT_GE(bits, 500u);
        EXPECT_LE(bits, 512u);
        EXPECT_EQ(BigToDecimal(BigFromDecimal(e1)), e1);
        EXPECT_GE(BigFromDecimal(e1).Digits[0], 65537u);
        EXPECT_EQ(BigFromDecimal(e1).Digits[0] % 2, 1u);
    });
}

TEST_F(TrayFormTest, OnlyTheLatestSessionKeyOpensAndSeals)
{
    StartTray();
    const std::string first(kKey, 32), second(32, 'k');
    RunPeer([&] {
        TrayLinkPeer peer;
        std::string e, n;
        Handshake(peer, port, first, &e, &n);
        ASSERT_TRUE(peer.SendSealed(TrayLinkPeer::Request(cmtInvoke, "Vuq-00000001"), first));
        ZVuqApiBuf api;
        ZVuqControlBuf answer;
        ASSERT_TRUE(peer.Receive(api, answer, first));
        EXPECT_EQ(std::string(api.FunctionCode), "01");
        EXPECT_EQ(answer.FunctionCode, cmtInvoke);
        EXPECT_EQ(std::string(answer.RequestorReference), "Vuq-00000001");
        EXPECT_EQ(answer.Responses(), "Result=OK");  // no prompt: the sequence ends at once

        ASSERT_TRUE(peer.SendPlain(TrayLinkPeer::KeyRequest(second, e, n)));
        ASSERT_TRUE(peer.Receive(api, answer));
        ASSERT_EQ(answer.FunctionCode, cmtKeyResponse);
        // Under the replaced key the request reads as nothing the tray answers.
        ASSERT_TRUE(peer.SendSealed(TrayLinkPeer::Request(cmtInvoke, "Vuq-00000002"), first));
        EXPECT_EQ(AnswersUpToProbe(peer, second), std::vector<int>{cmtSetHotkeys});
        ASSERT_TRUE(peer.SendSealed(TrayLinkPeer::Request(cmtInvoke, "Vuq-00000003"), second));
        std::string frame;
        ASSERT_TRUE(peer.ReceiveFrame(frame));
        api.LoadFromText(frame.substr(1, frame.size() - 3));
        std::string text;
        ASSERT_TRUE(ZTrayEnvelope::Open(api.ControlText(), second, text));
        answer.LoadFromText(text);
        EXPECT_EQ(std::string(answer.RequestorReference), "Vuq-00000003");
        ASSERT_TRUE(ZTrayEnvelope::Open(api.ControlText(), first, text));
        EXPECT_EQ(text.find("Vuq-00000003"), std::string::npos);
    });
}

TEST_F(TrayFormTest, EncryptedOnlyTypesSentPlainGetNoAnswer)
{
    StartTray();
    RunPeer([&] {
        TrayLinkPeer peer;
        Handshake(peer, port, kKey);
        for (int type : {cmtInvoke, cmtShutdown, cmtInjectKeys, cmtTrackData}) {
            ASSERT_TRUE(peer.SendPlain(TrayLinkPeer::Request(type, "Vuq-00000009")));
            EXPECT_EQ(AnswersUpToProbe(peer), std::vector<int>{cmtSetHotkeys}) << type;
        }
        // And a plain type sent sealed.
        ASSERT_TRUE(peer.SendSealed(TrayLinkPeer::HashRequest(plat::CurrentClock().WallNs()), kKey));
        EXPECT_EQ(AnswersUpToProbe(peer), std::vector<int>{cmtSetHotkeys});
    });
    EXPECT_FALSE(closed);
    EXPECT_TRUE(log.Contains("??Rx 0021 TRACK DATA"));
}

TEST_F(TrayFormTest, NothingSealedBeforeTheKeyAndNoKeyBeforeTheHash)
{
    StartTray();
    RunPeer([&] {
        TrayLinkPeer keyed;
        std::string e, n;
        Handshake(keyed, port, kKey, &e, &n);
        keyed.Close();

        // A new connection: the last connection's key opens nothing on it.
        TrayLinkPeer peer;
        ASSERT_TRUE(peer.Connect(port));
        ASSERT_TRUE(peer.SendSealed(TrayLinkPeer::Request(cmtInvoke, "Vuq-00000004"), kKey));
        EXPECT_EQ(AnswersUpToProbe(peer), std::vector<int>{cmtSetHotkeys});
        ASSERT_TRUE(peer.SendPlain(TrayLinkPeer::KeyRequest(kKey, e, n)));
        EXPECT_EQ(AnswersUpToProbe(peer), std::vector<int>{cmtSetHotkeys});
        // After a valid HASH, KEY counts; before KEY, still nothing sealed.
        ASSERT_TRUE(peer.SendPlain(TrayLinkPeer::HashRequest(plat::CurrentClock().WallNs())));
        ASSERT_TRUE(peer.SendSealed(TrayLinkPeer::Request(cmtInvoke, "Vuq-00000005"), kKey));
        EXPECT_EQ(AnswersUpToProbe(peer), (std::vector<int>{cmtHashResponse, cmtSetHotkeys}));
        ASSERT_TRUE(peer.SendPlain(TrayLinkPeer::KeyRequest(kKey, e, n)));
        ASSERT_TRUE(peer.SendSealed(TrayLinkPeer::Request(cmtInvoke, "Vuq-00000006"), kKey));
        EXPECT_EQ(AnswersUpToProbe(peer, kKey), (std::vector<int>{cmtKeyResponse, cmtInvoke, cmtSetHotkeys}));
    });
    EXPECT_TRUE(log.Contains("KEY REQUEST before a valid HASH REQUEST"));
    EXPECT_TRUE(log.Contains("Encrypted message before this connection's session key"));
}

TEST_F(TrayFormTest, APeerOfAnotherAccountIsRefusedWhileTheSessionGoesOn)
{
    if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("needs root to connect from another account");
    StartTray();
    RunPeer([&] {
        TrayLinkPeer peer;
        Handshake(peer, port, kKey);
        EXPECT_TRUE(TrayLinkPeer::ForeignAccountIsClosed(port));
        ASSERT_TRUE(peer.SendSealed(TrayLinkPeer::Request(cmtInvoke, "Vuq-00000007"), kKey));
        ZVuqApiBuf api;
        ZVuqControlBuf answer;
        ASSERT_TRUE(peer.Receive(api, answer, kKey));
        EXPECT_EQ(std::string(answer.RequestorReference), "Vuq-00000007");
    });
    EXPECT_TRUE(log.Contains("belongs to account 65534"));
}

TEST_F(TrayFormTest, PeersOfAnotherAccountAreRefusedUnreadWhileTheSessionGoesOn)
{
    if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("needs root to connect from another account");
    StartTray();
    const std::string requests = TrayLinkPeer::EmptyKeyRequests();
    RunPeer([&] {
        TrayLinkPeer peer;
        Handshake(peer, port, kKey);
        // One that sends its requests and closes before the tray has checked it: what is left of its end
        // belongs to no account (shown as the service's 0).
        HoldCheck(true);
        EXPECT_TRUE(TrayLinkPeer::ForeignAccountIsClosed(port, 65534, requests, true));
        HoldCheck(false);
        EXPECT_TRUE(WaitUntil([this] { return log.Contains("has ended before it was taken"); }));
        // One that stays and sends nothing, and one that sends its requests and stays.
        EXPECT_TRUE(TrayLinkPeer::ForeignAccountIsClosed(port));
        EXPECT_TRUE(TrayLinkPeer::ForeignAccountIsClosed(port, 65534, requests));
        // The live session goes on, on its connection and its key.
        EXPECT_EQ(Answer(peer, TrayLinkPeer::Request(cmtInvoke, "Vuq-00000031"), kKey), "Result=OK");
    });
    EXPECT_FALSE(closed);
    EXPECT_NE(Probe().State(), tsShutdownNow);
    EXPECT_EQ(operatorScript.Shown().size(), 0u) << "no message was shown";
    EXPECT_FALSE(log.Contains("keys (not shown) for window"));
    for (const char* acted : {"Rx 0025 INJECT KEYS", "Rx 0020 INVOKE MESSAGE", "Rx 0012 SHUTDOWN", "Recycling"})
        EXPECT_FALSE(log.Contains(acted)) << acted;
    EXPECT_TRUE(log.Contains("belongs to account 65534"));
}

TEST_F(TrayFormTest, AKeyOfAnotherSizeIsRefusedAndNothingQueuedBehindItOpens)
{
    StartTray();
    struct Case {
        const char* what;
        std::string key;   // what the KEY REQUEST carries, and what the requests behind it are sealed with
        bool emptyCipher;  // the key sent as the ciphertext 1, which decrypts to no bytes at all
    };
    const Case cases[] = {
        {"an empty key", "", true},
        {"31 bytes", std::string(31, 'k'), false},
        {"33 bytes", std::string(33, 'k'), false},
    };
    RunPeer([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            TrayLinkPeer peer;
            ASSERT_TRUE(peer.Connect(port));
            ASSERT_TRUE(peer.SendPlain(TrayLinkPeer::HashRequest(plat::CurrentClock().WallNs())));
            ZVuqApiBuf api;
            ZVuqControlBuf hash;
            ASSERT_TRUE(peer.Receive(api, hash));
            ZVuqControlBuf key = TrayLinkPeer::KeyRequest(c.key, hash.PublicKey(), hash.Modulus());
            if (c.emptyCipher) key.SetEncryptedKey(Base64Encode(std::string("\x01")));
            ASSERT_TRUE(
                peer.SendBytes(TrayLinkPeer::PlainFrame(key) +
                               TrayLinkPeer::SealedFrame(TrayLinkPeer::Request(cmtInvoke, "Vuq-00000032"), c.key) +
                               TrayLinkPeer::SealedFrame(TrayLinkPeer::Request(cmtShutdown, "Vuq-00000033"), c.key)));
            EXPECT_EQ(AnswersUpToProbe(peer, c.key), std::vector<int>{cmtSetHotkeys});
        }
        // A refused key also ends the key the connection had.
        TrayLinkPeer keyed;
        std::string e, n;
        Handshake(keyed, port, kKey, &e, &n);
        ASSERT_TRUE(keyed.SendBytes(TrayLinkPeer::PlainFrame(TrayLinkPeer::KeyRequest(std::string(31, 'k'), e, n)) +
                                    TrayLinkPeer::SealedFrame(TrayLinkPeer::Request(cmtInvoke, "Vuq-00000034"), kKey)));
        EXPECT_EQ(AnswersUpToProbe(keyed, kKey), std::vector<int>{cmtSetHotkeys});
        // A key of 32 bytes is taken on the same connection.
        ASSERT_TRUE(keyed.SendPlain(TrayLinkPeer::KeyRequest(kKey, e, n)));
        EXPECT_EQ(AnswersUpToProbe(keyed), (std::vector<int>{cmtKeyResponse, cmtSetHotkeys}));
        EXPECT_EQ(Answer(keyed, TrayLinkPeer::Request(cmtInvoke, "Vuq-00000035"), kKey), "Result=OK");
    });
    EXPECT_FALSE(closed);
    EXPECT_TRUE(log.Contains("KEY REQUEST refused: its session key has 31 bytes, not 32"));
    EXPECT_TRUE(log.Contains("KEY REQUEST refused: its session key has 33 bytes, not 32"));
    EXPECT_TRUE(log.Contains("Encrypted message before this connection's session key"));
}

// The service went away while a prompt of its was open: the prompt ends as cancelled, what that connection
// still had waiting is dropped unacted on, and the next connection's HASH REQUEST is answered.
TEST_F(TrayFormTest, WhenTheConnectionOfAPromptEndsThePromptEndsAndTheNextRequestIsTaken)
{
    // How many lines of the log so far have the fragment.
    const auto mentions = [this](const std::string& fragment) {
        int n = 0;
        for (const std::string& text : log.Texts()) n += text.find(fragment) != std::string::npos;
        return n;
    };
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "a new connection replaces it" : "its peer closes it");
        const int sealedBefore = mentions("Rx 01:"), endedBefore = mentions("its prompt ends as cancelled"),
                  droppedBefore = mentions("dropped: the connection it came on has ended");
        std::atomic<bool> shown{false};
        operatorScript.Then(WaitForClose(&shown));
        StartTray();
        RunPeer([&] {
            TrayLinkPeer first;
            Handshake(first, port, kKey);
            ASSERT_TRUE(
                first.SendSealed(FormRequest(cmtInvoke, "Vuq-00000041", kKeypad, kCardFields, "swipe=Done"), kKey));
            ASSERT_TRUE(WaitUntil([&] { return shown.load(); }));
            ZVuqControlBuf inject = TrayLinkPeer::Request(cmtInjectKeys, "Vuq-00000042");
            inject.SetInjectData("4111");
            ASSERT_TRUE(first.SendSealed(inject, kKey));
            ASSERT_TRUE(first.SendSealed(TrayLinkPeer::Request(cmtShutdown, "Vuq-00000043"), kKey));
            // Handed to the form, which keeps them behind the prompt.
            ASSERT_TRUE(WaitUntil([&] { return mentions("Rx 01:") == sealedBefore + 3; }));
            if (!replaced) first.Close();
            TrayLinkPeer next;
            Handshake(next, port, kKey);
            EXPECT_EQ(Answer(next, TrayLinkPeer::Request(cmtInvoke, "Vuq-00000044"), kKey), "Result=OK");
        });
        EXPECT_EQ(operatorScript.StepsLeft(), 0u);
        EXPECT_FALSE(closed);
        EXPECT_EQ(Probe().State(), tsReady);
        EXPECT_FALSE(Probe().Backdrop().isVisible());
        EXPECT_EQ(mentions("INVOKE Vuq-00000041 has ended: its prompt ends as cancelled"), endedBefore + 1);
        EXPECT_EQ(mentions("dropped: the connection it came on has ended"), droppedBefore + 2);
        EXPECT_FALSE(log.Contains("keys (not shown) for window"));
        EXPECT_FALSE(log.Contains("Rx 0025 INJECT KEYS"));
        EXPECT_FALSE(log.Contains("Rx 0012 SHUTDOWN"));
        form.reset();
    }
}

TEST_F(TrayFormTest, ALogLevelAboveThreeFromTheServiceIsCappedAtThree)
{
    StartTray();
    const struct {
        std::int32_t sent, applied;
    } cases[] = {{2, 2}, {4, 3}, {9, 3}, {3, 3}};
    TrayLinkPeer peer;
    RunPeer([&] { Handshake(peer, port, kKey); });
    for (const auto& c : cases) {
        ZVuqControlBuf logging = TrayLinkPeer::Request(cmtSetLoggingRequest);
        logging.SetLogEnabled(true);
        logging.SetLogLevel(c.sent);
        logging.SetLogDays(7);
        logging.SetLogDirectory(log.Folder());
        RunPeer([&] {
            ASSERT_TRUE(peer.SendPlain(logging));
            ZVuqApiBuf api;
            ZVuqControlBuf answer;
            ASSERT_TRUE(peer.Receive(api, answer));
            EXPECT_EQ(answer.FunctionCode, cmtSetLoggingResponse);
        });
        EXPECT_EQ(GetLogLevel(), c.applied) << "level " << c.sent;
    }
}

TEST_F(TrayFormTest, AConnectionOfAnotherAccountIsClosedUnanswered)
{
    registry.WriteDword(kVuqRegistryKey, "ServiceAccount", ::getuid() + 1);
    StartTray();
    RunPeer([&] {
        TrayLinkPeer peer;
        ASSERT_TRUE(peer.Connect(port));
        peer.SendPlain(TrayLinkPeer::HashRequest(plat::CurrentClock().WallNs()));
        EXPECT_TRUE(peer.ClosedByTray());
    });
    EXPECT_TRUE(log.Contains("not to the service's account"));
}

TEST_F(TrayFormTest, FormRequestsAreAnsweredWithWhatTheOperatorDidOnTheirForms)
{
    const std::string pan = "4111111111111111";
    const std::string manage = "btn15=Add Clerk\r\nbtn24=Cancel\r\nbtn25=Change PIN\r\nbtn35=Delete Clerk";
    struct Case {
        const char* what;
        std::int32_t type;
        std::string buttons, fields, controls;
        std::vector<ZScriptedHost::Step> steps;
        std::string expected;
    };
    const Case cases[] = {
        {"card and expiry typed on the keyboard",
         cmtInvoke,
         kKeypad,
         kCardFields,
         "swipe=Done",
         {Type(pan), Press(Qt::Key_Return), Type("1225"), Press(Qt::Key_Return)},
         Lines({"CardNumber=4111111111111111", "Expiration=1225", "Result=OK"})},
        {"expiry on the keypad",
         cmtInvoke,
         kKeypad,
         kCardFields,
         "swipe=Done",
         {Type(pan), ClickTag(344), ClickTag(31), ClickTag(32), ClickTag(32), ClickTag(22), ClickTag(344)},
         Lines({"CardNumber=4111111111111111", "Expiration=1225", "Result=OK"})},
        {"swiped through a wedge reader",
         cmtInvoke,
         kKeypad,
         kCardFields,
         "swipe=Done",
         {Type("12;4111111111111111=2512101?"), Press(Qt::Key_Return)},
         Lines({"Result=OK", "TrackInfo=;4111111111111111=2512101?"})},
        {"cancelled with Escape",
         cmtInvoke,
         kKeypad,
         kCardFields,
         "swipe=Done",
         {Press(Qt::Key_Escape)},
         "Result=CANCEL"},
        {"clerk management",
         cmtInvokeManager,
         manage,
         "Option=Select manager function=1",
         "",
         {ClickTag(25)},
         "Result=CHANGE"},
        {"active menu",
         cmtInvokeActiveMenu,
         "btn15=POS Logon\r\nbtn24=Cancel\r\nbtn35=Manual Entry",
         "Option=Select function=1",
         "",
         {ClickTag(35)},
         "Result=MANUALENTRY"},
        {"message", cmtInvokeMessage, "btn24=Close", "Clerk table full", "", {ClickTag(24)}, "Result=CANCEL"},
    };
    StartTray();
    TrayLinkPeer peer;
    RunPeer([&] { Handshake(peer, port, kKey); });
    int n = 0;
    for (const Case& c : cases) {
        for (const ZScriptedHost::Step& step : c.steps) operatorScript.Then(step);
        const std::string reference = Format("Vuq-%8.8d", ++n);
        std::string responses;
        RunPeer(
            [&] { responses = Answer(peer, FormRequest(c.type, reference, c.buttons, c.fields, c.controls), kKey); });
        EXPECT_EQ(responses, c.expected) << c.what;
        EXPECT_EQ(operatorScript.StepsLeft(), 0u) << c.what;
        EXPECT_EQ(Probe().State(), tsReady) << c.what;
        EXPECT_FALSE(Probe().Backdrop().isVisible()) << c.what << ": the backdrop is hidden again";
    }
    EXPECT_FALSE(log.Contains(pan));
    EXPECT_FALSE(log.Contains("2512101"));
}

TEST_F(TrayFormTest, TrackDataIsTheSwipeOfTheOpenInputForm)
{
    std::atomic<bool> shown{false};
    operatorScript.Then(WaitForClose(&shown));
    StartTray();
    RunPeer([&] {
        TrayLinkPeer peer;
        Handshake(peer, port, kKey);
        ASSERT_TRUE(peer.SendSealed(FormRequest(cmtInvoke, "Vuq-00000011", kKeypad, kCardFields, "swipe=Done"), kKey));
        ASSERT_TRUE(WaitUntil([&] { return shown.load(); }));
        ASSERT_TRUE(peer.SendSealed(TrackData("E?;4111111111111111=2512?"), kKey));
        ZVuqApiBuf api;
        ZVuqControlBuf c;
        ASSERT_TRUE(peer.Receive(api, c, kKey));
        EXPECT_EQ(std::string(c.RequestorReference), "Vuq-00000011");
        EXPECT_EQ(c.Responses(), Lines({"Result=OK", "TrackInfo=;4111111111111111=2512?"}));
    });
    EXPECT_FALSE(log.Contains("4111111111111111"));
}

TEST_F(TrayFormTest, TrackDataIsKeptOnlyForAnInvokeWaitingForItsForm)
{
    // Holds the clerk-management menu open until track data is parked, then cancels it.
    const auto holdUntilParked = [this](QDialog& menu) {
        EXPECT_TRUE(PumpQtUntil([this] { return Probe().Forms().Input.HasParkedSwipe(); }, 10000));
        ClickWidget(menu, "btn24");
    };
    // Waits past the input form's first timer tick (a parked swipe would be taken by then), then cancels.
    const ZScriptedHost::Step cancelLate = [](QDialog& input) {
        PumpQtFor(600);
        PressKey(input, Qt::Key_Escape);
    };
    const std::string menuButtons = "btn15=Add Clerk\r\nbtn24=Cancel";
    operatorScript.Then(holdUntilParked).Then(WaitForClose()).Then(cancelLate).Then(holdUntilParked).Then(cancelLate);
    StartTray();
    RunPeer([&] {
        TrayLinkPeer peer;
        Handshake(peer, port, kKey);
        ZVuqApiBuf api;
        ZVuqControlBuf c;
        // While a menu shows and no INVOKE waits, track data is dropped; once an INVOKE waits it is parked,
        // and that INVOKE's first prompt takes it.
        ASSERT_TRUE(peer.SendSealed(FormRequest(cmtInvokeManager, "Vuq-00000021", menuButtons, "Option=Menu=1"), kKey));
        ASSERT_TRUE(peer.SendSealed(TrackData(";5500000000000004=2612?"), kKey));
        ASSERT_TRUE(peer.SendSealed(FormRequest(cmtInvoke, "Vuq-00000022", kKeypad, kCardFields, "swipe=Done"), kKey));
        ASSERT_TRUE(peer.SendSealed(TrackData(";4111111111111111=2512?"), kKey));
        ASSERT_TRUE(peer.Receive(api, c, kKey));
        EXPECT_EQ(c.Responses(), "Result=CANCEL");
        ASSERT_TRUE(peer.Receive(api, c, kKey));
        EXPECT_EQ(std::string(c.RequestorReference), "Vuq-00000022");
        EXPECT_EQ(c.Responses(), Lines({"Result=OK", "TrackInfo=;4111111111111111=2512?"}));

        // In Ready, with nothing waiting, track data is dropped: the next INVOKE does not see it.
        ASSERT_TRUE(peer.SendSealed(TrackData(";4000000000000002=2512?"), kKey));
        EXPECT_EQ(Answer(peer, FormRequest(cmtInvoke, "Vuq-00000023", kKeypad, kCardFields, "swipe=Done"), kKey),
                  "Result=CANCEL");

        // Track data parked for an INVOKE whose sequence ends without a prompt goes with it.
        ASSERT_TRUE(peer.SendSealed(FormRequest(cmtInvokeManager, "Vuq-00000024", menuButtons, "Option=Menu=1"), kKey));
        ASSERT_TRUE(peer.SendSealed(FormRequest(cmtInvoke, "Vuq-00000025", kKeypad, "Bad=x=1=2", "swipe=Done"), kKey));
        ASSERT_TRUE(peer.SendSealed(TrackData(";4000000000000002=2512?"), kKey));
        for (const char* reference : {"Vuq-00000024", "Vuq-00000025"}) {
            ASSERT_TRUE(peer.Receive(api, c, kKey));
            EXPECT_EQ(std::string(c.RequestorReference), reference);
            EXPECT_EQ(c.Responses(), "Result=CANCEL");
        }
        EXPECT_EQ(Answer(peer, FormRequest(cmtInvoke, "Vuq-00000026", kKeypad, kCardFields, "swipe=Done"), kKey),
                  "Result=CANCEL");
    });
    EXPECT_EQ(operatorScript.StepsLeft(), 0u);
    EXPECT_TRUE(log.Contains("fnTRACKDATA received and no INVOKE waiting - 23 bytes (not shown) dropped"));
    EXPECT_TRUE(log.Contains("fnTRACKDATA received and not InputActive - store the track data"));
    EXPECT_FALSE(log.Contains("4111111111111111"));
}

TEST_F(TrayFormTest, RequestsArrivingDuringAPromptWaitTheirTurn)
{
    std::atomic<bool> shown{false};
    operatorScript.Then(WaitForClose(&shown)).Then(ClickTag(24));
    StartTray();
    RunPeer([&] {
        TrayLinkPeer peer;
        Handshake(peer, port, kKey);
        ASSERT_TRUE(peer.SendSealed(FormRequest(cmtInvoke, "Vuq-0000000A", kKeypad, kCardFields, "swipe=Done"), kKey));
        ASSERT_TRUE(WaitUntil([&] { return shown.load(); }));
        ASSERT_TRUE(peer.SendPlain(TrayLinkPeer::Request(cmtHeartbeatFromService)));
        ASSERT_TRUE(peer.SendSealed(FormRequest(cmtInvokeMessage, "Vuq-0000000B", "btn24=Close", "Wait"), kKey));
        ASSERT_TRUE(peer.SendPlain(TrayLinkPeer::Request(cmtSetHotkeys)));
        // While the prompt runs, nothing is answered.
        std::string frame;
        EXPECT_FALSE(peer.ReceiveFrame(frame, 300));
        // The swipe reaches the open form at once and ends it; then the others have their turn.
        ASSERT_TRUE(peer.SendSealed(TrackData(";4111111111111111=2512?"), kKey));

        ZVuqApiBuf api;
        ZVuqControlBuf c;
        ASSERT_TRUE(peer.Receive(api, c, kKey));
        EXPECT_EQ(c.FunctionCode, cmtInvoke);
        EXPECT_EQ(std::string(c.RequestorReference), "Vuq-0000000A");
        EXPECT_EQ(c.Responses(), Lines({"Result=OK", "TrackInfo=;4111111111111111=2512?"}));
        ASSERT_TRUE(peer.Receive(api, c, kKey));
        EXPECT_EQ(c.FunctionCode, cmtInvokeMessage);
        EXPECT_EQ(std::string(c.RequestorReference), "Vuq-0000000B");
        EXPECT_EQ(c.Responses(), "Result=CANCEL");
        ASSERT_TRUE(peer.Receive(api, c, kKey));
        EXPECT_EQ(c.FunctionCode, cmtSetHotkeys);
    });
    EXPECT_EQ((std::vector<std::string>(operatorScript.Shown())),
              (std::vector<std::string>{"TfrmInput", "TfrmMessage"}));
    EXPECT_TRUE(log.Contains("Heartbeat from Service"));
    EXPECT_FALSE(log.Contains("4111111111111111"));
}

TEST_F(TrayFormTest, AFieldLineTheFormRejectsIsAnsweredAsCancelledAndTheTrayGoesOn)
{
    // The first prompt is answered; the second line has a fourth element.
    operatorScript.Then(Type("4111111111111111")).Then(Press(Qt::Key_Return));
    StartTray();
    RunPeer([&] {
        TrayLinkPeer peer;
        Handshake(peer, port, kKey);
        // Only the cancellation goes back, not the answers before the line.
        EXPECT_EQ(Answer(peer, FormRequest(cmtInvoke, "Vuq-0000000C", kKeypad, "CardNumber=Card=32\r\nBad=x=1=2"),
                         kKey),
                  "Result=CANCEL");
        EXPECT_EQ(Answer(peer, FormRequest(cmtInvokeManager, "Vuq-0000000D", "btn24=Cancel", "a=b=1=x"), kKey),
                  "Result=CANCEL");
    });
    EXPECT_EQ(Probe().State(), tsReady);
    EXPECT_FALSE(Probe().Backdrop().isVisible());
    EXPECT_TRUE(log.Contains("EXCEPT Invalid Element(3) in \"Bad=x=1=2\""));
    EXPECT_TRUE(log.Contains("EXCEPT Invalid Element(3) in \"a=b=1=x\""));
    EXPECT_FALSE(log.Contains("4111111111111111"));
}

TEST_F(TrayFormTest, TheEndOfTheSessionEndsAnOpenPromptAsCancelled)
{
    operatorScript.Then(Type("41111")).Then([this](QDialog&) { form->EndSession(); });
    StartTray();
    RunPeer([&] {
        TrayLinkPeer peer;
        Handshake(peer, port, kKey);
        EXPECT_EQ(Answer(peer, FormRequest(cmtInvoke, "Vuq-0000000F", kKeypad, kCardFields, "swipe=Done"), kKey),
                  "Result=CANCEL");
    });
    EXPECT_TRUE(closed);
    // The sequence ended there: no prompt was shown again.
    EXPECT_EQ((std::vector<std::string>(operatorScript.Shown())), (std::vector<std::string>{"TfrmInput"}));
}

TEST_F(TrayFormTest, ShutdownIsAnsweredBeforeTheTrayEndsAndItsPortIsFreed)
{
    StartTray();
    RunPeer([&] {
        TrayLinkPeer peer;
        Handshake(peer, port, kKey);
        ASSERT_TRUE(peer.SendSealed(TrayLinkPeer::Request(cmtShutdown, "Vuq-0000000E"), kKey));
        ZVuqApiBuf api;
        ZVuqControlBuf c;
        ASSERT_TRUE(peer.Receive(api, c, kKey));
        EXPECT_EQ(c.FunctionCode, cmtShutdown);
        EXPECT_EQ(std::string(c.RequestorReference), "Vuq-0000000E");
    });
    ASSERT_TRUE(PumpQtUntil([this] { return closed; }));
    EXPECT_EQ(Probe().State(), tsShutdownNow);
    form.reset();
    // The server's threads have ended: its port can be listened on again.
    LoopbackPeer again([](int) {}, port);
    EXPECT_TRUE(again.Listening());
}

TEST_F(TrayFormTest, AMissingIconEndsTheTrayWithItsMessage)
{
    for (const char* icon : {"Vuq-Go.ico", "Tz.ICO"}) {
        std::filesystem::remove(program / icon);
        messages.clear();
        const XTrayHost host = Host(20);
        form = std::make_unique<TfrmMain>(host);
        EXPECT_FALSE(form->Running());
        EXPECT_EQ(Probe().ListeningPort(), 0);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], std::string("Unable to open ") + icon + ".  Make sure the file exists and is in the " +
                                   program.Path() + "/ directory.");
        form.reset();
        // Nothing took the port.
        LoopbackPeer free([](int) {}, host.Ports[0]);
        EXPECT_TRUE(free.Listening());
    }
}

TEST_F(TrayFormTest, AFileThatIsNoIconEndsTheTrayWithTheReadersText)
{
    TempDir::WriteFile(program / "Vuq-4.ICO", "not an icon");
    form = std::make_unique<TfrmMain>(Host(20));
    EXPECT_FALSE(form->Running());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].find("Unable to open"), std::string::npos);
    EXPECT_FALSE(messages[0].empty());
}

TEST_F(TrayFormTest, AdministratorSwitch)
{
    const std::string name = DecipherStoredTextDefault("JLGp4JClv+ZyhL/mb6aIAgGYIh7hmyJ9");
    ASSERT_EQ(name, "TrayConsole");
    struct Case {
        const char* value;  // nullptr: no value
        bool admin;
    };
    const Case cases[] = {
        {"Lq8vTz3RmWc0PeXk7hNs2JbYd5GaUf9Ko1Hi4Er6Mn+Vw/Xp3Qt8Ca==", true},
        {"lq8vTz3RmWc0PeXk7hNs2JbYd5GaUf9Ko1Hi4Er6Mn+Vw/Xp3Qt8Ca==", false},
        {"Lq8vTz3RmWc0PeXk7hNs2JbYd5GaUf9Ko1Hi4Er6Mn+Vw/Xp3Qt8Ca== ", false},
        {"", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        if (c.value)
            registry.WriteString(kVuqRegistryKey, name, c.value);
        else
            registry.DeleteValue(kVuqRegistryKey, name);
        StartTray();
        EXPECT_EQ(Probe().Admin(), c.admin) << (c.value ? c.value : "(none)");
        // The menu with "Shutdown" belongs to the administrator alone.
        EXPECT_EQ(Probe().NotifyIcon()->contextMenu() != nullptr, c.admin);
        form.reset();
    }
}

// What is dispatched while the step acts on a request (a prompt's events, the typing's wait for the focus)
// sees the state the tray is in: InputActive while an INVOKE's prompts run, InjectKeys while keys are
// typed, SetHotkeys while the hot keys are set, Process while another prompt runs.
TEST_F(TrayFormTest, WhileARequestIsActedOnTheStateSaysWhat)
{
    std::vector<std::string> seen;
    const auto note = [this, &seen] { seen.push_back(ZTrayFormProbe::StateName(Probe().State())); };
    struct NotingKeys : XTrayKeys {
        std::function<void()> note;
        std::string InjectKeys(std::uint32_t, const std::string&) override
        {
            note();
            return "";
        }
        void SetHotkeys(const std::string&, std::int32_t) override { note(); }
    } keys;
    keys.note = note;
    operatorScript
        .Then([&](QDialog& input) {
            note();
            PressKey(input, Qt::Key_Escape);
        })
        .Then([&](QDialog& message) {
            note();
            ClickWidget(message, "btn24");
        });
    StartTray(&keys);
    RunPeer([&] {
        TrayLinkPeer peer;
        Handshake(peer, port, kKey);
        EXPECT_EQ(Answer(peer, FormRequest(cmtInvoke, "Vuq-00000051", kKeypad, kCardFields, "swipe=Done"), kKey),
                  "Result=CANCEL");
        EXPECT_EQ(Answer(peer, FormRequest(cmtInvokeMessage, "Vuq-00000052", "btn24=Close", "Wait"), kKey),
                  "Result=CANCEL");
        ZVuqControlBuf inject = TrayLinkPeer::Request(cmtInjectKeys, "Vuq-00000053");
        inject.SetInjectData("12345");
        EXPECT_EQ(Answer(peer, inject, kKey), "");
        EXPECT_EQ(AnswersUpToProbe(peer), std::vector<int>{cmtSetHotkeys});
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"InputActive", "Process", "InjectKeys", "SetHotkeys"}));
    EXPECT_EQ(Probe().State(), tsReady);
    for (const char* line :
         {"Changing from Process to InputActive \"Invoke\"", "Changing from InputActive to Ready \"Process\"",
          "Changing from Process to InjectKeys \"InjectKeys\"", "Changing from InjectKeys to Ready \"Inject\"",
          "Changing from Process to SetHotkeys \"SetHotkeys\"", "Changing from SetHotkeys to Ready \"SetHotkeys\""})
        EXPECT_TRUE(log.Contains(line)) << line;
}

TEST_F(TrayFormTest, StepsOfTheStateMachine)
{
    form = std::make_unique<TfrmMain>(Host(3600000));  // the test takes the steps
    ASSERT_TRUE(form->Running());
    EXPECT_EQ(ZTrayFormProbe::StateName(99), "Unknown");
    EXPECT_EQ(Probe().State(), tsStartup);
    Probe().Step();
    EXPECT_EQ(Probe().State(), tsReady);
    Probe().Step();
    Probe().Step();
    Probe().SetState("again", tsReady);
    Probe().ClickShutdown();
    EXPECT_EQ(Probe().State(), tsPrepareShutdown);
    Probe().Step();
    EXPECT_EQ(Probe().State(), tsShutdown);
    EXPECT_FALSE(closed);
    Probe().Step();
    EXPECT_TRUE(closed);
    form.reset();

    // The form's own lines (the server's threads write some of the same words).
    std::vector<std::string> texts;
    for (const std::string& line : log.Lines())
        if (line.rfind("Main ", 0) == 0) texts.push_back(line.substr(line.find('\t') + 1));
    auto count = [&](const std::string& text) { return std::count(texts.begin(), texts.end(), text); };
    EXPECT_EQ(count("Startup"), 1);
    EXPECT_EQ(count("Ready"), 1);  // written once, however many steps see it
    EXPECT_EQ(count("Changing from Startup to Ready \"Init\""), 1);
    EXPECT_EQ(count("Changing from Ready to PrepareShutdown \"Shutdown Click\""), 1);
    EXPECT_EQ(count("Changing from PrepareShutdown to Shutdown \"PrepareDone\""), 1);
    EXPECT_EQ(count("Closed"), 1);
    for (const std::string& t : texts) EXPECT_EQ(t.find("\"again\""), std::string::npos);
}

TEST_F(TrayFormTest, AHashRequestArrivingBeforeTheFirstStepIsAnsweredAfterIt)
{
    form = std::make_unique<TfrmMain>(Host(3600000));  // the test takes the steps
    ASSERT_TRUE(form->Running());
    ASSERT_TRUE(PumpQtUntil([this] { return Probe().ListeningPort() != 0; }));
    TrayLinkPeer peer;
    RunPeer([&] {
        ASSERT_TRUE(peer.Connect(Probe().ListeningPort()));
        ASSERT_TRUE(peer.SendPlain(TrayLinkPeer::HashRequest(plat::CurrentClock().WallNs())));
    });
    // The server writes its trace of the request once it has handed it over; the form's loop takes it.
    ASSERT_TRUE(PumpQtUntil([this] { return log.Contains("Rx 00:"); }));
    PumpQtFor(300);
    EXPECT_EQ(Probe().State(), tsStartup);
    Probe().Step();  // Startup to Ready, taking the request that waits
    Probe().Step();  // the request handled
    RunPeer([&] {
        ZVuqApiBuf api;
        ZVuqControlBuf hash;
        ASSERT_TRUE(peer.Receive(api, hash));
        EXPECT_EQ(hash.FunctionCode, cmtHashResponse);
    });
}

TEST_F(TrayFormTest, TheIconMovesOnAtEveryTick)
{
    form = std::make_unique<TfrmMain>(Host(3600000));  // the test ticks
    ASSERT_TRUE(form->Running());
    EXPECT_EQ(Probe().IconIndex(), 0);
    for (int expected : {1, 2, 0, 1}) {
        Probe().Tick();
        EXPECT_EQ(Probe().IconIndex(), expected);
    }
}

TEST_F(TrayFormTest, SettingsFromTheServiceAreAnsweredPlain)
{
    StartTray();
    EXPECT_FALSE(P2PEActive.load());
    // A change of the registry value counts from the next SET HOTKEYS on.
    registry.WriteString(kVuqRegistryKey, "P2PEEnabled", "Y");
    RunPeer([&] {
        TrayLinkPeer peer;
        Handshake(peer, port, kKey);
        ZVuqControlBuf logging = TrayLinkPeer::Request(cmtSetLoggingRequest);
        logging.SetLogEnabled(true);
        logging.SetLogLevel(3);
        logging.SetLogDays(7);
        logging.SetLogDirectory(log.Folder());
        logging.SetIPAddress("127.0.0.1");
        ASSERT_TRUE(peer.SendPlain(logging));
        ASSERT_TRUE(peer.SendPlain(TrayLinkPeer::Request(cmtHeartbeatFromService)));
        // The heartbeat has no answer; the others are answered plain, with no reference.
        ZVuqApiBuf api;
        ZVuqControlBuf c;
        ASSERT_TRUE(peer.Receive(api, c));
        EXPECT_EQ(c.FunctionCode, cmtSetLoggingResponse);
        EXPECT_EQ(std::string(api.FunctionCode), "00");
        EXPECT_EQ(std::string(c.RequestorReference), "");
        EXPECT_EQ(AnswersUpToProbe(peer), std::vector<int>{cmtSetHotkeys});
    });
    EXPECT_TRUE(P2PEActive.load());
    EXPECT_TRUE(log.Contains("Heartbeat from Service"));
    P2PEActive = false;
}

TEST_F(TrayFormTest, NoFreePortIsToldAndTheTrayRunsOn)
{
    LoopbackPeer other([](int fd) { LoopbackPeer::ReadToEnd(fd); });
    ASSERT_TRUE(other.Listening());
    XTrayHost host = Host(20);
    host.Ports = {other.Port()};
    form = std::make_unique<TfrmMain>(host);
    ASSERT_TRUE(form->Running());
    ASSERT_TRUE(PumpQtUntil([this] { return !messages.empty(); }));
    EXPECT_EQ(messages[0], "Failure:  No listen ports available.  Tried 8089, 12109, 42312 and 18766");
    EXPECT_TRUE(PumpQtUntil([this] { return Probe().State() == tsReady; }));
}

TEST_F(TrayFormTest, TheHeartbeatLineEveryFiveMinutes)
{
    plat::ScopedFakeClock clock;
    form = std::make_unique<TfrmMain>(Host(3600000));  // the test takes the steps
    ASSERT_TRUE(form->Running());
    const auto heartbeats = [this] {
        int n = 0;
        for (const std::string& line : log.Lines())
            if (line.rfind("Heartbeat ", 0) == 0 && line.substr(line.find('\t') + 1) == "Heartbeat") ++n;
        return n;
    };
    Probe().Step();
    clock->AdvanceMs(299000);
    Probe().Step();
    EXPECT_EQ(heartbeats(), 0);
    clock->AdvanceMs(2000);
    Probe().Step();
    Probe().Step();
    EXPECT_EQ(heartbeats(), 1);
    clock->AdvanceMs(301000);
    Probe().Step();
    EXPECT_EQ(heartbeats(), 2);
    form.reset();  // before the clock it runs on goes
}

}  // namespace
