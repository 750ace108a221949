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
//
// A summary follows for the delivery peers: the fixed cost of one delivery
// (the time of a delivery to one receiver less the time per receiver at the
// largest N, so what a delivery costs besides its calls), the size of the
// peer's object (the "bytes" counter of its runs), and subscribe+unsubscribe
// with its ratio to Signals2. A table gives the changes measured in a process
// with other threads (after many ended, with many idle) against the same
// peer's changes alone, and another the rows measured with 5,000 and 10,000
// live idle threads against the same rows with none. A last one is for trace files (the TraceLines case):
// per number of lines, the floor's time per line, the other rows' ratios to
// it against their goals, and the replay's memory counters.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Run {
  std::string label;  // Case or Case/Peer
  std::string kase;
  std::string peer;
  std::string args;  // numeric arguments, joined by '/'
  int threads = 1;
  double nsPerItem = 0;
  double bytes = -1;    // the "bytes" counter, where the run has one
  double heapMiB = -1;  // the memory counters of the trace runs
  double peakMiB = -1;
  long family = 0;  // registration order, which an interleaved run does not keep
  long instance = 0;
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
  run.bytes = entry.value("bytes", -1.0);
  run.heapMiB = entry.value("heap_MiB", -1.0);
  run.peakMiB = entry.value("peak_MiB", -1.0);
  run.family = entry.value("family_index", 0L);
  run.instance = entry.value("per_family_instance_index", 0L);
  const double itemsPerSecond = entry.value("items_per_second", 0.0);
  run.nsPerItem = itemsPerSecond > 0 ? 1e9 / itemsPerSecond
                                     : toNanoseconds(entry.value("real_time", 0.0),
                                                     entry.value("time_unit", "ns"));
  return run;
}

std::string ratio(const Run& run, const Run* reference) {
  if (reference == nullptr || reference->nsPerItem <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", run.nsPerItem / reference->nsPerItem);
  return text;
}

// Whether the digit string `a` is a smaller number than `b`, at any length.
bool lessNumber(const std::string& a, const std::string& b) {
  const std::string x = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  const std::string y = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  return x.size() != y.size() ? x.size() < y.size() : x < y;
}

// The runs of a report; throws on a report of the wrong shape (a member of the wrong type).
std::vector<Run> readRuns(const nlohmann::json& report) {
  if (!report.is_object()) throw std::runtime_error("the report is not a JSON object");
  // One row per run name, in registration order: its median when it was
  // repeated, else its single iteration run. Failed runs are skipped.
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
    const bool wanted = repeated.count(key) != 0
                            ? entry.value("aggregate_name", "") == "median"
                            : entry.value("run_type", "iteration") == "iteration";
    if (!wanted || !seen.insert(key).second) continue;
    runs.push_back(parse(entry));
  }
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
    return std::tie(a.family, a.instance) < std::tie(b.family, b.instance);
  });
  return runs;
}

// The trace files' summary: one line per number of lines, in order.
void printTraceSummary(const std::vector<Run>& runs) {
  std::map<std::string, std::map<std::string, const Run*>,
           bool (*)(const std::string&, const std::string&)>
      bySize(lessNumber);
  for (const Run& run : runs) {
    if (run.kase == "TraceLines" && run.threads == 1) bySize[run.args][run.peer] = &run;
  }
  if (bySize.empty()) return;
  std::printf(
      "\nTrace files (medians where repeated; x Floor, lower is better; goals: Parse <= 1.5, "
      "Replay <= 2.5, stretch 2)\n");
  std::printf("%10s %14s %8s %8s %8s %12s %12s\n", "lines", "Floor ns/line", "Parse", "Read",
              "Replay", "heap MiB", "peak MiB");
  for (const auto& [size, peers] : bySize) {
    auto at = [&](const char* peer) -> const Run* {
      const auto found = peers.find(peer);
      return found == peers.end() ? nullptr : found->second;
    };
    const Run* floor = at("Floor");
    const Run* replay = at("Replay");
    char floorText[32] = "-";
    if (floor != nullptr) std::snprintf(floorText, sizeof floorText, "%.1f", floor->nsPerItem);
    auto ratioTo = [&](const char* peer) {
      const Run* run = at(peer);
      return run == nullptr ? std::string("-") : ratio(*run, floor);
    };
    char heap[32] = "-";
    char peak[32] = "-";
    if (replay != nullptr && replay->heapMiB >= 0) {
      std::snprintf(heap, sizeof heap, "%.2f", replay->heapMiB);
    }
    if (replay != nullptr && replay->peakMiB >= 0) {
      std::snprintf(peak, sizeof peak, "%.1f", replay->peakMiB);
    }
    std::printf("%10s %14s %8s %8s %8s %12s %12s\n", size.c_str(), floorText,
                ratioTo("Parse").c_str(), ratioTo("Read").c_str(), ratioTo("Replay").c_str(), heap,
                peak);
  }
  std::printf(
      "(Floor: one simdjson On-Demand pass over each line, every value visited; heap and "
      "peak: of the replay)\n");
}

using Key = std::tuple<std::string, std::string, std::string, int>;  // case, peer, args, threads

// The rows measured with 0, 5,000 and 10,000 live idle threads, each against its own 0.
void printLiveThreads(const std::vector<Run>& runs) {
  std::map<Key, const Run*> index;
  for (const Run& run : runs) index[Key(run.kase, run.peer, run.args, run.threads)] = &run;
  std::vector<std::tuple<std::string, std::string, int>> rows;  // case, peer, threads
  for (const Run& run : runs) {
    if (run.kase != "DeliveryWithLiveThreads" && run.kase != "ChangeAfterADeliveryWithLiveThreads") {
      continue;
    }
    const auto row = std::make_tuple(run.kase, run.peer, run.threads);
    if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
  }
  if (rows.empty()) return;
  std::printf("\nWith live idle threads that delivered (ns/item; x fresh: against the same row "
              "with none)\n");
  std::printf("%-52s %7s %9s %9s %8s %9s %8s\n", "case", "threads", "none", "5000", "x fresh",
              "10000", "x fresh");
  for (const auto& [kase, peer, threads] : rows) {
    auto at = [&, &kase = kase, &peer = peer, threads = threads](const char* live) -> const Run* {
      const auto found = index.find(Key(kase, peer, live, threads));
      return found == index.end() ? nullptr : found->second;
    };
    const Run* fresh = at("0");
    auto ns = [](const Run* run) {
      char text[32] = "-";
      if (run != nullptr) std::snprintf(text, sizeof text, "%.2f", run->nsPerItem);
      return std::string(text);
    };
    auto against = [&](const Run* run) { return run != nullptr ? ratio(*run, fresh) : "-"; };
    std::printf("%-52s %7d %9s %9s %8s %9s %8s\n", (kase + "/" + peer).c_str(), threads,
                ns(fresh).c_str(), ns(at("5000")).c_str(), against(at("5000")).c_str(),
                ns(at("10000")).c_str(), against(at("10000")).c_str());
  }
}

void printTables(const std::vector<Run>& runs) {
  std::map<Key, const Run*> index;
  for (const Run& run : runs) index[Key(run.kase, run.peer, run.args, run.threads)] = &run;
  auto find = [&](const Run& run, const std::string& peer, int threads) -> const Run* {
    auto it = index.find(Key(run.kase, peer, run.args, threads));
    return it == index.end() ? nullptr : it->second;
  };

  std::printf(
      "\nRatios (medians where repeated; time per item, lower is better; "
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

  // The summary: one line per delivery peer, in registration order.
  std::vector<std::string> peers;
  for (const Run& run : runs) {
    if (run.kase == "Delivery" && run.threads == 1 &&
        std::find(peers.begin(), peers.end(), run.peer) == peers.end()) {
      peers.push_back(run.peer);
    }
  }
  if (peers.empty()) return;
  auto at = [&](const std::string& kase, const std::string& peer, const std::string& args) {
    auto it = index.find(Key(kase, peer, args, 1));
    return it == index.end() ? nullptr : it->second;
  };
  // The largest N each peer was delivered to.
  auto largest = [&](const std::string& peer) -> const Run* {
    const Run* best = nullptr;
    for (const Run& run : runs) {
      if (run.kase != "Delivery" || run.peer != peer || run.threads != 1 || !isNumber(run.args)) {
        continue;
      }
      if (best == nullptr || lessNumber(best->args, run.args)) best = &run;
    }
    return best;
  };
  const Run* signalsChurn = at("SubscribeUnsubscribe", "Signals2", "100");
  std::printf("\nSummary (medians where repeated)\n");
  std::printf("%-24s %14s %10s %16s %10s\n", "peer", "fixed ns/dlv", "bytes", "sub+unsub ns",
              "x Signals2");
  for (const std::string& peer : peers) {
    const Run* one = at("Delivery", peer, "1");
    const Run* many = largest(peer);
    char fixed[32] = "-";
    if (one != nullptr && many != nullptr && many != one) {
      std::snprintf(fixed, sizeof fixed, "%.2f", one->nsPerItem - many->nsPerItem);
    }
    char bytes[32] = "-";
    if (one != nullptr && one->bytes >= 0) std::snprintf(bytes, sizeof bytes, "%.0f", one->bytes);
    const Run* churn = at("SubscribeUnsubscribe", peer, "100");
    char churnText[32] = "-";
    if (churn != nullptr) std::snprintf(churnText, sizeof churnText, "%.2f", churn->nsPerItem);
    std::printf("%-24s %14s %10s %16s %10s\n", peer.c_str(), fixed, bytes, churnText,
                churn != nullptr ? ratio(*churn, signalsChurn).c_str() : "-");
  }
  std::printf(
      "(fixed: ns per delivery to 1 receiver less ns per receiver at the largest N; bytes: "
      "the object itself, tables and connections are allocated apart)\n");

  // Changes in a process with other threads, against the same peer's own changes.
  std::vector<std::string> threadPeers;
  for (const Run& run : runs) {
    if ((run.kase == "ChangeAfterEndedThreads" || run.kase == "ChangeWithIdleThreads") &&
        std::find(threadPeers.begin(), threadPeers.end(), run.peer) == threadPeers.end()) {
      threadPeers.push_back(run.peer);
    }
  }
  if (threadPeers.empty()) return;
  std::printf("\nChanges with other threads (sub+unsub ns at N = 100; x alone: against the "
              "peer's SubscribeUnsubscribe)\n");
  std::printf("%-24s %12s %22s %8s %22s %8s\n", "peer", "alone", "after 2000 ended", "x alone",
              "64 idle threads", "x alone");
  for (const std::string& peer : threadPeers) {
    const Run* alone = at("SubscribeUnsubscribe", peer, "100");
    const Run* ended = at("ChangeAfterEndedThreads", peer, "100");
    const Run* idle = at("ChangeWithIdleThreads", peer, "100");
    auto ns = [](const Run* run) {
      char text[32] = "-";
      if (run != nullptr) std::snprintf(text, sizeof text, "%.2f", run->nsPerItem);
      return std::string(text);
    };
    auto against = [&](const Run* run) {
      return run != nullptr && alone != nullptr ? ratio(*run, alone) : std::string("-");
    };
    std::printf("%-24s %12s %22s %8s %22s %8s\n", peer.c_str(), ns(alone).c_str(),
                ns(ended).c_str(), against(ended).c_str(), ns(idle).c_str(),
                against(idle).c_str());
  }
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
  // A report of the wrong shape is refused as a whole, before anything is printed from it.
  std::vector<Run> runs;
  try {
    runs = readRuns(report);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s is not a benchmark report: %s\n", argv[0], argv[1], e.what());
    return 1;
  }
  printTables(runs);
  printLiveThreads(runs);
  printTraceSummary(runs);
  return 0;
}
