// Reading the message text form: the time to read one element of 10^3 to
// 10^5 value ids or children (it must grow linearly: items per second stay
// level and the fitted complexity is O(N)), and the memory a tree read costs
// per byte of its text.
//
// Memory, two counters per shape, each per byte of text:
//   heap_per_byte  heap in use for the tree once read (malloc's own count,
//                  mallinfo2, so allocator overhead included); this is what a
//                  trace line costs while it replays, on top of its text;
//   peak_per_byte  the process's peak resident memory while reading, after
//                  releasing free heap and resetting the peak (Linux
//                  /proc/self/clear_refs and VmHWM); it adds the reader's
//                  transient buffers to the tree.
// Measured (x86-64, glibc 2.36): an empty child ("[1,{}]," 7 bytes of text)
// is the densest case, 11.4 bytes of heap per byte of text with a peak of
// 12.6; integer values 2.8 (peak 6.1, the value list growing and then cut to
// size); text values 2.7 (4.4); the messages of generated trace lines 3.4
// (3.4). So the factor is at most about 13.
//
// The same messages in a trace line read by QRBTraceLineParser
// (BM_TraceLineMemory): the densest, 11.4 of heap as above with a peak of
// 17.6, the one-pass parser's buffers (the line's structure, about 5 bytes
// per byte) on top of the tree; refused at its end, so that both readers read
// all of it, a peak of 17.6 and nothing kept; generated trace messages 3.1
// (5.5). Each run on its own: after other rows the heap counts a little more.
// So a line at the replay tool's 64 MiB limit costs at most about 1.2 GB
// while it is read, besides itself.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "BenchMemory.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBTrace/QRBMessageText.h"
#include "QRBTrace/QRBTraceLine.h"
#include "qrbreplay/generate/TraceGenerator.h"

namespace {

// An element with n distinct value ids, in an order that is neither
// ascending nor descending.
std::string valuesText(std::size_t n) {
  std::string text = "{\"values\":[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ',';
    text += '[' + std::to_string((i * 7919) % n + 1) + ',' + std::to_string(i) + ']';
  }
  return text + "]}";
}

std::string textValuesText(std::size_t n) {
  std::string text = "{\"values\":[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ',';
    text += '[' + std::to_string(i + 1) + ",\"e0000000-0000-4000-8000-000000000001\"]";
  }
  return text + "]}";
}

// n empty children, all with id 1: the most elements per byte of text.
std::string childrenText(std::size_t n) {
  std::string text = "{\"children\":[";
  for (std::size_t i = 0; i < n; ++i) text += i > 0 ? ",[1,{}]" : "[1,{}]";
  return text + "]}";
}

// The message of a generated configuration event, repeated as children.
std::string traceMessagesText(std::size_t n) {
  QRB::Replay::GeneratorOptions options;
  options.envs = 1;
  options.hosts = 1;
  options.events = 0;
  std::stringstream trace;
  QRB::Replay::generateTrace(options, trace);
  std::string line;
  std::getline(trace, line);
  const std::string message = line.substr(line.find("\"message\":") + 10, std::string::npos);
  const std::string element = message.substr(0, message.size() - 1);
  std::string text = "{\"children\":[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ',';
    text += "[1," + element + "]";
  }
  return text + "]}";
}

void parseOrSkip(benchmark::State& state, const std::string& text, QRB::QRBMessageTree& tree) {
  QRB::QRBMessageTextError error;
  if (!QRB::parseMessageText(text, tree, &error)) state.SkipWithError(error.toString().c_str());
}

void BM_MessageTextRead(benchmark::State& state, std::string (*make)(std::size_t)) {
  const std::string text = make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    QRB::QRBMessageTree tree;
    parseOrSkip(state, text, tree);
    benchmark::DoNotOptimize(tree.root().values().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}

using QRBBench::heapInUse;
using QRBBench::resetResidentPeak;
using QRBBench::residentNow;
using QRBBench::residentPeak;

// Runs `read(measure)` once per iteration; `read` calls measure() while what it
// read is alive. The counters are per byte of `bytes`.
template <class Read>
void memoryPerByte(benchmark::State& state, std::size_t bytes, Read read) {
  double heap = 0;
  double peak = 0;
  for (auto _ : state) {
    const bool peakKnown = resetResidentPeak();
    const std::size_t residentBefore = residentNow();
    const std::size_t before = heapInUse();
    read([&] {
      heap = static_cast<double>(heapInUse() - before) / static_cast<double>(bytes);
      if (peakKnown) {
        peak = static_cast<double>(residentPeak() - residentBefore) / static_cast<double>(bytes);
      }
    });
  }
  state.counters["heap_per_byte"] = heap;
  state.counters["peak_per_byte"] = peak;
  state.counters["text_bytes"] = static_cast<double>(bytes);
}

void BM_MessageTextMemory(benchmark::State& state, std::string (*make)(std::size_t)) {
  const std::string text = make(static_cast<std::size_t>(state.range(0)));
  memoryPerByte(state, text.size(), [&](auto measure) {
    QRB::QRBMessageTree tree;
    parseOrSkip(state, text, tree);
    measure();
  });
}

// The same per byte of a trace line that carries the message, read by a
// QRBTraceLineParser: accepted (the one-pass reader's tree, and its parser's
// buffers), or refused by a member after the message, so that both readers
// read all of it, one after the other.
void BM_TraceLineMemory(benchmark::State& state, std::string (*make)(std::size_t), bool refused) {
  const std::string line =
      "{\"type\":\"agent:alert\",\"message\":" + make(static_cast<std::size_t>(state.range(0))) +
      (refused ? ",\"x\":1}" : "}");
  memoryPerByte(state, line.size(), [&](auto measure) {
    QRB::QRBTraceLineParser parser;
    QRB::QRBTraceLine record;
    parser.parse(line, record);
    if ((record.kind == QRB::QRBTraceLine::kRecord) == refused) {
      state.SkipWithError("the line was not read as expected");
    }
    measure();
  });
}

BENCHMARK_CAPTURE(BM_MessageTextRead, values, valuesText)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MessageTextRead, children, childrenText)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(BM_MessageTextMemory, empty_children, childrenText)
    ->Arg(2000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MessageTextMemory, int_values, valuesText)
    ->Arg(2000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MessageTextMemory, text_values, textValuesText)
    ->Arg(500000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MessageTextMemory, trace_messages, traceMessagesText)
    ->Arg(50000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_TraceLineMemory, empty_children, childrenText, false)
    ->Arg(2000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TraceLineMemory, empty_children_refused, childrenText, true)
    ->Arg(2000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TraceLineMemory, trace_messages, traceMessagesText, false)
    ->Arg(50000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
