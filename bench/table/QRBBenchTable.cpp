// qrb_bench_table: prints the ratio table of a Google Benchmark JSON report.
//
//   qrb_bench --benchmark_repetitions=5 --benchmark_out=r.json --benchmark_out_format=json
//   qrb_bench_table r.json
//
// Benchmarks are named Case/Peer/N (modifiers such as real_time or threads:4
// may follow). For each run the table gives the time per item (1 / items per
// second, or the time per iteration when a run counts no items), its ratio to
// the "Floor" peer and to the "Signals2" peer of the same case, N and thread
// count (lower is better), and, for runs on several threads, the total
// throughput against the same peer's one-thread run (higher is better). A run
// that was repeated is represented by its median. Where there is nothing to
// compare with the table shows "-".
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

struct Run {
  std::string label;  // Case or Case/Peer
  std::string kase;
  std::string peer;
  std::string args;  // numeric arguments, joined by '/'
  int threads = 1;
  double nsPerItem = 0;
};

bool isNumber(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool isModifier(const std::string& s) {
  return s == "real_time" || s == "manual_time" || s.find(':') != std::string::npos;
}

double toNanoseconds(double value, const std::string& unit) {
  if (unit == "us") return value * 1e3;
  if (unit == "ms") return value * 1e6;
  if (unit == "s") return value * 1e9;
  return value;
}

Run parse(const nlohmann::json& entry) {
  Run run;
  const std::string name = entry.value("run_name", entry.value("name", std::string()));
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    const std::string part = name.substr(start, slash - start);
    if (isNumber(part)) {
      run.args += (run.args.empty() ? "" : "/") + part;
    } else if (!isModifier(part) && !part.empty()) {
      names.push_back(part);
    }
    start = slash + 1;
  }
  run.kase = names.empty() ? name : names.front();
  for (std::size_t i = 1; i < names.size(); ++i) run.peer += (i > 1 ? "/" : "") + names[i];
  run.label = run.peer.empty() ? run.kase : run.kase + "/" + run.peer;
  run.threads = entry.value("threads", 1);
  const double itemsPerSecond = entry.value("items_per_second", 0.0);
  run.nsPerItem = itemsPerSecond > 0
                      ? 1e9 / itemsPerSecond
                      : toNanoseconds(entry.value("real_time", 0.0), entry.value("time_unit", "ns"));
  return run;
}

std::string ratio(const Run& run, const Run* reference) {
  if (reference == nullptr || reference->nsPerItem <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", run.nsPerItem / reference->nsPerItem);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s benchmark-report.json\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  nlohmann::json report;
  try {
    report = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "%s: %s is not a benchmark report: %s\n", argv[0], argv[1], e.what());
    return 1;
  }

  // One row per run name, in report order: its median when it was repeated,
  // else its single iteration run. Failed runs are skipped.
  const nlohmann::json benchmarks = report.value("benchmarks", nlohmann::json::array());
  auto runName = [](const nlohmann::json& entry) {
    return entry.value("run_name", entry.value("name", std::string()));
  };
  std::set<std::string> repeated;
  for (const auto& entry : benchmarks) {
    if (entry.value("aggregate_name", "") == "median") repeated.insert(runName(entry));
  }
  std::vector<Run> runs;
  std::set<std::string> seen;
  for (const auto& entry : benchmarks) {
    if (entry.value("error_occurred", false)) continue;
    const std::string key = runName(entry);
    const bool wanted = repeated.count(key) != 0 ? entry.value("aggregate_name", "") == "median"
                                                 : entry.value("run_type", "iteration") == "iteration";
    if (!wanted || !seen.insert(key).second) continue;
    runs.push_back(parse(entry));
  }

  using Key = std::tuple<std::string, std::string, std::string, int>;  // case, peer, args, threads
  std::map<Key, const Run*> index;
  for (const Run& run : runs) index[Key(run.kase, run.peer, run.args, run.threads)] = &run;
  auto find = [&](const Run& run, const std::string& peer, int threads) -> const Run* {
    auto it = index.find(Key(run.kase, peer, run.args, threads));
    return it == index.end() ? nullptr : it->second;
  };

  std::printf("\nRatios (medians where repeated; time per item, lower is better; "
              "x1T: total throughput against one thread)\n");
  std::printf("%-40s %8s %7s %11s %8s %10s %6s\n", "case", "N", "threads", "ns/item", "x Floor",
              "x Signals2", "x1T");
  for (const Run& run : runs) {
    std::string perThread = "-";
    if (run.threads > 1) {
      const Run* single = find(run, run.peer, 1);
      if (single != nullptr && run.nsPerItem > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", single->nsPerItem / run.nsPerItem);
        perThread = text;
      }
    }
    std::printf("%-40s %8s %7d %11.2f %8s %10s %6s\n", run.label.c_str(),
                run.args.empty() ? "-" : run.args.c_str(), run.threads, run.nsPerItem,
                ratio(run, find(run, "Floor", run.threads)).c_str(),
                ratio(run, find(run, "Signals2", run.threads)).c_str(), perThread.c_str());
  }
  return 0;
}
