/*
 * Turns a timeline model, and the details kept beside it if there are any, into the data of a
 * viewer page. The builder appends to one page and stores each file, host and detail once; lanes,
 * spans, marks and labels refer to them by index, with kNoPageIndex for none. Indexes follow the
 * order of first use, so timelinePage() enters the file and the model's hosts before it builds the
 * lanes, and the ticks of refused lines last.
 */
#include "qrbreplay/timeline/TimelinePage.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace QRB {
namespace Replay {
namespace {

// Where an item of `model` sits on the page's axis.
std::int64_t positionOf(const TimelineModel& model, std::size_t from, std::uint64_t at) {
  // Without a time axis `at` means nothing and the line number is the position. With one, a first
  // time of 1000 and an `at` of 250 give 1250.
  if (!model.timed) return static_cast<std::int64_t>(from);
  // In unsigned arithmetic: the sum is the line's own time, which fits.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(model.firstTime) + at);
}

// What a track kept of its items, in the axis's unit (TimelineTrack).
template <class Track>
std::int64_t keptOnePer(const TimelineModel& model, const Track& track) {
  const std::uint64_t width = track.mergedWithin();
  if (width == 0) return 0;
  // The track last merged while the axis was time, and the axis has turned to lines since. Its
  // width is in nanoseconds and says nothing about lines; 1 still tells the page that items were
  // merged, which 0 would deny.
  if (track.bucketsOfTime() != model.timed) return 1;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(
      width, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

}  // namespace

PageAxis TimelinePageBuilder::axisOf(const TimelineModel& model, std::size_t lastLine) {
  if (model.timed) {
    return {PageAxisKind::kTime, model.firstTime, positionOf(model, 0, model.lastAt)};
  }
  // Lines count from 1, and the end is never before the start: a trace of 0 lines gives the axis 1
  // to 1.
  return {PageAxisKind::kLines, 1, static_cast<std::int64_t>(std::max<std::size_t>(lastLine, 1))};
}

std::size_t TimelinePageBuilder::file(const std::string& name) {
  const auto found = std::find(page.files.begin(), page.files.end(), name);
  if (found != page.files.end()) return static_cast<std::size_t>(found - page.files.begin());
  page.files.push_back(name);
  return page.files.size() - 1;
}

std::size_t TimelinePageBuilder::host(const TimelineModel& model, const QRBEID& eid) {
  if (!eid.isValid()) return kNoPageIndex;
  const auto found = hostOf.find(eid);
  if (found != hostOf.end()) return found->second;
  // Look 13 becomes colour 3 with pattern 1, and look 30 is look 0 again. The quotient, 0 to 2, is
  // cast to PagePattern, so the order of its values must stay plain, striped, dotted.
  const std::size_t look = hostLookIndex(model, eid) % kHostLooks;
  const auto name = model.hostNames.find(eid);
  page.hosts.push_back({eid.toString(), name == model.hostNames.end() ? std::string() : name->second,
                        static_cast<unsigned>(look % kHostColourCount),
                        static_cast<PagePattern>(look / kHostColourCount)});
  // Keyed by the EID alone: whichever model enters a host first settles its name and look on this
  // page.
  hostOf[eid] = page.hosts.size() - 1;
  return page.hosts.size() - 1;
}

std::size_t TimelinePageBuilder::detail(const TimelineDetails* details, std::size_t line,
                                        std::size_t file) {
  if (details == nullptr) return kNoPageIndex;
  const auto key = std::make_pair(details, line);
  const auto found = detailOf.find(key);
  if (found != detailOf.end()) return found->second;
  // Asks by line, not by lane, so an item of a lane that gave its details up still gets one that
  // another lane keeps.
  const PageDetail* kept = details->of(line);
  if (kept == nullptr) return kNoPageIndex;
  page.details.push_back(*kept);
  page.details.back().file = file;
  detailOf[key] = page.details.size() - 1;
  return page.details.size() - 1;
}

PageRow TimelinePageBuilder::row(const TimelineModel& model, std::size_t index,
                                 const TimelineDetails* details, std::size_t file) {
  const TimelineLane& lane = model.lanes[index];
  PageRow row;
  const auto spans = [&](const TimelineTrack<TimelineSpan>& track, std::vector<PageSpan>& out) {
    out.reserve(track.items().size());
    for (const TimelineSpan& span : track.items()) {
      const std::int64_t from = positionOf(model, span.from, span.at);
      // Open: to the end of the page's axis, where the writer puts it.
      const std::int64_t to = span.to == 0 ? std::numeric_limits<std::int64_t>::max()
                                           : positionOf(model, span.to, span.toAt);
      // The detail is that of the line which began the span; its end has only a position and a
      // line number.
      out.push_back({from, to, span.from, span.to, host(model, span.host),
                     detail(details, span.from, file)});
    }
  };
  spans(lane.bands, row.bands);
  spans(lane.journal, row.journal);
  row.marks.reserve(lane.marks.items().size());
  for (const TimelineMark& mark : lane.marks.items()) {
    row.marks.push_back({positionOf(model, mark.from, mark.at), mark.from, mark.status,
                         mark.removed, detail(details, mark.from, file)});
  }
  row.labels.reserve(lane.labels.items().size());
  for (const TimelineLabel& label : lane.labels.items()) {
    row.labels.push_back({positionOf(model, label.from, label.at), label.from,
                          labelText(model, label), label.minor(), detail(details, label.from, file)});
  }
  // The coarsest of the four tracks speaks for the whole row: widths of 0, 8, 0 and 2 give 8.
  row.keptOnePer = std::max({keptOnePer(model, lane.bands), keptOnePer(model, lane.journal),
                             keptOnePer(model, lane.marks), keptOnePer(model, lane.labels)});
  return row;
}

PageLane& TimelinePageBuilder::lane(const TimelineModel& model, std::size_t index,
                                    const TimelineDetails* details, std::size_t file) {
  const TimelineLane& from = model.lanes[index];
  // The reference holds only until another lane is appended, which may move the list. Nothing
  // called below appends one, and callers must not keep the result across the next call.
  PageLane& lane = page.lanes.emplace_back();
  lane.eid = from.eid.toString();
  lane.name = from.name;
  // Set only for a lane that is itself a parent or a move's target in the model, which ties it to
  // its entry among the hosts.
  if (model.hostIndex.count(from.eid) != 0) lane.host = host(model, from.eid);
  // `index` must mean the same lane in the details as in the model, since the details know lanes
  // by number only.
  lane.detailsLeftOut = details != nullptr && details->leftOut(index);
  lane.rows.push_back(row(model, index, details, file));
  return lane;
}

void TimelinePageBuilder::ticks(const TimelineModel& model, const TimelineDetails* details,
                                std::size_t file) {
  for (const TimelineTick& tick : model.refused.items()) {
    // A merged tick stands for several refused lines but carries the reason of the first; its
    // count tells how many there are.
    const std::string* reason = details != nullptr ? details->reasonOf(tick.from) : nullptr;
    page.ticks.push_back({positionOf(model, tick.from, tick.at), tick.from, tick.count, file,
                          reason != nullptr ? *reason : std::string()});
  }
}

PageData timelinePage(const TimelineModel& model, const TimelineDetails* details,
                      const TimelinePageSource& source) {
  PageData page;
  TimelinePageBuilder builder(page);
  page.title = source.title;
  page.axis = TimelinePageBuilder::axisOf(model, source.lines);
  page.lines = source.lines;
  page.environments = model.environments();
  page.refused = model.refusedCount;
  // This count stops at kCountedExactly, so at that value the number left out may be larger.
  page.lanesLeftOut = model.leftOut.count();
  page.filtered = model.filtered;
  const std::size_t file = builder.file(source.file);
  // The model's hosts first, in its order: their looks are the SVG's.
  for (const QRBEID& host : model.hosts) builder.host(model, host);
  page.lanes.reserve(model.lanes.size());
  for (std::size_t i = 0; i < model.lanes.size(); ++i) builder.lane(model, i, details, file);
  builder.ticks(model, details, file);
  return page;
}

}  // namespace Replay
}  // namespace QRB
