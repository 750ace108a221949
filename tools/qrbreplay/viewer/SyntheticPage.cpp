/*
 * Simulates a replay: it sets up hosts and lanes, then lets each event change one randomly chosen
 * lane, and closes what is still open at the end. `parent` and `present` hold each lane's current
 * host and whether it is in the cache, and they decide what an event may do. Time and line numbers
 * only grow, so every list is filled in sorted order. The data depends on the order of the random
 * draws, so adding or moving one changes everything after it.
 */
#include "qrbreplay/viewer/SyntheticPage.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>
#include <string>

namespace QRB {
namespace Replay {
namespace {

// 2027-01-01T00:00:00Z.
constexpr std::int64_t kStart = 1798761600LL * 1000000000LL;

// splitmix64: a fast generator that is the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state(seed) {}
  std::uint64_t operator()() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state;
};

std::string numbered(const char* prefix, std::size_t n) {
  char text[48];
  // Twelve hexadecimal digits complete the 24-character prefixes used below to the 36 of a UUID:
  // 26 becomes 00000000001a.
  std::snprintf(text, sizeof text, "%s%012zx", prefix, n);
  return text;
}

}  // namespace

PageData syntheticPage(const SyntheticPageOptions& options) {
  PageData data;
  const std::size_t laneCount = std::max<std::size_t>(options.lanes, 1);
  // A move picks among the other hosts with a remainder by hostCount - 1, which must not be 0.
  const std::size_t hostCount = std::max<std::size_t>(options.hosts, 2);
  data.title = "synthetic.jsonl";
  data.files = {"synthetic.jsonl"};
  data.axis = {PageAxisKind::kTime, kStart, kStart};
  data.environments = laneCount;
  for (std::size_t h = 0; h < hostCount; ++h) {
    // The pattern changes after every ten colours, so 30 hosts look different before a pair
    // repeats: host 23 has colour 3 and pattern 2.
    data.hosts.push_back({numbered("bbbbbbbb-0000-4000-8000-", h), "host-" + std::to_string(h),
                          static_cast<unsigned>(h % 10), static_cast<PagePattern>((h / 10) % 3)});
  }
  Random random(options.seed);
  std::vector<std::size_t> parent(laneCount);
  std::vector<bool> present(laneCount, true);
  for (std::size_t i = 0; i < laneCount; ++i) {
    PageLane& lane = data.lanes.emplace_back();
    lane.eid = numbered("e0000000-0000-4000-8000-", i);
    lane.name = "env-" + std::to_string(i);
    lane.rows.emplace_back();
    parent[i] = i % hostCount;
    // A toLine of 0 marks a band that is still open; real lines start at 1.
    lane.rows[0].bands.push_back({kStart, kStart, i + 1, 0, parent[i]});
  }
  std::vector<std::string> moved;
  std::vector<std::string> dropped;
  for (const PageHost& host : data.hosts) {
    moved.push_back("moved to " + host.name);
    dropped.push_back("move to " + host.name + " dropped");
  }
  std::int64_t now = kStart;
  std::size_t line = laneCount;
  std::size_t marks = 0;
  for (std::size_t e = 0; e < options.events; ++e) {
    // At least 1000 ns pass between events, so no two share a time.
    now += static_cast<std::int64_t>(1000 + random() % 2000000);
    ++line;
    const std::size_t i = static_cast<std::size_t>(random() % laneCount);
    PageRow& row = data.lanes[i].rows[0];
    const unsigned roll = static_cast<unsigned>(random() % 100);
    // A mark, with a detail of its own while there are details to make.
    const auto mark = [&](std::int32_t status, bool removed, const char* what) {
      // Once the details are used up, marks go round them again: with 3 details, mark 3 names
      // detail 0. The maximum avoids a remainder by 0 when none are wanted.
      std::size_t detail = marks % std::max<std::size_t>(options.details, 1);
      if (marks < options.details) {
        std::string record = "Environment " + data.lanes[i].eid + what;
        if (!removed) record += std::to_string(status);
        data.details.push_back({0, line, data.hosts[parent[i]].eid, now, std::move(record), {}});
        detail = data.details.size() - 1;
      }
      ++marks;
      row.marks.push_back({now, line, status, removed, detail});
    };
    // An absent lane spends its event on coming back under its last host, whatever the roll.
    if (!present[i]) {
      present[i] = true;
      row.bands.push_back({now, now, line, 0, parent[i]});
      mark(1, false, " started with status ");
    } else if (roll < 60) {
      mark(static_cast<std::int32_t>(1 + random() % 4), false, " status changed to ");
    } else if (roll < 80 || roll >= 90) {
      // Adding 1 to hostCount - 1 means the target is never the present host: of 16 hosts, from 15
      // with a draw of 0, it is 0.
      const std::size_t to = (parent[i] + 1 + random() % (hostCount - 1)) % hostCount;
      row.journal.push_back({now - 500000, now, line - 1, line, to});
      if (roll < 80) {
        // The old band is closed before the new one is added, because back() then refers to the
        // new one.
        row.bands.back().to = now;
        row.bands.back().toLine = line;
        row.bands.push_back({now, now, line, 0, to});
        parent[i] = to;
        row.labels.push_back({now, line, moved[to], true});
      } else {
        row.labels.push_back({now, line, dropped[to], false});
      }
    } else {
      present[i] = false;
      row.bands.back().to = now;
      row.bands.back().toLine = line;
      mark(0, true, " left the cache");
    }
  }
  data.axis.end = now;
  data.lines = line;
  for (PageLane& lane : data.lanes) {
    PageSpan& last = lane.rows[0].bands.back();
    // Only bands still open reach the end of the axis; a lane that left the cache keeps its
    // earlier end.
    if (last.toLine == 0) last.to = now;
  }
  return data;
}

}  // namespace Replay
}  // namespace QRB
