// A group of 8 hosts replayed together (qrbreplay group's work: the files'
// scan, each host's replay into its own cache, the merge and the comparison),
// on 1, 2, 4 and 8 threads, against the floor of replaying the 8 traces one
// after the other with a plain Replayer each.
//
//   GroupReplay/Floor/1/L     8 one-host replays in turn, quiet (no scan, no
//                             merge, no comparison);
//   GroupReplay/Group/J/L     GroupReplay with --jobs J.
// L is each host's lines (10^5; and 10^4 at 8 threads, for the memory). Each
// host's trace is the generator's for a seed of its own (1,000 environments
// on 16 hosts, so the hosts disagree), with the host and a time on every
// line. Items are lines, all hosts' together; peak_MiB is the process's peak
// resident memory during the run, and stays level from 10^4 to 10^5 lines
// when the comparison's memory does not grow with the traces (the caches
// themselves are full from the start here: 1,000 environments each).
// With 8 threads the group should run at least 5 times faster than with 1
// on a machine with 8 free cores; other work on the machine shows as spread
// between repetitions (--benchmark_repetitions).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BenchMemory.h"
#include "QRBCommon/QRBLog.h"
#include "QRBTrace/QRBTraceReader.h"
#include "QRBTrace/QRBTraceTime.h"
#include "qrbreplay/generate/TraceGenerator.h"
#include "qrbreplay/group/GroupReplay.h"
#include "qrbreplay/io/TraceFiles.h"
#include "qrbreplay/replay/Replayer.h"

namespace {

constexpr std::size_t kHosts = 8;
constexpr std::int64_t kNoon = std::int64_t(1798200000) * 1000000000;

std::string directory() {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return ".";
  const std::string exe(self, static_cast<std::size_t>(length));
  return exe.substr(0, exe.find_last_of('/'));
}

// The group's files for `lines` lines per host, written once and removed at
// the end.
class GroupFiles {
 public:
  ~GroupFiles() {
    for (const auto& group : groups) {
      for (const std::string& file : group.second) std::remove(file.c_str());
    }
  }

  const std::vector<std::string>& paths(std::size_t lines) {
    std::vector<std::string>& paths = groups[lines];
    if (!paths.empty()) return paths;
    for (std::size_t h = 0; h < kHosts; ++h) {
      char host[40];
      std::snprintf(host, sizeof host, "%08zx-0000-4000-8000-%012zx", h + 1, h + 1);
      paths.push_back(directory() + "/qrb-bench-group-" + std::to_string(lines) + "-" +
                      std::to_string(h) + "-" + std::to_string(::getpid()) + ".jsonl");
      QRB::Replay::GeneratorOptions options;
      options.envs = 1000;
      options.hosts = 16;
      options.events = lines - 2 * (options.envs + options.hosts);
      options.seed = 11 + h;
      std::ostringstream trace;
      QRB::Replay::generateTrace(options, trace);
      std::istringstream in(trace.str());
      std::ofstream out(paths.back(), std::ios::binary | std::ios::trunc);
      std::size_t i = 0;
      for (std::string line; std::getline(in, line); ++i) {
        // A line a millisecond, the hosts a little apart.
        const std::int64_t time =
            kNoon + static_cast<std::int64_t>(i) * 1000000 + static_cast<std::int64_t>(h) * 1000;
        out << "{\"time\":\"" << QRB::formatTraceTime(time) << "\",\"host\":\"" << host << "\","
            << line.substr(1) << '\n';
      }
    }
    return paths;
  }

 private:
  std::map<std::size_t, std::vector<std::string>> groups;
};

GroupFiles groupFiles;

QRB::Replay::GroupPlan planOf(const std::vector<std::string>& paths, std::size_t jobs) {
  std::vector<QRB::Replay::TraceFile> files;
  std::vector<std::string> warnings;
  std::string reason;
  std::vector<QRB::Replay::FileScan> scans;
  QRB::Replay::GroupPlan plan;
  if (!QRB::Replay::checkTraceFiles(paths, files, warnings, reason) ||
      !QRB::Replay::scanTraceFiles(files, QRB::kDefaultMaxTraceLineBytes, jobs, scans, reason) ||
      !QRB::Replay::planGroup(files, scans, plan, reason)) {
    std::fprintf(stderr, "%s\n", reason.c_str());
    std::abort();
  }
  return plan;
}

void report(benchmark::State& state, std::size_t lines) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines * kHosts));
  state.counters["peak_MiB"] = static_cast<double>(QRBBench::residentPeak()) / (1024.0 * 1024.0);
}

void BM_GroupReplay_Floor(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(1));
  const std::vector<std::string>& paths = groupFiles.paths(lines);
  QRBBench::resetResidentPeak();
  for (auto _ : state) {
    for (const std::string& path : paths) {
      std::ostringstream out;
      QRB::Replay::Replayer replayer(out, QRB::Replay::ReplayOptions{false, false});
      std::ifstream in(path, std::ios::binary);
      QRB::QRBTraceReader reader(in);
      std::string line;
      std::string reason;
      while (reader.next(line) == QRB::QRBTraceReader::kLine) {
        replayer.replayLine(line, reader.lineNumber(), reason);
      }
      benchmark::DoNotOptimize(replayer.eventsReplayed());
    }
  }
  report(state, lines);
}

void BM_GroupReplay_Group(benchmark::State& state) {
  const auto jobs = static_cast<std::size_t>(state.range(0));
  const auto lines = static_cast<std::size_t>(state.range(1));
  const std::vector<std::string>& paths = groupFiles.paths(lines);
  QRBBench::resetResidentPeak();
  for (auto _ : state) {
    QRB::Replay::GroupOptions options;
    options.jobs = jobs;
    QRB::Replay::GroupReplay group(planOf(paths, jobs), options);
    std::string reason;
    if (!group.run(reason)) state.SkipWithError(reason.c_str());
    benchmark::DoNotOptimize(group.disagreementCount());
  }
  report(state, lines);
}

}  // namespace

BENCHMARK(BM_GroupReplay_Floor)
    ->Name("GroupReplay/Floor")
    ->Args({1, 100000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GroupReplay_Group)
    ->Name("GroupReplay/Group")
    ->Args({1, 100000})
    ->Args({2, 100000})
    ->Args({4, 100000})
    ->Args({8, 100000})
    ->Args({8, 10000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
