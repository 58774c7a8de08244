// Cost of a log site: filtered out by the mask, and delivered with the toolkit's format.
#include "Logger.h"

#include <benchmark/benchmark.h>

namespace {

// Measures a trace call whose severity is disabled and a debug call delivered to a sink that
// discards the line. Both change the one shared logger and undo their mask or sink change after
// the loop.
class NullSink : public zyk::CLogSink {
public:
    void write(int, const char* line) override { benchmark::DoNotOptimize(line); }
};

void BM_LogFilteredOut(benchmark::State& state) {
    zyk::CLogger* logger = zyk::CLogger::Instance();
    logger->disableSeverities(zyk::LOG_TRACE);
    for (auto _ : state)
        ZYK_LOG_TRACE("entry %s %d", "device", 42);
    logger->enableSeverities(zyk::LOG_TRACE);
}
BENCHMARK(BM_LogFilteredOut);

void BM_LogToSink(benchmark::State& state) {
    zyk::CLogger* logger = zyk::CLogger::Instance();
    NullSink sink;
    logger->addSink("null", &sink);
    // Arg(0) selects the shorter format, Arg(1) the one with the ZYKSDK prefix.
    logger->setFormat(state.range(0) != 0 ? "[ZYKSDK] [%t][%T]: %M" : "[%p:%t] | %M");
    for (auto _ : state)
        ZYK_LOG_DEBUG("read %u sectors at %u", 64u, 1024u);
    // The sink lives on this stack frame, so the logger must let go of it before the function
    // returns.
    logger->removeSink("null");
}
BENCHMARK(BM_LogToSink)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
