// The per-line cost of WriteLog against spdlog's file loggers, both writing lines of the same shape to a
// file in a temporary folder. The suite's side includes its flush (250 lines every 250 lines written), so
// the file writing is counted; spdlog's basic logger writes each line through a buffered file, its async
// logger hands the line to a worker thread.
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchFolder.h"
#include "BenchRatio.h"
#include "core/Format.h"
#include "core/_VuqConsole.h"

namespace {

// The same fields as the suite's line: name in 10 columns, thread, day, date and time, TAB, text.
const char* const kPattern = "%-10!n %t %a %m/%d %H:%M:%S\t%v";

void BM_WriteLog_Vuq(benchmark::State& state)
{
    BenchFolder folder;
    StartLog("Bench", "BN", false);
    SetLogRoot(folder.Path());
    ConfigureLog(true, folder.Path(), 3, 3650, "");
    FlushLog();
    int n = 0;
    for (auto _ : state) {
        WriteLog("Gateway", Format("Added %d Bytes to RxStream for a total of %d bytes", n, n * 2), llInfo);
        if (++n % 250 == 0) FlushLog();
    }
    StopLog();
}
BENCHMARK(BM_WriteLog_Vuq);

// Writes the benchmark's lines through a spdlog logger, then flushes and forgets it.
void RunReference(benchmark::State& state, const std::shared_ptr<spdlog::logger>& logger)
{
    logger->set_pattern(kPattern);
    int n = 0;
    for (auto _ : state) {
        logger->info("Added {} Bytes to RxStream for a total of {} bytes", n, n * 2);
        ++n;
    }
    logger->flush();
    spdlog::drop_all();
}

void BM_WriteLog_RefBasic(benchmark::State& state)
{
    BenchFolder folder;
    RunReference(state, spdlog::basic_logger_mt("Gateway", folder.Path() + "/basic.log"));
}
BENCHMARK(BM_WriteLog_RefBasic);

void BM_WriteLog_RefAsync(benchmark::State& state)
{
    BenchFolder folder;
    spdlog::init_thread_pool(8192, 1);
    RunReference(state, spdlog::basic_logger_mt<spdlog::async_factory>("Gateway", folder.Path() + "/async.log"));
    spdlog::shutdown();
}
BENCHMARK(BM_WriteLog_RefAsync);

}  // namespace

VUQ_BENCH_MAIN();
