// Cost of one log entry: dropped by a discarding sink (process-wide, or the
// thread's own), which formats nothing, and delivered to a sink that keeps
// nothing (process-wide under the logging mutex, or the thread's own
// without it). The entry is one of the cache updater's, three EIDs and two
// numbers.
#include <benchmark/benchmark.h>

#include <string>

#include "QRBCommon/QRBLog.h"

namespace {

const char* const kEid = "e0000000-0000-4000-8000-000000000001";

void logOne(int i) {
  QRB_LOG_AS("QRB::QRBEnvCacheUpdater::handleEvent", QRB::kLogInfo, "QRBLibCore",
             "Updating status of env %s (cur parent %s, event from %s, new status is %d, "
             "transition %d)",
             kEid, kEid, kEid, i & 3, 0);
}

void keepNothing(const QRB::LogEntry& entry) { benchmark::DoNotOptimize(entry.text.data()); }

void runLog(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) logOne(++i);
  state.SetItemsProcessed(state.iterations());
}

void BM_LogDiscardedProcessWide(benchmark::State& state) {
  const QRB::LogSink before = QRB::setLogSink(QRB::QRBLogDiscard());
  runLog(state);
  QRB::setLogSink(before);
}

void BM_LogDiscardedByTheThread(benchmark::State& state) {
  const QRB::ScopedThreadLogSink quiet{QRB::QRBLogDiscard()};
  runLog(state);
}

void BM_LogToProcessWideSink(benchmark::State& state) {
  const QRB::LogSink before = QRB::setLogSink(keepNothing);
  runLog(state);
  QRB::setLogSink(before);
}

void BM_LogToTheThreadsSink(benchmark::State& state) {
  const QRB::ScopedThreadLogSink own{keepNothing};
  runLog(state);
}

BENCHMARK(BM_LogDiscardedProcessWide);
BENCHMARK(BM_LogDiscardedByTheThread);
BENCHMARK(BM_LogToProcessWideSink);
BENCHMARK(BM_LogToTheThreadsSink);
// Four threads at once: each thread's own sink takes no shared lock.
BENCHMARK(BM_LogToProcessWideSink)->Threads(4)->UseRealTime();
BENCHMARK(BM_LogToTheThreadsSink)->Threads(4)->UseRealTime();

}  // namespace
