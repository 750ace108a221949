#include "qrbreplay/viewer/ViewerPage.h"

#include <algorithm>
#include <optional>
#include <queue>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qrbreplay/viewer/PageJson.h"
#include "qrbreplay/viewer/PageLanes.h"
#include "qrbreplay/viewer/ViewerAssets.h"

namespace QRB {
namespace Replay {
namespace {

// What the data's sections other than the lanes may take, as fractions of
// the data's share of the page: the file and host tables, the refused
// lines' ticks and the list of disagreements. The lanes take the rest.
constexpr std::size_t kFilesShare = 64;
constexpr std::size_t kHostsShare = 16;
constexpr std::size_t kTicksShare = 32;
constexpr std::size_t kDisagreementsShare = 8;
// Room for the keys and counts around the lists.
constexpr std::size_t kFrame = 512;
// Values of one disagreement that are listed; the others are counted.
constexpr std::size_t kListedValues = 64;

template <class List, class Position>
bool sortedBy(const List& list, Position position) {
  return std::is_sorted(list.begin(), list.end(), [&](const auto& a, const auto& b) {
    return position(a) < position(b);
  });
}
template <class List, class Position>
void sortBy(List& list, Position position) {
  std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
    return position(a) < position(b);
  });
}

const auto spanFrom = [](const PageSpan& s) { return s.from; };
const auto markAt = [](const PageMark& m) { return m.at; };
const auto labelAt = [](const PageLabel& l) { return l.at; };
const auto tickAt = [](const PageTick& t) { return t.at; };

bool isSorted(const PageData& data) {
  if (!sortedBy(data.ticks, tickAt)) return false;
  for (const PageLane& lane : data.lanes) {
    for (const PageRow& row : lane.rows) {
      if (!sortedBy(row.bands, spanFrom) || !sortedBy(row.journal, spanFrom) ||
          !sortedBy(row.marks, markAt) || !sortedBy(row.labels, labelAt)) {
        return false;
      }
    }
  }
  return true;
}

void sortLists(PageData& data) {
  sortBy(data.ticks, tickAt);
  for (PageLane& lane : data.lanes) {
    for (PageRow& row : lane.rows) {
      sortBy(row.bands, spanFrom);
      sortBy(row.journal, spanFrom);
      sortBy(row.marks, markAt);
      sortBy(row.labels, labelAt);
    }
  }
}

// Writes `count` entries of a list while they fit in `budget` bytes; how
// many it wrote.
template <class WriteEntry>
std::size_t writeWhileFits(PageJson& json, std::size_t count, std::size_t budget,
                           WriteEntry writeEntry) {
  std::size_t written = 0;
  const std::size_t start = json.size();
  for (; written < count; ++written) {
    PageJson counter(nullptr);
    writeEntry(counter, written);
    if (json.size() - start + counter.size() + 1 > budget) break;
    if (written) json.raw(',');
    writeEntry(json, written);
  }
  return written;
}

// The ticks, merged into fewer columns until they fit; the column width it
// took (0: every tick as it was).
std::uint64_t writeTicks(PageJson& json, const PageData& data, const PageLanes& lanes,
                         std::size_t budget) {
  const std::uint64_t span = lanes.relative(data.axis.end);
  for (std::size_t columns = kPageSummaryColumns * 2;; columns /= 2) {
    // The first pass keeps every tick when there are few enough.
    const std::uint64_t width =
        columns > kPageSummaryColumns ? 0 : span / columns + 1;
    if (width == 0 && data.ticks.size() > kPageSummaryColumns) continue;
    std::vector<PageTick> ticks;
    for (const PageTick& tick : data.ticks) {
      if (width && !ticks.empty() &&
          lanes.relative(ticks.back().at) / width == lanes.relative(tick.at) / width) {
        ticks.back().count += tick.count;
      } else {
        ticks.push_back(tick);
      }
    }
    std::string text;
    PageJson part(&text);
    part.raw('[');
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      const PageTick& t = ticks[i];
      if (i) part.raw(',');
      part.raw('[');
      part.number(lanes.relative(t.at));
      part.raw(',');
      part.number(static_cast<std::uint64_t>(t.line));
      part.raw(',');
      part.number(static_cast<std::uint64_t>(t.count));
      part.raw(',');
      part.index(lanes.fileRef(t.file));
      part.raw(',');
      part.text(t.reason, kPagePathBytes);
      part.raw(']');
    }
    part.raw(']');
    if (part.size() <= budget || columns <= kPageCoarsestColumns) {
      json.raw(text);
      return width;
    }
  }
}

void writeDisagreement(PageJson& json, const PageDisagreement& d, std::size_t lane,
                       const PageLanes& lanes) {
  json.raw('[');
  json.index(lane);
  json.raw(',');
  json.text(d.field, kPageNameBytes);
  json.raw(",[");
  const std::size_t listed = std::min(d.values.size(), kListedValues);
  for (std::size_t i = 0; i < listed; ++i) {
    if (i) json.raw(',');
    json.raw('[');
    json.index(lanes.hostRef(d.values[i].host));
    json.raw(',');
    if (d.values[i].text) {
      json.text(*d.values[i].text, kPagePathBytes);
    } else {
      json.raw("null");
    }
    json.raw(']');
  }
  json.raw("],");
  json.number(static_cast<std::uint64_t>(d.values.size() - listed));
  json.raw(',');
  json.number(lanes.relative(d.from));
  json.raw(',');
  json.number(lanes.relative(std::max(d.to, d.from)));
  json.raw(',');
  json.number(static_cast<std::uint64_t>(d.fromLine));
  json.raw(',');
  json.number(static_cast<std::uint64_t>(d.toLine));
  json.raw(',');
  json.boolean(d.resolved);
  json.raw(']');
}

// Each lane's level: full detail where it fits (a lane without details is
// summarised from the start), the largest summarised first and one level at
// a time, and lanes left out, last first, when even the coarsest summaries
// do not fit. The levels of the lanes kept.
std::vector<int> chooseLevels(const PageData& data, const PageLanes& lanes, std::size_t count,
                              std::size_t budget) {
  std::vector<int> level(count, kPageDetailLevel);
  std::vector<std::size_t> cost(count);
  std::vector<std::optional<std::array<std::size_t, kPageSummaryLevels>>> summaries(count);
  std::size_t total = 0;
  // Largest cost first; of equal costs, the later lane.
  std::priority_queue<std::pair<std::size_t, std::size_t>> largest;
  for (std::size_t i = 0; i < count; ++i) {
    if (data.lanes[i].detailsLeftOut) {
      summaries[i] = lanes.summaryCosts(i);
      level[i] = 0;
      cost[i] = (*summaries[i])[0];
    } else {
      cost[i] = lanes.detailCost(i);
    }
    total += cost[i] + 1;
    largest.push({cost[i], i});
  }
  while (total > budget && !largest.empty()) {
    const std::size_t i = largest.top().second;
    largest.pop();
    if (!summaries[i]) summaries[i] = lanes.summaryCosts(i);
    // The next level that is smaller; a lane with none stays as it is.
    for (int next = level[i] + 1; next < kPageSummaryLevels; ++next) {
      const std::size_t smaller = (*summaries[i])[static_cast<std::size_t>(next)];
      if (smaller < cost[i]) {
        total = total - cost[i] + smaller;
        cost[i] = smaller;
        level[i] = next;
        largest.push({cost[i], i});
        break;
      }
    }
  }
  while (total > budget && !level.empty()) {
    total -= cost[level.size() - 1] + 1;
    level.pop_back();
  }
  return level;
}

}  // namespace

std::string_view ViewerPage::head() {
  return std::string_view(ViewerAssets::kHead, ViewerAssets::kHeadSize);
}

std::string_view ViewerPage::tail() {
  return std::string_view(ViewerAssets::kTail, ViewerAssets::kTailSize);
}

ViewerPageReport ViewerPage::write(const PageData& input, std::ostream& out) const {
  std::optional<PageData> sorted;
  if (!isSorted(input)) {
    sorted.emplace(input);
    sortLists(*sorted);
  }
  const PageData& data = sorted ? *sorted : input;
  const std::size_t fixed = head().size() + tail().size() + kFrame;
  const std::size_t budget = limits.pageBytes > fixed ? limits.pageBytes - fixed : 0;

  std::string text;
  PageJson json(&text);
  json.raw("{\"title\":");
  json.text(data.title, kPagePathBytes);
  json.raw(",\"group\":");
  json.boolean(!data.agents.empty() || !data.disagreements.empty());
  json.raw(",\"axis\":{\"kind\":");
  json.raw(data.axis.kind == PageAxisKind::kTime ? "\"time\"" : "\"lines\"");
  // As a text: nanoseconds since 1970 need more digits than a script's
  // numbers hold exactly.
  json.raw(",\"start\":\"");
  json.number(data.axis.start);
  json.raw("\",\"span\":");
  json.number(static_cast<std::uint64_t>(std::max(data.axis.end, data.axis.start)) -
              static_cast<std::uint64_t>(data.axis.start));
  json.raw("},\"lines\":");
  json.number(static_cast<std::uint64_t>(data.lines));
  json.raw(",\"environments\":");
  json.number(static_cast<std::uint64_t>(data.environments));
  json.raw(",\"refused\":");
  json.number(static_cast<std::uint64_t>(data.refused));
  json.raw(",\"filtered\":");
  json.boolean(data.filtered);
  json.raw(",\"limit\":");
  json.number(static_cast<std::uint64_t>(limits.pageBytes));

  json.raw(",\"files\":[");
  const std::size_t files =
      writeWhileFits(json, data.files.size(), budget / kFilesShare,
                     [&](PageJson& to, std::size_t i) { to.text(data.files[i], kPagePathBytes); });
  json.raw("],\"filesLeftOut\":");
  json.number(static_cast<std::uint64_t>(data.files.size() - files));

  json.raw(",\"hosts\":[");
  const std::size_t hosts =
      writeWhileFits(json, data.hosts.size(), budget / kHostsShare, [&](PageJson& to, std::size_t i) {
        const PageHost& host = data.hosts[i];
        to.raw('[');
        to.text(host.eid, kPageNameBytes);
        to.raw(',');
        to.text(host.name, kPageNameBytes);
        to.raw(',');
        to.number(static_cast<std::uint64_t>(host.colour % 10));
        to.raw(',');
        const auto pattern = static_cast<std::uint64_t>(host.pattern);
        to.number(pattern <= static_cast<std::uint64_t>(PagePattern::kDotted) ? pattern : 0);
        to.raw(']');
      });
  json.raw("],\"hostsLeftOut\":");
  json.number(static_cast<std::uint64_t>(data.hosts.size() - hosts));

  const PageLanes lanes(data, hosts, files, limits.rowsPerLane);
  json.raw(",\"agents\":[");
  std::size_t agents = 0;
  for (const std::size_t agent : data.agents) {
    if (lanes.hostRef(agent) >= hosts) continue;  // not listed, or not a host
    if (agents++) json.raw(',');
    json.number(static_cast<std::uint64_t>(agent));
  }
  json.raw("],\"ticks\":");
  const std::uint64_t ticksMerged = writeTicks(json, data, lanes, budget / kTicksShare);
  json.raw(",\"ticksMerged\":");
  json.number(ticksMerged);

  // The list of disagreements names lanes by their place on the page, known
  // once the lanes are chosen; a place is never longer than the data's index
  // and -1 at most one byte longer.
  const std::size_t disagreementsBudget = budget / kDisagreementsShare;
  PageJson estimate(nullptr);
  const std::size_t disagreements = writeWhileFits(
      estimate, data.disagreements.size(), disagreementsBudget, [&](PageJson& to, std::size_t i) {
        to.raw(' ');
        writeDisagreement(to, data.disagreements[i], data.disagreements[i].lane, lanes);
      });

  const std::size_t used = json.size() + estimate.size();
  const std::size_t count = std::min(data.lanes.size(), limits.lanes);
  const std::vector<int> levels =
      chooseLevels(data, lanes, count, budget > used ? budget - used : 0);

  PageDetailTable details;
  ViewerPageReport report;
  json.raw(",\"lanes\":[");
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (i) json.raw(',');
    lanes.write(json, i, levels[i], details);
    if (levels[i] != kPageDetailLevel) ++report.summarisedLanes;
  }
  report.lanes = levels.size();
  report.lanesLeftOut = data.lanes.size() - levels.size();
  json.raw("],\"lanesLeftOut\":");
  json.number(static_cast<std::uint64_t>(data.lanesLeftOut + report.lanesLeftOut));
  json.raw(",\"lanesCut\":");
  json.number(static_cast<std::uint64_t>(report.lanesLeftOut));
  json.raw(",\"details\":[");
  for (std::size_t i = 0; i < details.order.size(); ++i) {
    if (i) json.raw(',');
    lanes.writeDetail(json, data.details[details.order[i]]);
  }
  json.raw("],\"disagreements\":[");
  for (std::size_t i = 0; i < disagreements; ++i) {
    if (i) json.raw(',');
    const std::size_t lane = data.disagreements[i].lane;
    writeDisagreement(json, data.disagreements[i], lane < levels.size() ? lane : kNoPageIndex,
                      lanes);
  }
  json.raw("],\"disagreementsLeftOut\":");
  json.number(static_cast<std::uint64_t>(data.disagreements.size() - disagreements));
  json.raw('}');

  out.write(head().data(), static_cast<std::streamsize>(head().size()));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.write(tail().data(), static_cast<std::streamsize>(tail().size()));
  report.bytes = head().size() + text.size() + tail().size();
  return report;
}

}  // namespace Replay
}  // namespace QRB
