// Replaying generated traces through the library (factories, dispatchers, the
// cache updater) against merely parsing their lines, from 10^3 to 10^6 lines:
// the time per line must stay level (items per second; the fitted complexity
// is O(N)). And one line whose element holds 10^3 to 10^5 value ids and as
// many children, replayed: the time per byte must stay level too. And a text
// line whose library text repeats the empty EID 10^3 to 6.4 * 10^5 times (an
// audit record's user text can): the time per copy must stay level. And the
// generator with 10 and 10^5 hosts: the time per line must not grow with
// the hosts.
#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "QRBCommon/QRBLog.h"
#include "QRBTrace/QRBTraceLine.h"
#include "qrbreplay/Replayer.h"
#include "qrbreplay/TraceGenerator.h"

namespace {

// A trace of about `lines` lines: 1,000 environments on 16 hosts, then events.
const std::vector<std::string>& trace(std::size_t lines) {
  static std::map<std::size_t, std::vector<std::string>> traces;
  std::vector<std::string>& result = traces[lines];
  if (!result.empty()) return result;
  QRB::Replay::GeneratorOptions options;
  options.envs = lines >= 10000 ? 1000 : lines / 10;
  options.hosts = 16;
  const std::size_t startup = 2 * (options.envs + options.hosts);
  options.events = lines > startup ? lines - startup : 0;
  options.seed = 7;
  std::stringstream text;
  QRB::Replay::generateTrace(options, text);
  for (std::string line; std::getline(text, line);) result.push_back(std::move(line));
  return result;
}

void replayAll(benchmark::State& state, const std::vector<std::string>& lines) {
  std::ostringstream out;
  QRB::Replay::Replayer replayer(out, QRB::Replay::ReplayOptions{false, false});
  std::string reason;
  std::size_t number = 0;
  for (const std::string& line : lines) {
    if (replayer.replayLine(line, ++number, reason) == QRB::Replay::Replayer::kRefused) {
      state.SkipWithError(reason.c_str());
      return;
    }
  }
}

void BM_TraceParseOnly(benchmark::State& state) {
  const auto& lines = trace(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (const std::string& line : lines) {
      benchmark::DoNotOptimize(QRB::parseTraceLine(line).kind);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
  state.SetComplexityN(static_cast<std::int64_t>(lines.size()));
}

void BM_TraceReplay(benchmark::State& state) {
  const auto& lines = trace(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) replayAll(state, lines);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
  state.SetComplexityN(static_cast<std::int64_t>(lines.size()));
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
  const std::vector<std::string> lines = {largeAlertLine(static_cast<std::size_t>(state.range(0)))};
  for (auto _ : state) replayAll(state, lines);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(lines[0].size()));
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
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(2 * (options.envs + options.hosts) +
                                                    options.events));
}

BENCHMARK(BM_TraceParseOnly)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceReplay)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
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
