// The viewer page (tools/qrbreplay/viewer): writing it, and its first paint
// in a real browser, for made-up replays of 10^5 and 10^6 events over 1,000
// environments (SyntheticPage.h), each event an item of its own.
//
//   ViewerPage/Write/N       ViewerPage::write into memory: the time per
//                            event and the page's size (bytes), which stays
//                            under 16 MB however many events;
//   ViewerPage/FirstPaint/N  the page written to a file and opened in
//                            headless Chromium (tests/viewer/first_paint.py):
//                            the time from the start of the navigation until
//                            the first frame with the lanes is on the screen,
//                            the median of three loads, aimed at 3 s at most
//                            for 10^6 events; counters parsed_ms and drawn_ms
//                            give the times when the data had been read and
//                            when the frame had been built. Skipped, saying
//                            why, where there is no browser.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "qrbreplay/viewer/SyntheticPage.h"
#include "qrbreplay/viewer/ViewerPage.h"

namespace {

using namespace QRB::Replay;

PageData replayOf(std::size_t events) {
  SyntheticPageOptions options;
  options.events = events;
  options.lanes = 1000;
  options.hosts = 16;
  return syntheticPage(options);
}

void Write(benchmark::State& state) {
  const PageData data = replayOf(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream out;
    bytes = ViewerPage().write(data, out).bytes;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(Write)->Name("ViewerPage/Write")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void FirstPaint(benchmark::State& state) {
  const std::string page = "viewer-first-paint.html";
  {
    std::ofstream file(page, std::ios::binary);
    ViewerPage().write(replayOf(static_cast<std::size_t>(state.range(0))), file);
  }
  const std::string command = "/usr/bin/python3 " QRB_SOURCE_DIR "/tests/viewer/first_paint.py " +
                              page + " 3";
  for (auto _ : state) {
    std::string output;
    FILE* run = popen(command.c_str(), "r");
    if (!run) {
      state.SkipWithError("cannot run tests/viewer/first_paint.py");
      break;
    }
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, run)) output += buffer;
    const int status = pclose(run);
    if (status != 0) {
      state.SkipWithError(("no first paint: " + output).c_str());
      break;
    }
    const nlohmann::json times = nlohmann::json::parse(output.substr(output.rfind('{')));
    state.SetIterationTime(times["painted"].get<double>() / 1000);
    state.counters["parsed_ms"] = times["parsed"].get<double>();
    state.counters["drawn_ms"] = times["drawn"].get<double>();
    state.counters["bytes"] = times["bytes"].get<double>();
  }
  std::remove(page.c_str());
}
BENCHMARK(FirstPaint)
    ->Name("ViewerPage/FirstPaint")
    ->Arg(1000000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
