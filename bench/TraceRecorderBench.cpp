// An environment status event delivered through a logged dispatcher to one
// typed receiver (Floor, the plain delivery), and the same with a trace
// recorder attached to the generic side: into its ring only (Ring), and into
// a file that rotates at 64 MiB besides (File). The recorder's cost per event
// is the difference to Floor. Recording/Floor and Recording/File are the
// same on 1, 2, 4 and 8 threads at once, delivering through one dispatcher
// into one recorder; the table gives their total throughput against one
// thread (x1T), and each event is timed: event_ns is the median time of one
// delivery on its thread (the mean of the threads' medians). And the heap a
// recorder holds after 10^2 to 10^5 events, which the ring bounds.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "BenchCompare.h"
#include "QRBLibCore.h"
#include "QRBTrace/QRBTraceRecorder.h"

namespace {

QRB::QRBEID eid(const char* text) {
  QRB::QRBEID id;
  QRB::QRBEID::fromString(text, id);
  return id;
}

// Each thread's own event, as threads deliver events of their own: one that
// they shared would have them meet at its counts.
const QRB::QRBEvent& statusEvent() {
  thread_local const QRB::QRBEvent event(boost::make_shared<QRB::QRBEnvStatusEvent>(
      eid("e0000000-0000-4000-8000-000000000001"), eid("aaaaaaaa-0000-4000-8000-00000000000a"),
      QRB::QRBEnvStatus(QRB::QRBEnvStatus::StatusRunning, 0), QRB::QRBEnvStatus()));
  return event;
}

// The dispatcher of every run, with its one typed receiver.
QRB::QRBLoggedEventDispatcher<QRB::QRBEnvStatusEvent>& dispatcher() {
  static QRB::QRBLoggedEventDispatcher<QRB::QRBEnvStatusEvent> statusEvents;
  static const int subscribed = statusEvents.typedSide().subscribe(
      QRB::makeReceiver<QRB::QRBEnvStatusEvent>(
          [](const QRB::QRBEnvStatusEvent& e) { benchmark::DoNotOptimize(&e); }),
      0);
  (void)subscribed;
  return statusEvents;
}

// A directory of its own for the trace files, removed at exit.
struct TraceDirectory {
  TraceDirectory() {
    char pattern[] = "/tmp/qrb-recorder-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path = made != nullptr ? made : "/tmp";
  }
  ~TraceDirectory() {
    std::error_code ignored;
    if (path != "/tmp") std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

const std::string& traceDirectory() {
  static const TraceDirectory directory;
  return directory.path;
}

void deliver(benchmark::State& state) {
  auto& statusEvents = dispatcher();
  const QRB::QRBEvent& event = statusEvent();
  for (auto _ : state) statusEvents.handleEvent(event);
  state.SetItemsProcessed(state.iterations());
}

void BM_StatusEvent_Floor(benchmark::State& state) { deliver(state); }

// deliver(), each event timed on its thread, in buckets of 10 ns up to 100 us.
void deliverTimed(benchmark::State& state) {
  constexpr std::int64_t kBucketNs = 10;
  std::vector<std::uint64_t> histogram(10000);
  auto& statusEvents = dispatcher();
  const QRB::QRBEvent& event = statusEvent();
  auto last = std::chrono::steady_clock::now();
  for (auto _ : state) {
    statusEvents.handleEvent(event);
    const auto now = std::chrono::steady_clock::now();
    const std::int64_t bucket =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count() / kBucketNs;
    last = now;
    ++histogram[static_cast<std::size_t>(
        std::min<std::int64_t>(bucket, static_cast<std::int64_t>(histogram.size()) - 1))];
  }
  state.SetItemsProcessed(state.iterations());
  std::uint64_t seen = 0;
  std::size_t median = 0;
  while (median < histogram.size() &&
         (seen += histogram[median]) * 2 < static_cast<std::uint64_t>(state.iterations())) {
    ++median;
  }
  state.counters["event_ns"] = benchmark::Counter(
      static_cast<double>(median * kBucketNs + kBucketNs / 2), benchmark::Counter::kAvgThreads);
}

void BM_Recording_Floor(benchmark::State& state) { deliverTimed(state); }

QRB::QRBTraceRecorderOptions recorderOptions(bool toFile) {
  QRB::QRBTraceRecorderOptions options;
  if (toFile) options.path = traceDirectory() + "/agent.jsonl";
  options.maxFileBytes = 64 << 20;
  options.keepFiles = 1;
  options.ringLines = 10000;
  options.host = eid("aaaaaaaa-0000-4000-8000-00000000000a");
  return options;
}

void recorded(benchmark::State& state, bool toFile, void (*run)(benchmark::State&)) {
  // One recorder for all the threads of a run, made by the first before the
  // others start their loops (benchmark lines them up there).
  static QRB::QRBTraceRecorder* recorder = nullptr;
  static QRB::QRBSubscription subscription;
  if (state.thread_index() == 0) {
    recorder = new QRB::QRBTraceRecorder(recorderOptions(toFile));
    subscription = recorder->attach(dispatcher().genericSide());
  }
  run(state);
  if (state.thread_index() == 0) {
    subscription.reset();
    const QRB::QRBTraceRecorderStats stats = recorder->stats();
    if (stats.lost != 0 || stats.skipped != 0) state.SkipWithError("events were not recorded");
    delete recorder;
  }
}

void BM_StatusEvent_Ring(benchmark::State& state) { recorded(state, false, deliver); }
void BM_StatusEvent_File(benchmark::State& state) { recorded(state, true, deliver); }
void BM_Recording_File(benchmark::State& state) { recorded(state, true, deliverTimed); }

// The heap a recorder holds after N events (malloc's own count, mallinfo2,
// so allocator overhead included), with a ring of 1000 lines and a file: it
// grows with the ring until the ring is full and stays level after, whatever N.
void BM_RecorderHeap(benchmark::State& state) {
  const auto events = static_cast<std::size_t>(state.range(0));
  double held = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    QRB::QRBTraceRecorderOptions options = recorderOptions(true);
    options.ringLines = 1000;
    QRB::QRBTraceRecorder recorder(options);
    QRB::QRBSubscription subscription = recorder.attach(dispatcher().genericSide());
    for (std::size_t i = 0; i < events; ++i) dispatcher().handleEvent(statusEvent());
    held = static_cast<double>(mallinfo2().uordblks - before);
  }
  state.counters["heap_bytes"] = held;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events));
}

}  // namespace

BENCHMARK(BM_RecorderHeap)
    ->Name("BM_RecorderHeap")
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Iterations(1);
BENCHMARK(BM_StatusEvent_Floor)->Name("BM_StatusEvent/Floor")->Apply(QRBBench::compared);
BENCHMARK(BM_StatusEvent_Ring)->Name("BM_StatusEvent/Ring")->Apply(QRBBench::compared);
BENCHMARK(BM_StatusEvent_File)->Name("BM_StatusEvent/File")->Apply(QRBBench::compared);
BENCHMARK(BM_Recording_Floor)
    ->Name("BM_Recording/Floor")
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime()
    ->Apply(QRBBench::compared);
BENCHMARK(BM_Recording_File)
    ->Name("BM_Recording/File")
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime()
    ->Apply(QRBBench::compared);
