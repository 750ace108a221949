// Reading and replaying a trace file, against the floor of reading it: side
// by side in one run, on the same generated file of 10^3 to 10^7 lines, read
// line by line from the file each time.
//
//   TraceLines/Floor    one simdjson On-Demand pass over each line, visiting
//                       every value (every text unescaped, every number
//                       parsed), into nothing: what reading the JSON costs at
//                       the least (TraceFloor.h);
//   TraceLines/Parse    QRBTraceReader and QRBTraceLineParser: each line to its
//                       record (type, time, host, message tree), no cache;
//   TraceLines/Read     the same, and the record built by its parser factory;
//   TraceLines/Replay   the replay tool's loop: QRBTraceReader and
//                       Replayer::replayLine, the factories, the logged
//                       dispatchers, the cache updater and its journal, quiet.
// The table (qrb_bench_table) shows each one's time per line and its ratio to
// the floor. Items per second stay level and the fitted complexity is O(N)
// when the cost is linear in the trace; the counters heap_MiB (heap in use
// once the trace has been read, the replayer still alive) and peak_MiB (the
// process's peak resident memory during the run, after releasing free heap)
// stay level when memory is flat in the trace's length.
//
// And one line whose element holds 10^3 to 10^5 value ids and as many
// children, replayed: the time per byte must stay level too. And a text line
// whose library text repeats the empty EID 10^3 to 6.4 * 10^5 times (an audit
// record's user text can): the time per copy must stay level. And the
// generator with 10 and 10^5 hosts: the time per line must not grow with the
// hosts.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "BenchMemory.h"
#include "TraceFloor.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBFunctionalityCore/QRBParserFactory.h"
#include "QRBLibCore/QRBDerivedParserFactoryT.h"
#include "QRBTrace/QRBTraceLine.h"
#include "QRBTrace/QRBTraceReader.h"
#include "qrbreplay/replay/AlertFactories.h"
#include "qrbreplay/replay/Replayer.h"
#include "qrbreplay/generate/TraceGenerator.h"

namespace {

// The generated trace of about `lines` lines, written once next to the
// benchmark binary and removed when it ends: 1,000 environments on 16 hosts,
// then events.
class TraceFiles {
 public:
  ~TraceFiles() {
    for (const auto& file : files) std::remove(file.second.c_str());
  }

  const std::string& path(std::size_t lines) {
    std::string& path = files[lines];
    if (!path.empty()) return path;
    path = directory() + "/qrb-bench-trace-" + std::to_string(lines) + "-" +
           std::to_string(::getpid()) + ".jsonl";
    QRB::Replay::GeneratorOptions options;
    options.envs = lines >= 10000 ? 1000 : lines / 10;
    options.hosts = 16;
    const std::size_t startup = 2 * (options.envs + options.hosts);
    options.events = lines > startup ? lines - startup : 0;
    options.seed = 7;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    QRB::Replay::generateTrace(options, out);
    return path;
  }

 private:
  static std::string directory() {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return ".";
    const std::string exe(self, static_cast<std::size_t>(length));
    return exe.substr(0, exe.find_last_of('/'));
  }

  std::map<std::size_t, std::string> files;
};

TraceFiles traceFiles;

// What the memory counters measure from. end() takes the heap in use at the
// end of an iteration, while what it built is still alive.
struct MemoryMark {
  MemoryMark() {
    QRBBench::resetResidentPeak();
    heap = QRBBench::heapInUse();
  }
  void end() { heapAtEnd = QRBBench::heapInUse(); }
  void report(benchmark::State& state) const {
    const double mebibyte = 1024.0 * 1024.0;
    state.counters["heap_MiB"] =
        static_cast<double>(heapAtEnd > heap ? heapAtEnd - heap : 0) / mebibyte;
    state.counters["peak_MiB"] = static_cast<double>(QRBBench::residentPeak()) / mebibyte;
  }
  std::size_t heap;
  std::size_t heapAtEnd = 0;
};

void finish(benchmark::State& state, std::size_t lines) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines));
  state.SetComplexityN(static_cast<std::int64_t>(lines));
}

void BM_TraceFloor(benchmark::State& state) {
  const std::size_t lines = static_cast<std::size_t>(state.range(0));
  const std::string& path = traceFiles.path(lines);
  MemoryMark mark;
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    QRBBench::TraceFloor floor;
    for (std::string line; std::getline(in, line);) {
      if (!floor.read(line)) {
        state.SkipWithError("the floor refused a line");
        return;
      }
    }
    benchmark::DoNotOptimize(floor.total());
    mark.end();
  }
  finish(state, lines);
  mark.report(state);
}

// What the Parse, Read and Replay rows do with each line of the file, read
// by a QRBTraceReader as the tool reads it: take(line, number, why) is false,
// with `why` set, when the line is refused.
struct ParseLines {
  QRB::QRBTraceLineParser parser;
  QRB::QRBTraceLine record;

  bool take(const std::string& line, std::size_t, std::string& why) {
    parser.parse(line, record);
    why = record.reason;
    return record.kind == QRB::QRBTraceLine::kRecord;
  }
};

struct ReadLines : ParseLines {
  using Factory = QRB::QRBDerivedParserFactory<QRB::QRBEventData, QRB::QRBEventData>;

  ReadLines() { QRB::Replay::registerAlertFactories(); }
  bool take(const std::string& line, std::size_t number, std::string& why) {
    if (!ParseLines::take(line, number, why)) return false;
    Factory* factory = Factory::factoryInternalData()->findByKey(record.type);
    QRB::QRBEventData* event = nullptr;
    if (factory == nullptr || factory->read(record.message, event) != 0 || event == nullptr) {
      why = "the record's factory refused the line";
      return false;
    }
    std::unique_ptr<QRB::QRBEventData> owned(event);
    benchmark::DoNotOptimize(owned.get());
    return true;
  }
};

struct ReplayLines {
  std::ostringstream out;
  QRB::Replay::Replayer replayer{out, QRB::Replay::ReplayOptions{false, false}};

  bool take(const std::string& line, std::size_t number, std::string& why) {
    return replayer.replayLine(line, number, why) != QRB::Replay::Replayer::kRefused;
  }
};

template <class Lines>
void BM_TraceFile(benchmark::State& state) {
  const std::size_t lines = static_cast<std::size_t>(state.range(0));
  const std::string& path = traceFiles.path(lines);
  MemoryMark mark;
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    QRB::QRBTraceReader reader(in);
    Lines take;
    std::string why;
    for (std::string line; reader.next(line) == QRB::QRBTraceReader::kLine;) {
      if (!take.take(line, reader.lineNumber(), why)) {
        state.SkipWithError(why.c_str());
        return;
      }
    }
    mark.end();
  }
  finish(state, lines);
  mark.report(state);
}

// An alert whose element also carries n value ids and n empty children that
// its reader does not read: the whole line is still parsed and checked.
std::string largeAlertLine(std::size_t n) {
  std::string values = "[2300,2]";
  std::string children = "[1866,{\"values\":[[1,\"e0000000-0000-4000-8000-000000000001\"]]}]";
  for (std::size_t i = 0; i < n; ++i) {
    values += ",[" + std::to_string(3000 + (i * 7919) % n) + "," + std::to_string(i) + "]";
    children += ",[7,{}]";
  }
  return "{\"type\":\"agent:alert\",\"message\":{\"values\":[" + values + "],\"children\":[" +
         children + "]}}";
}

void BM_ReplayLargeElement(benchmark::State& state) {
  const std::string line = largeAlertLine(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::ostringstream out;
    QRB::Replay::Replayer replayer(out, QRB::Replay::ReplayOptions{false, false});
    std::string reason;
    if (replayer.replayLine(line, 1, reason) == QRB::Replay::Replayer::kRefused) {
      state.SkipWithError(reason.c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
  state.SetComplexityN(state.range(0));
}

void BM_TextLineOfEmptyEids(benchmark::State& state) {
  std::string text;
  for (std::int64_t i = 0; i < state.range(0); ++i) text += "00000000-0000-0000-0000-000000000000 ";
  for (auto _ : state) benchmark::DoNotOptimize(QRB::Replay::textForLine(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

// Takes everything, keeps nothing.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void BM_GenerateTrace(benchmark::State& state) {
  QRB::Replay::GeneratorOptions options;
  options.envs = 1000;
  options.hosts = static_cast<std::size_t>(state.range(0));
  options.events = 100000;
  NullBuffer buffer;
  std::ostream out(&buffer);
  for (auto _ : state) benchmark::DoNotOptimize(QRB::Replay::generateTrace(options, out));
  state.SetItemsProcessed(
      state.iterations() *
      static_cast<std::int64_t>(2 * (options.envs + options.hosts) + options.events));
}

// Up to 10^6 lines, medians of three interleaved runs; 10^7 lines once each
// (about 2.9 GB of trace, half a minute per row).
void traceSizes(benchmark::internal::Benchmark* run) {
  run->RangeMultiplier(10)->Range(1000, 1000000)->Repetitions(3)->Unit(benchmark::kMillisecond);
}
void hugeTrace(benchmark::internal::Benchmark* run) {
  run->Arg(10000000)->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_TraceFloor)->Name("TraceLines/Floor")->Apply(traceSizes);
BENCHMARK_TEMPLATE(BM_TraceFile, ParseLines)->Name("TraceLines/Parse")->Apply(traceSizes);
BENCHMARK_TEMPLATE(BM_TraceFile, ReadLines)->Name("TraceLines/Read")->Apply(traceSizes);
BENCHMARK_TEMPLATE(BM_TraceFile, ReplayLines)->Name("TraceLines/Replay")->Apply(traceSizes);
BENCHMARK(BM_TraceFloor)->Name("TraceLines/Floor")->Apply(hugeTrace);
BENCHMARK_TEMPLATE(BM_TraceFile, ParseLines)->Name("TraceLines/Parse")->Apply(hugeTrace);
BENCHMARK_TEMPLATE(BM_TraceFile, ReadLines)->Name("TraceLines/Read")->Apply(hugeTrace);
BENCHMARK_TEMPLATE(BM_TraceFile, ReplayLines)->Name("TraceLines/Replay")->Apply(hugeTrace);
BENCHMARK(BM_ReplayLargeElement)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateTrace)->Arg(10)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextLineOfEmptyEids)
    ->RangeMultiplier(4)
    ->Range(1000, 640000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
