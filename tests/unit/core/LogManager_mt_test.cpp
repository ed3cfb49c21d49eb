#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "core/Base64.h"
#include "core/BigIntRsa.h"
#include "core/Format.h"
#include "core/_VuqConsole.h"
#include "support/LogCapture.h"
#include "support/RsaTestKeys.h"
#include "support/TempDir.h"

namespace {

// Parses "w<thread>-<n>" from the text of a line; false for the log's own lines.
bool ParseWriterLine(const std::string& line, int& thread, int& n)
{
    std::size_t tab = line.find('\t');
    return tab != std::string::npos && std::sscanf(line.c_str() + tab + 1, "w%d-%d", &thread, &n) == 2;
}

std::vector<std::string> Lines(const std::string& text, const char* end)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t e; (e = text.find(end, at)) != std::string::npos; at = e + std::strlen(end))
        lines.push_back(text.substr(at, e - at));
    return lines;
}

}  // namespace

TEST(LogThreads, WritersFlusherAndConfigureLoseNothing)
{
    constexpr int kWriters = 6, kLines = 1500;
    LogCapture capture;
    std::atomic<bool> done{false};
    std::thread flusher([&] {
        while (!done) FlushLog();
    });
    std::thread configurer([&] {
        while (!done) {
            ConfigureLog(true, capture.Folder(), 3, 3650, "");
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t)
        writers.emplace_back([t] {
            for (int n = 0; n < kLines; ++n) WriteLog(Format("Writer%d", t), Format("w%d-%d", t, n), llInfo);
        });
    for (std::thread& w : writers) w.join();
    done = true;
    flusher.join();
    configurer.join();

    // Every line once, and each writer's lines in the order written.
    std::vector<int> next(kWriters, 0);
    int thread, n;
    for (const std::string& line : capture.Lines()) {
        if (!ParseWriterLine(line, thread, n)) continue;
        ASSERT_EQ(n, next[thread]) << line;
        ++next[thread];
    }
    for (int t = 0; t < kWriters; ++t) EXPECT_EQ(next[t], kLines) << t;
}

TEST(LogThreads, StartAndStopWhileThreadsWrite)
{
    constexpr int kWriters = 4, kCycles = 20;
    TempDir folder;
    std::atomic<bool> done{false};
    std::atomic<int> written[kWriters] = {};
    std::string late;
    {
        StderrCapture err;
        std::vector<std::thread> writers;
        for (int t = 0; t < kWriters; ++t)
            writers.emplace_back([&, t] {
                for (int n = 0; !done; ++n) {
                    WriteLog("Reader", Format("w%d-%d", t, n), llInfo);
                    written[t] = n + 1;
                    std::this_thread::yield();
                }
            });
        for (int i = 0; i < kCycles; ++i) {
            StartLog("Vuq", "SV", false);
            SetLogRoot(folder.Path());
            ConfigureLog(true, folder.Path(), 3, 3650, "");
            FlushLog();
            std::this_thread::yield();
            StopLog();
            std::this_thread::yield();
        }
        done = true;
        for (std::thread& w : writers) w.join();
        late = err.Text();
    }

    // Each line reached the day file or, outside StartLog..StopLog, standard error: none is lost or doubled.
    std::map<std::pair<int, int>, int> seen;
    int thread, n;
    std::string file;
    for (const auto& e : std::filesystem::directory_iterator(folder.Path())) file += TempDir::ReadFile(e.path());
    for (const std::string& line : Lines(file, "\r\n"))
        if (ParseWriterLine(line, thread, n)) ++seen[{thread, n}];
    for (const std::string& line : Lines(late, "\n"))
        if (ParseWriterLine(line, thread, n)) ++seen[{thread, n}];
    for (int t = 0; t < kWriters; ++t)
        for (int i = 0; i < written[t]; ++i) ASSERT_EQ((seen[{t, i}]), 1) << "w" << t << "-" << i;
}

TEST(LogThreads, SensitiveLinesWhileTheKeyChanges)
{
    constexpr int kWriters = 3, kLines = 60;
    const XRsaTestKey* keys[2] = {&TestRsaKey(256, 3), &TestRsaKey(256, 4)};
    auto keyText = [](const XRsaTestKey& k) {
        return Base64Encode(BinaryTextToBytes(BigToBinaryText(k.E))) + "," +
               Base64Encode(BinaryTextToBytes(BigToBinaryText(k.N)));
    };
    const std::string texts[3] = {keyText(*keys[0]), keyText(*keys[1]), ""};
    LogCapture capture(4, texts[0]);
    std::atomic<bool> done{false};
    std::thread configurer([&] {
        for (int i = 0; !done; ++i) ConfigureLog(true, capture.Folder(), 4, 3650, texts[i % 3]);
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t)
        writers.emplace_back([t] {
            for (int n = 0; n < kLines; ++n) WriteLog("Main", Format("w%d-%d", t, n), llSensitive);
        });
    for (std::thread& w : writers) w.join();
    done = true;
    configurer.join();

    // Each line is under one whole key (decrypting to its text) or not shown.
    int lines = 0;
    for (const std::string& line : capture.Texts()) {
        if (line.rfind("@@ETEXT=", 0) != 0) continue;
        ++lines;
        if (line.find("bytes (not shown)") != std::string::npos) continue;
        std::string cipher = Base64Decode(line.substr(8));
        bool matched = false;
        for (const XRsaTestKey* k : keys) {
            std::string plain;
            RsaDecryptBytes(cipher, k->D, k->N, ZBigInt(), ZBigInt(), ZBigInt(), ZBigInt(), plain);
            int thread, n;
            matched = matched || std::sscanf(plain.c_str(), "w%d-%d", &thread, &n) == 2;
        }
        EXPECT_TRUE(matched) << line;
    }
    EXPECT_EQ(lines, kWriters * kLines);
}
