// The tray client thread "TClient" over real loopback sockets: TRAY CONNECT answered by the thread itself
// (success, refused port, a listener of another program, of another account or traced, the operator taken
// from the seat or the named accounts), frames in both directions, the Disconnect record once per lost
// link, a second TRAY CONNECT replacing the link, and the end of the thread.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/_VuqClasses.h"
#include "platform/ProcessSpawner.h"
#include "platform/TcpTable.h"
#include "service/links/TrayClientThread.h"
#include "support/ControllerHarness.h"
#include "support/LogCapture.h"
#include "support/LoopbackPeer.h"
#include "support/OwnProcesses.h"
#include "support/Pump.h"
#include "support/SkipOrFail.h"
#include "support/TempDir.h"

namespace {

std::string SelfProgram() { return std::filesystem::read_symlink("/proc/self/exe"); }

const std::string kChild = std::string(VUQ_TEST_HELPER_DIR) + "/platform_child";

// A listener of the helper program, as the given account or as ours, that tells each connection it takes.
class ChildListener {
public:
    explicit ChildListener(std::uint16_t port, std::optional<uid_t> account = std::nullopt)
    {
        std::vector<std::string> argv = {kChild, "listen", std::to_string(port)};
        if (account) argv.insert(argv.begin(), {kChild, "as", std::to_string(*account)});
        plat::SpawnOptions options;
        options.outputPath = dir_ / "out";
        child_ = plat::PosixSpawner().Spawn(argv, options);
        ready_ = child_.Ok() && WaitUntil([&] { return Output().find("listening\n") != std::string::npos; });
    }
    ~ChildListener()
    {
        if (child_.pid <= 0) return;
        ::kill(child_.pid, SIGKILL);
        int status = 0;
        ::waitpid(child_.pid, &status, 0);
    }
    bool Ready() const { return ready_; }
    pid_t Pid() const { return child_.pid; }
    std::string Output() const
    {
        return std::filesystem::exists(dir_ / "out") ? TempDir::ReadFile(dir_ / "out") : std::string();
    }
    // Connects to it from this test and waits until it has taken that connection: the connections it took
    // before are then all written out. The peer ports of all it has taken, ours last.
    std::vector<std::string> AcceptedAfterOurs(std::uint16_t port) const
    {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in local{};
        socklen_t size = sizeof local;
        std::vector<std::string> accepted;
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
            const std::string ours = "accepted " + std::to_string(ntohs(local.sin_port)) + "\n";
            WaitUntil([&] { return Output().find(ours) != std::string::npos; });
            const std::string out = Output();
            for (std::size_t at = out.find("accepted "); at != std::string::npos; at = out.find("accepted ", at + 1))
                accepted.push_back(out.substr(at + 9, out.find('\n', at) - at - 9));
        }
        ::close(s);
        return accepted;
    }

private:
    TempDir dir_;
    plat::SpawnResult child_;
    bool ready_ = false;
};

ZVuqApiBuf TrayConnect(std::uint16_t port, const std::string& reference)
{
    ZVuqControlBuf control = ZVuqControlBuf::New(cmtTrayConnect);
    control.SetTrayAddress("127.0.0.1");
    control.SetTrayPort(port);
    ZVuqApiBuf record = MakeApiRecord("00", reference);
    record.SetControlText(URLEncode(control.SaveToText()));
    return record;
}

ZVuqApiBuf Heartbeat()
{
    const ZVuqControlBuf control = ZVuqControlBuf::New(cmtHeartbeatFromService);
    ZVuqApiBuf record = MakeApiRecord("00", "Vuq-00000009");
    record.SetControlText(URLEncode(control.SaveToText()));
    return record;
}

// A tray side driven by the test: it keeps each accepted connection open until the test closes it, and
// collects what arrives on it.
class ManualPeer {
public:
    ManualPeer() : peer_([this](int fd) { Serve(fd); }) {}
    ~ManualPeer() { Close(); }
    std::uint16_t Port() const { return peer_.Port(); }
    int Connections() const { return peer_.Connections(); }
    std::string Bytes()
    {
        std::lock_guard g(lock_);
        return bytes_;
    }
    // Whether the connection being served has been closed by the other end.
    bool SawEnd() { return ends_.load() > 0; }
    int Ends() { return ends_.load(); }
    bool Send(const std::string& bytes)
    {
        const int fd = fd_.load();
        return fd >= 0 && LoopbackPeer::WriteAll(fd, bytes);
    }
    // Ends the connection being served from this side.
    void Close()
    {
        close_ = true;
        WaitUntil([&] { return fd_.load() < 0; }, 5000);
        close_ = false;
    }

private:
    void Serve(int fd)
    {
        fd_ = fd;
        while (!close_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                ++ends_;
                break;
            }
            std::lock_guard g(lock_);
            bytes_.append(buffer, static_cast<std::size_t>(n));
        }
        fd_ = -1;
    }

    std::mutex lock_;
    std::string bytes_;
    std::atomic<int> fd_{-1};
    std::atomic<bool> close_{false};
    std::atomic<int> ends_{0};
    LoopbackPeer peer_;  // last: its thread stops first
};

class TrayClient : public ::testing::Test {
protected:
    void SetUp() override { Begin({SelfProgram(), {static_cast<std::uint32_t>(::getuid())}, seat / "seat0"}); }
    // A new thread linking only to the tray given.
    void Begin(const XTrayPeer& tray)
    {
        if (thread) TearDown();
        thread = std::make_unique<ZTrayClientThread>(
            "TClient",
            [this](const ZVuqApiBuf& r) {
                std::lock_guard g(lock);
                messages.push_back(r);
            },
            [this](const ZVuqApiBuf& r) {
                std::lock_guard g(lock);
                statuses.push_back(r);
            },
            tray);
        thread->Resume();
        ASSERT_TRUE(thread->WaitForStartup());
    }
    void TearDown() override
    {
        thread->Terminate();
        thread->WaitFor();
    }
    std::size_t MessageCount()
    {
        std::lock_guard g(lock);
        return messages.size();
    }
    std::size_t StatusCount()
    {
        std::lock_guard g(lock);
        return statuses.size();
    }
    ZVuqApiBuf Message(std::size_t i)
    {
        std::lock_guard g(lock);
        return messages.at(i);
    }
    // Queues a TRAY CONNECT and waits for its answer.
    ZVuqApiBuf Connect(std::uint16_t port, const std::string& reference)
    {
        const std::size_t before = MessageCount();
        thread->QueueRequest(TrayConnect(port, reference));
        EXPECT_TRUE(WaitUntil([&] { return MessageCount() > before; }));
        return MessageCount() > before ? Message(before) : ZVuqApiBuf();
    }
    int Count(const std::string& fragment)
    {
        int n = 0;
        for (const std::string& t : log.Texts())
            if (t.find(fragment) != std::string::npos) ++n;
        return n;
    }
    static void ExpectConnectAnswer(const ZVuqApiBuf& answer, const std::string& reference)
    {
        EXPECT_EQ(answer.ApiSignature, "$");
        EXPECT_EQ(answer.FunctionCode, "00");
        EXPECT_EQ(answer.RequestorReference, reference);
        // No address, no port.
        EXPECT_EQ(URLDecode(answer.ControlText()), ZVuqControlBuf::New(cmtTrayConnect).SaveToText());
    }

    TempDir seat;  // where the seat's file is, when a test writes one
    LogCapture log{3};
    std::mutex lock;
    std::vector<ZVuqApiBuf> messages, statuses;
    std::unique_ptr<ZTrayClientThread> thread;
};

TEST_F(TrayClient, APortWhereNothingListensIsAnsweredWithTheErrorAtOnce)
{
    const std::uint16_t port = FreeLoopbackPort();
    const ZVuqApiBuf answer = Connect(port, "Vuq-00000001");
    ExpectConnectAnswer(answer, "Vuq-00000001");
    EXPECT_EQ(answer.ErrorIndicator, "Y");
    EXPECT_EQ(answer.ErrorCode, 9077);
    EXPECT_EQ(answer.ErrorSubCode, 0);
    EXPECT_EQ(answer.ShortError(), "ERROR");
    const std::string reason = "connect() failed to 127.0.0.1 " + std::to_string(port) + "  ";
    EXPECT_EQ(answer.LongError().rfind(reason, 0), 0u) << answer.LongError();
    EXPECT_FALSE(thread->IsConnected());
    EXPECT_EQ(StatusCount(), 0u);  // no link had been made
    EXPECT_TRUE(log.Contains(reason));
}

// A record queued before the thread has taken it waits in the outbox (the controller's heartbeat leaves it
// there); once the thread has taken it, none waits.
TEST_F(TrayClient, ARecordWaitsUntilTheThreadTakesIt)
{
    std::atomic<int> answers{0};
    ZTrayClientThread waiting(
        "TClient", [&](const ZVuqApiBuf&) { ++answers; }, [](const ZVuqApiBuf&) {},
        {SelfProgram(), {static_cast<std::uint32_t>(::getuid())}, seat / "seat0"});
    EXPECT_FALSE(waiting.RecordWaiting());
    waiting.QueueRequest(TrayConnect(FreeLoopbackPort(), "Vuq-00000001"));
    EXPECT_TRUE(waiting.RecordWaiting());
    waiting.Resume();
    ASSERT_TRUE(waiting.WaitForStartup());
    EXPECT_TRUE(WaitUntil([&] { return answers.load() == 1; }));
    EXPECT_FALSE(waiting.RecordWaiting());
    waiting.Terminate();
    waiting.WaitFor();
}

TEST_F(TrayClient, AListenerOfAnotherProgramIsRefusedLikeAClosedPort)
{
    OwnProcesses children;
    const std::uint16_t port = FreeLoopbackPort();
    const std::string child = std::string(VUQ_TEST_HELPER_DIR) + "/platform_child";
    plat::SpawnOptions options;
    options.hidden = true;
    const plat::SpawnResult other = plat::PosixSpawner().Spawn({child, "listen", std::to_string(port)}, options);
    ASSERT_TRUE(other.Ok()) << other.message;
    ASSERT_TRUE(WaitUntil([&] {
        for (const plat::TcpTableEntry& e : plat::ReadTcpTable())
            if (e.state == plat::kTcpListen && e.local.port == port) return true;
        return false;
    }));
    const ZVuqApiBuf answer = Connect(port, "Vuq-00000002");
    ::kill(other.pid, SIGKILL);
    int status = 0;
    ::waitpid(other.pid, &status, 0);
    EXPECT_EQ(answer.ErrorCode, 9077);
    const std::string reason = "Refused the peer at 127.0.0.1 " + std::to_string(port) +
                               ": the listener on 127.0.0.1:" + std::to_string(port) + " is held by process " +
                               std::to_string(other.pid) + " " + child + ", not by " + SelfProgram();
    EXPECT_EQ(answer.LongError(), reason);
    EXPECT_FALSE(thread->IsConnected());
    EXPECT_EQ(StatusCount(), 0u);
}

// The attack: another account runs the installed tray program before the operator's tray starts.
TEST_F(TrayClient, TheTrayProgramOfAnotherAccountIsRefusedAndNeverConnectedTo)
{
    if (::geteuid() != 0) VUQ_SKIP_OR_FAIL("needs root's rights to run a program as a second account");
    Begin({kChild, {static_cast<std::uint32_t>(::getuid())}, seat / "seat0"});
    const std::uint16_t port = FreeLoopbackPort();
    ChildListener other(port, 65534);
    ASSERT_TRUE(other.Ready()) << other.Output();
    const ZVuqApiBuf answer = Connect(port, "Vuq-00000009");
    EXPECT_EQ(answer.ErrorCode, 9077);
    const std::string p = std::to_string(port);
    EXPECT_EQ(answer.LongError(), "Refused the peer at 127.0.0.1 " + p + ": the listener on 127.0.0.1:" + p +
                                      " belongs to account 65534, not to an allowed one");
    EXPECT_EQ(other.AcceptedAfterOurs(port).size(), 1u) << other.Output();  // ours alone
    EXPECT_FALSE(thread->IsConnected());
    EXPECT_EQ(StatusCount(), 0u);
}

TEST_F(TrayClient, ATracedTrayIsRefusedAndNeverConnectedTo)
{
    Begin({kChild, {static_cast<std::uint32_t>(::getuid())}, seat / "seat0"});
    const std::uint16_t port = FreeLoopbackPort();
    ChildListener traced(port);
    ASSERT_TRUE(traced.Ready()) << traced.Output();
    // Untraced it is the tray.
    ASSERT_EQ(Connect(port, "Vuq-00000010").ErrorIndicator, "N");
    EXPECT_EQ(traced.AcceptedAfterOurs(port).size(), 2u) << traced.Output();
    if (::ptrace(PTRACE_SEIZE, traced.Pid(), nullptr, nullptr) != 0)
        VUQ_SKIP_OR_FAIL(std::string("cannot trace a child here: ") + std::strerror(errno));
    const ZVuqApiBuf answer = Connect(port, "Vuq-00000011");
    EXPECT_EQ(answer.ErrorCode, 9077);
    EXPECT_EQ(answer.LongError(), "Refused the peer at 127.0.0.1 " + std::to_string(port) +
                                      ": the listener on 127.0.0.1:" + std::to_string(port) + " is held by process " +
                                      std::to_string(traced.Pid()) + " " + kChild + ", which is being traced");
    EXPECT_EQ(traced.AcceptedAfterOurs(port).size(), 3u) << traced.Output();  // ours alone since
    EXPECT_FALSE(thread->IsConnected());
}

// Who the display's operator is: the seat's active user, else the accounts named.
TEST_F(TrayClient, TheOperatorIsTheSeatsActiveUserElseTheAccountsNamed)
{
    const std::uint32_t self = ::getuid(), other = self == 65534 ? 65533 : 65534;
    const std::string mine = std::to_string(self);
    const struct {
        const char* what;
        std::optional<std::string> seat;  // the seat file's text; none: no file
        std::vector<std::uint32_t> accounts;
        const char* refusal;  // nullptr: linked
    } cases[] = {
        {"no seat, this account named", std::nullopt, {self}, nullptr},
        {"no seat, this account among others", std::nullopt, {other, self}, nullptr},
        {"no seat, another account named", std::nullopt, {other}, "belongs to account "},
        {"no seat, no account named",
         std::nullopt,
         {},
         "(the display has no operator: no active session on the seat, no TrayAccounts)"},
        {"this account active on the seat", "IS_SEAT0=1\nACTIVE=c1\nACTIVE_UID=" + mine + "\n", {}, nullptr},
        {"another account active on the seat, this one named",
         "IS_SEAT0=1\nACTIVE=c2\nACTIVE_UID=" + std::to_string(other) + "\n",
         {self},
         "belongs to account "},
        {"nobody active on the seat, this account named", "IS_SEAT0=1\nSESSIONS=\n", {self}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(seat / "seat0");
        if (c.seat) TempDir::WriteFile(seat / "seat0", *c.seat);
        Begin({SelfProgram(), c.accounts, seat / "seat0"});
        ManualPeer tray;
        const ZVuqApiBuf answer = Connect(tray.Port(), "Vuq-00000012");
        if (!c.refusal) {
            EXPECT_EQ(answer.ErrorIndicator, "N") << answer.LongError();
            EXPECT_TRUE(WaitUntil([&] { return tray.Connections() == 1; }));
            continue;
        }
        EXPECT_EQ(answer.ErrorCode, 9077);
        EXPECT_NE(answer.LongError().find(c.refusal), std::string::npos) << answer.LongError();
        EXPECT_EQ(tray.Connections(), 0);
    }
}

TEST_F(TrayClient, ConnectsAnswersLocallyAndCarriesFramesBothWays)
{
    ManualPeer tray;
    const ZVuqApiBuf answer = Connect(tray.Port(), "Vuq-00000003");
    ExpectConnectAnswer(answer, "Vuq-00000003");
    EXPECT_EQ(answer.ErrorIndicator, "N");
    EXPECT_TRUE(thread->IsConnected());
    EXPECT_TRUE(log.Contains("Connected to Vuq Tray App at 127.0.0.1 " + std::to_string(tray.Port())));

    // The TRAY CONNECT itself never reaches the tray; an ordinary record goes out as one frame.
    const std::int64_t before = thread->LastSendTime();
    const ZVuqApiBuf heartbeat = Heartbeat();
    thread->QueueRequest(heartbeat);
    const std::string frame = "\x02" + heartbeat.SaveToText() + "\x03\xBE";
    EXPECT_TRUE(WaitUntil([&] { return tray.Bytes().size() >= frame.size(); }));
    EXPECT_EQ(tray.Bytes(), frame);
    EXPECT_TRUE(WaitUntil([&] { return thread->LastSendTime() > before; }));  // set once the send returned

    // A frame from the tray in three reads reaches the callback once, when its trailer is in.
    ZVuqApiBuf reply = MakeApiRecord("00", "");
    reply.SetControlText("4%2B");
    const std::string wire = "\x02" + reply.SaveToText() + "\x03\xAE";
    const std::size_t messagesBefore = MessageCount();
    for (const std::string& piece :
         {wire.substr(0, 5), wire.substr(5, wire.size() - 6), wire.substr(wire.size() - 1)}) {
        ASSERT_TRUE(tray.Send(piece));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (piece.size() != 1) {
            EXPECT_EQ(MessageCount(), messagesBefore);
        }
    }
    EXPECT_TRUE(WaitUntil([&] { return MessageCount() == messagesBefore + 1; }));
    EXPECT_EQ(Message(messagesBefore).SaveToText(), reply.SaveToText());
    EXPECT_EQ(StatusCount(), 0u);
}

TEST_F(TrayClient, ALostLinkIsReportedOnceAndSendsAfterItFail)
{
    ManualPeer tray;
    ASSERT_EQ(Connect(tray.Port(), "Vuq-00000004").ErrorIndicator, "N");
    tray.Close();
    ASSERT_TRUE(WaitUntil([&] { return StatusCount() == 1; }));
    EXPECT_FALSE(thread->IsConnected());
    const ZVuqApiBuf disconnect = ZVuqApiBuf::New("00", "Disconnect", "");
    {
        std::lock_guard g(lock);
        EXPECT_EQ(statuses[0].SaveToText(), disconnect.SaveToText());
    }
    // Records sent over the lost link fail with their line; the loss was told already.
    for (int i = 1; i <= 2; ++i) {
        const std::int64_t before = thread->LastSendTime();
        thread->QueueRequest(Heartbeat());
        EXPECT_TRUE(WaitUntil([&] { return Count("send() failed Socket(-1) ") == i; })) << i;
        EXPECT_TRUE(WaitUntil([&] { return thread->LastSendTime() > before; }));
    }
    EXPECT_EQ(StatusCount(), 1u);
    // A new link that is lost again is told again.
    ASSERT_EQ(Connect(tray.Port(), "Vuq-00000005").ErrorIndicator, "N");
    tray.Close();
    EXPECT_TRUE(WaitUntil([&] { return StatusCount() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(StatusCount(), 2u);
}

TEST_F(TrayClient, ARecordSentBeforeAnyLinkFailsAndIsToldOnce)
{
    const std::int64_t before = thread->LastSendTime();
    thread->QueueRequest(Heartbeat());
    EXPECT_TRUE(WaitUntil([&] { return StatusCount() == 1; }));
    EXPECT_TRUE(log.Contains("send() failed Socket(-1) "));
    EXPECT_TRUE(WaitUntil([&] { return thread->LastSendTime() > before; }));
    EXPECT_EQ(MessageCount(), 0u);
}

TEST_F(TrayClient, ASecondTrayConnectClosesTheFirstLinkAndAnswersForTheNewOne)
{
    ManualPeer first, second;
    ASSERT_EQ(Connect(first.Port(), "Vuq-00000006").ErrorIndicator, "N");
    const ZVuqApiBuf answer = Connect(second.Port(), "Vuq-00000007");
    EXPECT_EQ(answer.ErrorIndicator, "N");
    EXPECT_EQ(answer.RequestorReference, "Vuq-00000007");
    EXPECT_TRUE(WaitUntil([&] { return first.SawEnd(); }));
    EXPECT_TRUE(thread->IsConnected());
    EXPECT_EQ(StatusCount(), 0u);
    // What follows goes to the second tray.
    thread->QueueRequest(Heartbeat());
    EXPECT_TRUE(WaitUntil([&] { return !second.Bytes().empty(); }));
    EXPECT_TRUE(first.Bytes().empty());
}

TEST_F(TrayClient, EndingTheThreadClosesTheLink)
{
    ManualPeer tray;
    ASSERT_EQ(Connect(tray.Port(), "Vuq-00000008").ErrorIndicator, "N");
    thread->Terminate();
    thread->WaitFor();
    EXPECT_TRUE(thread->Ended());
    EXPECT_TRUE(WaitUntil([&] { return tray.SawEnd(); }));
    EXPECT_FALSE(thread->IsConnected());
}

}  // namespace
