// Replaying a generated trace of 1M events through the library (factories,
// dispatchers, the cache updater) against merely parsing its lines.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "QRBCommon/QRBLog.h"
#include "qrbreplay/Replayer.h"
#include "qrbreplay/TraceGenerator.h"
#include "qrbreplay/TraceLine.h"

namespace {

const std::vector<std::string>& trace() {
  static const std::vector<std::string> lines = [] {
    QRB::Replay::GeneratorOptions options;
    options.envs = 10000;
    options.hosts = 16;
    options.events = 1000000;
    options.seed = 7;
    std::stringstream text;
    QRB::Replay::generateTrace(options, text);
    std::vector<std::string> result;
    for (std::string line; std::getline(text, line);) result.push_back(std::move(line));
    return result;
  }();
  return lines;
}

void BM_TraceParseOnly(benchmark::State& state) {
  const auto& lines = trace();
  for (auto _ : state) {
    for (const std::string& line : lines) {
      benchmark::DoNotOptimize(QRB::Replay::parseTraceLine(line).kind);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}

void BM_TraceReplay(benchmark::State& state) {
  const auto& lines = trace();
  QRB::setLogSink([](const QRB::LogEntry&) {});
  for (auto _ : state) {
    std::ostringstream out;
    QRB::Replay::Replayer replayer(out, QRB::Replay::ReplayOptions{false, false});
    std::string reason;
    std::size_t number = 0;
    for (const std::string& line : lines) {
      if (replayer.replayLine(line, ++number, reason) == QRB::Replay::Replayer::kRefused) {
        state.SkipWithError(reason.c_str());
        break;
      }
    }
  }
  QRB::setLogSink({});
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}

BENCHMARK(BM_TraceParseOnly)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceReplay)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
