// The update client thread against the update-server emulator over real loopback sockets, on the fake
// clock: the request it sends, a session with nothing to fetch, a signed update stored under coded names and
// handed over, and the refusals (a traversal name, a wrong CRC, a foreign signature, a file forged to the
// listed size and CRC, a set without Release.sig, a session past its bounds) that delete what came and hand
// over an alert instead.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/BuildManager.h"
#include "core/TextHelpers.h"
#include "core/_VuqControlBuf.h"
#include "platform/AtomicFile.h"
#include "platform/Files.h"
#include "service/links/UpdateThread.h"
#include "support/GatewayLink.h"
#include "support/LogCapture.h"
#include "support/CrcForge.h"
#include "support/RsaTestKeys.h"
#include "support/TempDir.h"
#include "tools/ManifestSigner.h"
#include "tools/update/UpdateServer.h"

namespace {

const char* const kMac = "00-1A-2B-3C-4D-5E";

XUpdateServerOptions ServeFolder(const std::string& folder)
{
    XUpdateServerOptions o;
    o.Folder = folder;
    return o;
}

class UpdateThreadTest : public ::testing::Test {
public:
    void SetUp() override
    {
        log.FlushAll();
        TempDir::WriteFile(program / "Vuq.exe", "old service build");
        ::chmod((program / "Vuq.exe").c_str(), 0755);
        std::string why;
        ASSERT_TRUE(server.Start(why)) << why;
        StartThread();
    }
    void TearDown() override { StopThread(); }
    void StartThread()
    {
        XUpdateSettings settings;
        settings.ProgramFolder = program.Path() + "/";
        settings.Keys = {key.EDecimal, key.NDecimal, releaseKey.Public};
        settings.MaxFiles = maxFiles;
        settings.MaxBytes = maxBytes;
        settings.FreeMargin = freeMargin;
        results = std::make_unique<RecordRecorder>();
        thread = std::make_unique<ZUpdateThread>(
            "Update", [this](const ZVuqApiBuf& r) { results->Add(r); }, settings);
        thread->Resume();
        ASSERT_TRUE(thread->WaitForStartup());
    }
    void StopThread()
    {
        if (!thread) return;
        thread->Terminate();
        thread->WaitFor();
        thread.reset();
    }
    // The release: a new Vuq.exe (and the files named, already in the release folder), its signed Manifest
    // and its Release.sig.
    void Release(const XRsaTestKey& signer, std::vector<std::string> more = {})
    {
        TempDir::WriteFile(release / "Vuq.exe", "new service build");
        // Another time than the installed file's (2013-03-15 14:05:00 UTC; the tests run with TZ=UTC).
        const timespec times[2] = {{1363356300, 0}, {1363356300, 0}};
        ::utimensat(AT_FDCWD, (release / "Vuq.exe").c_str(), times, 0);
        std::string error;
        more.insert(more.begin(), "Vuq.exe");
        ASSERT_TRUE(SignRelease(release.Path(), {signer.EDecimal, signer.NDecimal, signer.DDecimal}, releaseKey, more,
                                2, error))
            << error;
    }
    void Queue()
    {
        ZVuqApiBuf request = MakeGatewayRequest("0B", "127.0.0.1", server.Port(), 1);
        ZVuqControlBuf control = ControlOf(request);
        control.SetMACAddress(kMac);
        request.SetControlText(URLEncode(control.SaveToText()));
        queuedAt = server.Requests().size();
        thread->QueueRequest(request);
    }
    // Runs the fake clock until done holds.
    bool Until(const std::function<bool()>& done, std::int64_t maxMs = 60000, std::int64_t stepMs = 500)
    {
        return AdvanceUntil(*clock, done, maxMs, stepMs);
    }
    bool Exists(const std::string& name) { return ::access((program / name).c_str(), F_OK) == 0; }
    // The first result of the queued request.
    ZVuqApiBuf Result() { return ResultOf(queuedAt + 1, 1); }
    // The count-th result, of the session that makes the server's requests this many. The fake clock runs
    // only until that session has reached the server: it needs no fake time after that, and a clock run on
    // while a slow session works would run out its deadlines, so its result is waited for in real time.
    ZVuqApiBuf ResultOf(std::size_t requests, std::size_t count, std::int64_t maxMs = 60000, std::int64_t stepMs = 500)
    {
        EXPECT_TRUE(
            Until([&] { return results->Count() >= count || server.Requests().size() >= requests; }, maxMs, stepMs));
        EXPECT_TRUE(results->WaitCount(count, 60000));
        return results->Count() >= count ? results->Records()[count - 1] : ZVuqApiBuf();
    }

    plat::ScopedFakeClock clock;
    LogCapture log{2};
    TempDir program, release;
    const XRsaTestKey& key = TestRsaKey(512, 7);
    const XReleaseKey releaseKey = NewReleaseKey();
    std::uint32_t maxFiles = 0;
    std::uint64_t maxBytes = 0, freeMargin = 1024 * 1024;
    XUpdateServer server{ServeFolder(release.Path())};
    std::unique_ptr<RecordRecorder> results;
    std::unique_ptr<ZUpdateThread> thread;
    std::size_t queuedAt = 0;  // the server's requests when the last request was queued
};

TEST_F(UpdateThreadTest, NoSessionRunsBeforeARequestAndTheFirstOneSendsTheFolderList)
{
    AdvanceBy(*clock, 30000);
    EXPECT_TRUE(server.Requests().empty());
    Queue();
    ASSERT_TRUE(Until([&] { return log.Contains("SessionComplete"); }));
    ASSERT_EQ(server.Requests().size(), 1u);
    const XUpdateRequestSeen seen = server.Requests()[0];
    EXPECT_EQ(seen.Id, kMac);
    ASSERT_EQ(seen.Lines.size(), 1u);
    XUpdateFileEntry entry;
    ParseDirectoryLine(entry, seen.Lines[0]);
    EXPECT_EQ(entry.Name, "Vuq.exe");
    EXPECT_EQ(entry.Size, 17);
    const std::string body = "<ID>" + std::string(kMac) + "</ID>" + seen.Lines[0] + "\r\n";
    EXPECT_EQ(seen.Raw, "<LENGTH>" + std::to_string(body.size()) + "</LENGTH>" + body);
    // Nothing to fetch: no callback, and the socket is closed by the client.
    EXPECT_TRUE(log.Contains("SessionComplete - no updates needed"));
    EXPECT_EQ(results->Count(), 0u);
}

TEST_F(UpdateThreadTest, ASignedUpdateIsStoredUnderCodedNamesAndHandedOverOnce)
{
    Release(key);
    Queue();
    const ZVuqApiBuf result = Result();
    EXPECT_EQ(result.FunctionCode.str(), "0B");
    const std::string folder = program.Path() + "/";
    EXPECT_EQ(result.ControlText(),
              folder + "Manifest_$.tz_\r\n" + folder + "Release_g.si_\r\n" + folder + "Vuq_e.ex_\r\n");
    EXPECT_EQ(TempDir::ReadFile(program / "Vuq_e.ex_"), "new service build");
    EXPECT_EQ(TempDir::ReadFile(program / "Vuq.exe"), "old service build");  // the installed file is untouched
    // The stored file has the time stamp its line gave and the mode of the file it will replace.
    struct stat stored, served;
    ASSERT_EQ(::stat((program / "Vuq_e.ex_").c_str(), &stored), 0);
    ASSERT_EQ(::stat((release / "Vuq.exe").c_str(), &served), 0);
    EXPECT_EQ(stored.st_mtime, served.st_mtime);
    EXPECT_EQ(stored.st_mode & 0777, 0755u);
    EXPECT_TRUE(log.Contains("SessionComplete - updates pending"));

    // No further session runs, even an hour later.
    AdvanceBy(*clock, 3700000, 20000);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(results->Count(), 1u);
}

TEST_F(UpdateThreadTest, ARefusedUpdateIsDeletedAndReportedAsAnAlertAndTriedAgainAnHourLater)
{
    struct Case {
        const char* what;
        std::function<void(UpdateThreadTest&)> arrange;
        const char* reason;
        const char* stored = nullptr;  // a file the session stored before it was ended
    };
    const std::vector<Case> cases = {
        {"foreign signature", [](UpdateThreadTest& t) { t.Release(TestRsaKey(512, 8)); }, "Manifest is refused"},
        {"wrong CRC",
         [](UpdateThreadTest& t) {
             t.Release(t.key);
             TempDir::WriteFile(t.release / "Vuq.exe", "new service buile");
         },
         "does not match"},
        {"unlisted file",
         [](UpdateThreadTest& t) {
             t.Release(t.key);
             t.server.AddFile({"extra.so", "x", ComposeDateTime(EncodeDate(2013, 3, 5), EncodeTime(1, 2, 3, 0))});
         },
         "extra.so is not listed"},
        {"the same size and CRC",
         [](UpdateThreadTest& t) {
             t.Release(t.key);
             const std::string genuine = TempDir::ReadFile(t.release / "Vuq.exe");
             TempDir::WriteFile(t.release / "Vuq.exe",
                                ForgeSameSizeAndCrc("#!/bin/sh\nid\n", genuine.size(), ManifestRegister(genuine)));
         },
         "Update refused: Vuq.exe does not match the size and SHA-256 the update's Release.sig lists"},
        {"no Release.sig",
         [](UpdateThreadTest& t) {
             t.Release(t.key);
             std::remove((t.release / "Release.sig").c_str());
         },
         "Update refused: the update holds no Release.sig"},
        {"more bytes than the bound",
         [](UpdateThreadTest& t) {
             t.Release(t.key);
             // The Manifest's message fits, Release.sig's does not.
             t.maxBytes = TempDir::ReadFile(t.release / "Manifest").size() + 100;
         },
         "Update refused: the update sends more than ", "Manifest Timestamp set"},
        {"more bytes than the bound over bodies of which every two in a row fit",
         [](UpdateThreadTest& t) {
             // After the small Manifest, Release.sig and Vuq.exe, three files of 4000 bytes: any two bodies in
             // a row fit the bound (a body is the file and less than 200 bytes of tags and line), the session
             // does not.
             const std::vector<std::string> names = {"VuqA.so", "VuqB.so", "VuqC.so"};
             for (const std::string& name : names) TempDir::WriteFile(t.release / name, std::string(4000, 'x'));
             t.Release(t.key, names);
             t.maxBytes = 2 * (4000 + 200);
         },
         "Update refused: the update sends more than 8400 bytes", "VuqA.so Timestamp set"},
        {"more files than the bound",
         [](UpdateThreadTest& t) {
             t.Release(t.key);
             t.maxFiles = 2;
         },
         "Update refused: the update sends more than 2 files", "Release.sig Timestamp set"},
        {"less free space than the margin",
         [](UpdateThreadTest& t) {
             t.Release(t.key);
             t.freeMargin = UINT64_MAX / 2;
         },
         "Update refused: the update would leave less than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StopThread();
        server.ClearFiles();
        for (const char* name : {"Vuq.exe", "Manifest", "Release.sig", "VuqA.so", "VuqB.so", "VuqC.so"})
            std::remove((release / name).c_str());
        maxFiles = 0;
        maxBytes = 0;
        freeMargin = 1024 * 1024;
        c.arrange(*this);
        StartThread();
        const std::size_t before = server.Requests().size();
        Queue();
        const ZVuqApiBuf alert = Result();
        EXPECT_EQ(alert.FunctionCode.str(), "C5");
        EXPECT_EQ(alert.AlertCode(), ZUpdateThread::kRefusedAlertCode);
        EXPECT_EQ(alert.AlertCategory(), "UPDATE");
        EXPECT_NE(alert.AlertText().find(c.reason), std::string::npos) << alert.AlertText();
        if (c.stored) {
            EXPECT_TRUE(log.Contains(c.stored));
        }
        EXPECT_FALSE(Exists("Vuq_e.ex_"));
        EXPECT_FALSE(Exists("Manifest_$.tz_"));
        EXPECT_FALSE(Exists("Release_g.si_"));
        for (const char* name : {"extra.so", "VuqA.so", "VuqB.so", "VuqC.so"})
            EXPECT_FALSE(Exists(EncodeUpdateFileName(name))) << name;
        EXPECT_EQ(TempDir::ReadFile(program / "Vuq.exe"), "old service build");
        // The next session an hour later lists the folder as it was, so the server sends the set again and
        // it is refused again.
        const int sent = server.FilesSent();
        const ZVuqApiBuf again = ResultOf(before + 2, 2, 3700000, 20000);
        ASSERT_EQ(server.Requests().size(), before + 2);
        EXPECT_EQ(server.Requests()[before + 1].Lines, server.Requests()[before].Lines);
        EXPECT_GT(server.FilesSent(), sent);
        ASSERT_EQ(results->Count(), 2u);
        EXPECT_EQ(again.AlertText(), alert.AlertText());
    }
}

TEST_F(UpdateThreadTest, ATraversalNameEndsTheSessionWithoutWritingOutsideTheFolder)
{
    for (const char* name : {"../x", "/etc/x", "a\\b"}) {
        SCOPED_TRACE(name);
        StopThread();
        server.ClearFiles();
        Release(key);
        server.AddFile({name, "payload", ComposeDateTime(EncodeDate(2013, 3, 5), EncodeTime(1, 2, 3, 0))});
        StartThread();
        Queue();
        const ZVuqApiBuf alert = Result();
        EXPECT_EQ(alert.FunctionCode.str(), "C5");
        EXPECT_NE(alert.AlertText().find("not a release file name"), std::string::npos) << alert.AlertText();
        // Manifest and Vuq.exe come before the bad name and are deleted again.
        EXPECT_FALSE(Exists("Vuq_e.ex_"));
        EXPECT_FALSE(Exists("Manifest_$.tz_"));
        // Nothing was written where the name points.
        for (const std::string& where : {program.Path() + "/" + name, std::string(name), program.Path() + "/../x"}) {
            std::string got;
            EXPECT_FALSE(plat::ReadWholeFile(where, got, 100) == 0 && got == "payload") << where;
        }
        EXPECT_EQ(plat::ListFolder(program.Path()).size(), 1u);  // Vuq.exe alone
    }
}

TEST_F(UpdateThreadTest, LowerCaseTagsAreTaken)
{
    XServedFile file{"a.txt", "abc", ComposeDateTime(EncodeDate(2013, 3, 5), EncodeTime(1, 2, 3, 0))};
    std::string lower = XUpdateServer::FileBody(file, {});
    lower.replace(0, 6, "<file>");
    lower.replace(lower.find("</FILE>"), 7, "</file>");
    std::string message = XUpdateServer::Message(lower);
    message.replace(0, 8, "<length>");
    server.SetFault(XUpdateServer::XFault::RawFirst, message);
    Queue();
    const ZVuqApiBuf alert = Result();
    EXPECT_TRUE(log.Contains("3 initialized to DirStamp(2013-03-05 01:02:03)"));
    EXPECT_TRUE(log.Contains("3 bytes written.   a.txt Timestamp set to 03/05/13 01:02:03"));
    // The set holds no Manifest: refused, deleted.
    EXPECT_NE(alert.AlertText().find("holds no Manifest"), std::string::npos) << alert.AlertText();
    EXPECT_FALSE(Exists("a_$.txt_"));
}

TEST_F(UpdateThreadTest, AServerThatClosesBeforeItsControlMessageLeavesNothingBehind)
{
    Release(key);
    server.SetFault(XUpdateServer::XFault::NoControl);
    Queue();
    ASSERT_TRUE(Until([&] { return log.Contains("before its control message"); }));
    EXPECT_TRUE(log.Contains("SessionAborted - 0 bytes discarded"));
    EXPECT_FALSE(Exists("Vuq_e.ex_"));
    EXPECT_FALSE(Exists("Manifest_$.tz_"));
    EXPECT_EQ(results->Count(), 0u);  // no alert: nothing was refused
}

}  // namespace
