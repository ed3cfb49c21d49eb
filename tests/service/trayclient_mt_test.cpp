// The tray client thread "TClient" over real loopback sockets: TRAY CONNECT answered by the thread itself
// (success, refused port, a listener of another program), frames in both directions, the Disconnect record
// once per lost link, a second TRAY CONNECT replacing the link, and the end of the thread.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/_VuqClasses.h"
#include "platform/ProcessSpawner.h"
#include "platform/TcpTable.h"
#include "service/TrayClientThread.h"
#include "support/ControllerHarness.h"
#include "support/LogCapture.h"
#include "support/LoopbackPeer.h"
#include "support/OwnProcesses.h"
#include "support/Pump.h"

namespace {

std::string SelfProgram() { return std::filesystem::read_symlink("/proc/self/exe"); }

ZVuqApiBuf TrayConnect(std::uint16_t port, const std::string& reference)
{
    ZVuqControlBuf control;
    control.ApiSignature = "4";
    control.ApiFormat = "0";
    control.FunctionCode = cmtTrayConnect;
    control.SetTrayAddress("127.0.0.1");
    control.SetTrayPort(port);
    ZVuqApiBuf record = MakeApiRecord("00", reference);
    record.SetControlText(URLEncode(control.SaveToText()));
    return record;
}

ZVuqApiBuf Heartbeat()
{
    ZVuqControlBuf control;
    control.ApiSignature = "4";
    control.ApiFormat = "0";
    control.FunctionCode = cmtHeartbeatFromService;
    ZVuqApiBuf record = MakeApiRecord("00", "Vuq-00000009");
    record.SetControlText(URLEncode(control.SaveToText()));
    return record;
}

// A tray side driven by the test: it keeps each accepted connection open until the test closes it, and
// collects what arrives on it.
class ManualPeer {
public:
    ManualPeer()
        : peer_([this](int fd) { Serve(fd); })
    {
    }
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
    void SetUp() override
    {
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
            SelfProgram());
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
        thread->QueueRecord(TrayConnect(port, reference));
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
        ZVuqControlBuf fresh;
        fresh.ApiSignature = "4";
        fresh.ApiFormat = "0";
        fresh.FunctionCode = cmtTrayConnect;
        EXPECT_EQ(URLDecode(answer.ControlText()), fresh.SaveToText());  // no address, no port
    }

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
    EXPECT_FALSE(thread->Connected());
    EXPECT_EQ(StatusCount(), 0u);  // no link had been made
    EXPECT_TRUE(log.Contains(reason));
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
    const std::string reason = "Refused the peer at 127.0.0.1 " + std::to_string(port) + ": the listener on 127.0.0.1:" +
                               std::to_string(port) + " is held by process " + std::to_string(other.pid) + " " +
                               child + ", not by " + SelfProgram();
    EXPECT_EQ(answer.LongError(), reason);
    EXPECT_FALSE(thread->Connected());
    EXPECT_EQ(StatusCount(), 0u);
}

TEST_F(TrayClient, ConnectsAnswersLocallyAndCarriesFramesBothWays)
{
    ManualPeer tray;
    const ZVuqApiBuf answer = Connect(tray.Port(), "Vuq-00000003");
    ExpectConnectAnswer(answer, "Vuq-00000003");
    EXPECT_EQ(answer.ErrorIndicator, "N");
    EXPECT_TRUE(thread->Connected());
    EXPECT_TRUE(log.Contains("Connected to Vuq Tray App at 127.0.0.1 " + std::to_string(tray.Port())));

    // The TRAY CONNECT itself never reaches the tray; an ordinary record goes out as one frame.
    const std::int64_t before = thread->LastSendTime();
    const ZVuqApiBuf heartbeat = Heartbeat();
    thread->QueueRecord(heartbeat);
    const std::string frame = "\x02" + heartbeat.SaveToText() + "\x03\xBE";
    EXPECT_TRUE(WaitUntil([&] { return tray.Bytes().size() >= frame.size(); }));
    EXPECT_EQ(tray.Bytes(), frame);
    EXPECT_TRUE(WaitUntil([&] { return thread->LastSendTime() > before; }));  // set once the send returned

    // A frame from the tray in three reads reaches the callback once, when its trailer is in.
    ZVuqApiBuf reply = MakeApiRecord("00", "");
    reply.SetControlText("4%2B");
    const std::string wire = "\x02" + reply.SaveToText() + "\x03\xAE";
    const std::size_t messagesBefore = MessageCount();
    for (const std::string& piece : {wire.substr(0, 5), wire.substr(5, wire.size() - 6), wire.substr(wire.size() - 1)}) {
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
    EXPECT_FALSE(thread->Connected());
    ZVuqApiBuf disconnect;
    disconnect.ApiSignature = "$";
    disconnect.ApiFormat = "0";
    disconnect.FunctionCode = "00";
    disconnect.RequestorReference = "Disconnect";
    {
        std::lock_guard g(lock);
        EXPECT_EQ(statuses[0].SaveToText(), disconnect.SaveToText());
    }
    // Records sent over the lost link fail with their line; the loss was told already.
    for (int i = 1; i <= 2; ++i) {
        const std::int64_t before = thread->LastSendTime();
        thread->QueueRecord(Heartbeat());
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
    thread->QueueRecord(Heartbeat());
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
    EXPECT_TRUE(thread->Connected());
    EXPECT_EQ(StatusCount(), 0u);
    // What follows goes to the second tray.
    thread->QueueRecord(Heartbeat());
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
    EXPECT_FALSE(thread->Connected());
}

}  // namespace
