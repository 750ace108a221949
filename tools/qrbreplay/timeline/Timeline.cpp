/*
 * Turns replayed lines into the bounded model that the picture is drawn from. For each line, the
 * time is settled first, because the items recorded after it are stamped with it; then the cache
 * is read for the environments that the line or its journal actions name. Each lane remembers the
 * parent, status and presence last seen, and a difference from the cache's record adds a band or a
 * mark or closes a band. Journal actions open and close a second track of spans. Tracks merge
 * their items to stay within a limit shared by the lanes, which falls as lanes are added.
 */
#include "qrbreplay/timeline/Timeline.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "QRBFunctionalityCore/QRBEnv.h"
#include "QRBFunctionalityCore/QRBEnvConfig.h"
#include "qrbreplay/timeline/TimelineSvg.h"

namespace QRB {
namespace Replay {
namespace {

// Enough of a name for a label; the drawing escapes and cuts it further.
constexpr std::size_t kNameBytes = 64;

// Value 1 of the record's configuration, as it is; "" without one.
std::string nameOf(const QRBEnv& record) {
  const QRBEnvConfig* config = record.getConfig().get();
  if (config == nullptr) return std::string();
  const std::optional<std::string> name = config->getContent().findString(1);
  return name ? name->substr(0, kNameBytes) : std::string();
}

}  // namespace

TimelineRecorder::TimelineRecorder(const TimelineFilter& filter_, TimelineKeeps keeps,
                                   std::size_t detailBytes)
    : filter(filter_),
      envFilter(filter_.envs.begin(), filter_.envs.end()),
      hostFilter(filter_.hosts.begin(), filter_.hosts.end()) {
  kept.filtered = !envFilter.empty() || !hostFilter.empty();
  if (keeps == TimelineKeeps::kDetails) detailed = std::make_unique<TimelineDetails>(detailBytes);
}

// Tries all three EIDs without stopping at the first match, since each match is also noted in
// `matched`, which warnings() reads to tell which filter entries found nothing. It is asked only
// while an environment has no lane: once admitted, an environment stays drawn even if it later
// moves away from the host that matched.
bool TimelineRecorder::admits(const QRBEID& eid, const QRBEID& parent, const QRBEID& movingTo) {
  if (!kept.filtered) return true;
  bool admitted = false;
  // The environment itself by either filter (a host asked for is drawn);
  // its parent or the host it moves to by the hosts'.
  const auto match = [&](const QRBEID& named, bool itself) {
    if (!named.isValid()) return;
    if ((itself && envFilter.count(named) != 0) || hostFilter.count(named) != 0) {
      matched.insert(named);
      admitted = true;
    }
  };
  match(eid, true);
  match(parent, false);
  match(movingTo, false);
  return admitted;
}

// The pointer goes into the lanes' contiguous storage, so it must not be held across newLane(),
// which appends there and may move them.
TimelineLane* TimelineRecorder::laneFor(const QRBEID& eid) {
  const auto found = kept.laneOf.find(eid);
  return found == kept.laneOf.end() ? nullptr : &kept.lanes[found->second];
}

TimelineLane* TimelineRecorder::newLane(const QRBEID& eid, std::size_t line) {
  // Taken before the append, so the size is the new lane's index.
  kept.laneOf[eid] = kept.lanes.size();
  kept.lanes.emplace_back();
  TimelineLane& lane = kept.lanes.back();
  lane.eid = eid;
  lane.firstLine = line;
  // Fewer items per track as lanes come, so that all of them stay within the
  // bound: the lanes that are there already merge at once.
  const std::size_t next = trackLimit(kept.lanes.size());
  if (next < limit) {
    limit = next;
    for (TimelineLane& each : kept.lanes) {
      const std::size_t index = indexOf(each);
      each.bands.fold(tracked<TimelineSpan>(index, mergeSpan), kept.timed, limit);
      each.journal.fold(tracked<TimelineSpan>(index, mergeSpan), kept.timed, limit);
      each.marks.fold(tracked<TimelineMark>(index, mergeMark), kept.timed, limit);
      each.labels.fold(tracked<TimelineLabel>(index, mergeLabel), kept.timed, limit);
    }
  }
  return &kept.lanes.back();
}

// A host's index is its order of first appearance and does not change afterwards. A host past the
// bound gets no index, so the checks of `hostIndex` in updateFromCache() pass over it: it gets no
// "gone" labels when it leaves.
void TimelineRecorder::addHost(const QRBEID& host, const QRBEnvCache& cache) {
  if (!host.isValid() || kept.hostIndex.count(host) != 0) return;
  if (kept.hosts.size() >= kMaxTimelineHosts) {
    kept.hostsLeftOut.add(host);
    return;
  }
  kept.hostIndex[host] = kept.hosts.size();
  kept.hosts.push_back(host);
  if (const boost::shared_ptr<QRBEnv> record = cache.getEnvCopy(host)) {
    kept.hostNames[host] = nameOf(*record);
  }
}

// Keeps `children`, the lanes present under each parent, in step with the lanes' own fields. The
// lane must leave its old parent's set before `lane.parent` is overwritten, as that field is the
// key to find the set. A lane that leaves the cache keeps its last parent in the field but is in
// no set.
void TimelineRecorder::setParent(std::size_t index, const QRBEID& parent, bool present) {
  TimelineLane& lane = kept.lanes[index];
  if (lane.present) {
    const auto found = kept.children.find(lane.parent);
    if (found != kept.children.end()) {
      found->second.erase(index);
      if (found->second.empty()) kept.children.erase(found);
    }
  }
  if (present && parent.isValid()) kept.children[parent].insert(index);
  lane.parent = parent;
  lane.present = present;
}

// Each item's detail is kept before the item is added: the add may merge it
// away at once.
void TimelineRecorder::label(TimelineLane& lane, std::size_t line, TimelineLabel::Kind kind,
                             const QRBEID& host, std::uint32_t staying) {
  const std::size_t index = indexOf(lane);
  if (detailed) detailed->keep(index);
  lane.labels.add(TimelineLabel{line, now, host, staying, kind},
                  tracked<TimelineLabel>(index, mergeLabel), kept.timed, limit);
}

void TimelineRecorder::mark(TimelineLane& lane, std::size_t line, std::int32_t status,
                            bool removed) {
  const std::size_t index = indexOf(lane);
  if (detailed) detailed->keep(index);
  lane.marks.add(TimelineMark{line, now, status, removed}, tracked<TimelineMark>(index, mergeMark),
                 kept.timed, limit);
}

void TimelineRecorder::span(TimelineLane& lane, TimelineTrack<TimelineSpan>& track,
                            std::size_t line, const QRBEID& host) {
  const std::size_t index = indexOf(lane);
  if (detailed) detailed->keep(index);
  // The zeros are the span's end, which close() fills in later.
  track.add(TimelineSpan{line, now, 0, 0, host}, tracked<TimelineSpan>(index, mergeSpan),
            kept.timed, limit);
}

// A host left the cache: the lanes that still name it as their parent stay.
void TimelineRecorder::hostGone(const QRBEID& host, std::size_t line) {
  const auto found = kept.children.find(host);
  if (found == kept.children.end()) return;
  // For example, with two lanes still under the host, each of them gets a "parent gone" label and
  // the host's own lane gets one label with the count 2.
  const std::size_t staying = found->second.size();
  for (const std::size_t child : found->second) {
    label(kept.lanes[child], line, TimelineLabel::kParentGone, host);
  }
  if (TimelineLane* lane = laneFor(host)) {
    label(*lane, line, TimelineLabel::kHostGone, host, static_cast<std::uint32_t>(staying));
  }
}

// Brings one lane up to date with the cache by comparing the record with what the lane remembers,
// so a call that finds nothing changed adds no item. `movingTo` serves only to let the host filter
// admit a new lane.
void TimelineRecorder::updateFromCache(const QRBEID& eid, const QRBEnvCache& cache,
                                       std::size_t line, const QRBEID& movingTo) {
  if (!eid.isValid()) return;
  const boost::shared_ptr<QRBEnv> record = cache.getEnvCopy(eid);
  TimelineLane* lane = laneFor(eid);
  if (lane == nullptr) {
    // An environment without a record opens no lane, so a lane starts with a record in hand.
    if (!record || kept.leftOut.has(eid)) return;
    if (!admits(eid, record->getParentEID(), movingTo)) return;
    if (kept.lanes.size() >= kMaxTimelineLanes) {
      kept.leftOut.add(eid);
      return;
    }
    lane = newLane(eid, line);
  }
  const std::size_t index = kept.laneOf[eid];
  if (!record) {
    // Only the first call after the record went does this; later ones find `present` false. A span
    // held by the journal is left open here, since its end comes from a journal action and not
    // from the cache.
    if (lane->present) {
      close(lane->bands.back(), line);
      mark(*lane, line, 0, true);
      // Before hostGone(), so that the counts of children no longer include this lane.
      setParent(index, lane->parent, false);
      if (kept.hostIndex.count(eid) != 0) hostGone(eid, line);
    }
    return;
  }
  const QRBEID parent = record->getParentEID();
  const std::int32_t status = record->getStatus().getStatus();
  const std::int32_t transition = record->getStatus().getTransition();
  // A record without a configuration (one a status event inserted) keeps
  // the name the lane had.
  const std::string name = nameOf(*record);
  if (!name.empty()) lane->name = name;
  if (kept.hostIndex.count(eid) != 0 && !name.empty()) kept.hostNames[eid] = name;
  addHost(parent, cache);
  // First entry or a return after leaving: a new band is opened even under the same parent as
  // before. The status is compared with zero and not with the lane's old one, so a record that
  // enters with status 0 and transition 0 gets no mark.
  if (!lane->present) {
    span(*lane, lane->bands, line, parent);
    if (status != 0 || transition != 0) mark(*lane, line, status, false);
    setParent(index, parent, true);
  } else {
    if (parent != lane->parent) {
      close(lane->bands.back(), line);
      span(*lane, lane->bands, line, parent);
      setParent(index, parent, true);
    }
    // A change of transition alone also makes a mark, with the status it already had.
    if (status != lane->status || transition != lane->transition) {
      mark(*lane, line, status, false);
    }
  }
  lane->status = status;
  lane->transition = transition;
}

void TimelineRecorder::close(TimelineSpan& item, std::size_t line) const {
  item.to = line;
  item.toAt = now;
}

void TimelineRecorder::followTime(const ReplayedLine& line) {
  if (!line.time) {
    kept.timed = false;
  } else {
    const std::int64_t time = *line.time;
    // Only the first replayed line can turn the time axis on. Any later line without a time, or
    // with an earlier one, turns it off, and nothing turns it on again.
    if (!sawLine) {
      kept.timed = true;
      kept.firstTime = time;
    }
    // Compared with the line just before that had a time, not with the latest time so far: times
    // 100, 130, 110, 120 count one line back, by 20. Equal times are in order.
    if (sawLine && time < lastTime) {
      // In unsigned arithmetic: the difference of two times always fits.
      const std::uint64_t back =
          static_cast<std::uint64_t>(lastTime) - static_cast<std::uint64_t>(time);
      ++kept.linesBack;
      // Strictly greater, so among equal steps back the earliest line is the one reported.
      if (back > kept.mostBack) {
        kept.mostBack = back;
        kept.mostBackLine = line.number;
      }
      // Times no longer give the lines' order: the axis is lines for good.
      kept.timed = false;
    }
    if (kept.timed) {
      // An offset from the first line's time: a first time of 1000 and a time of 1500 give 500. It
      // cannot be negative, as `timed` is already false once a time has gone back.
      now = static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(kept.firstTime);
    }
    lastTime = time;
  }
  if (!kept.timed) now = 0;
  kept.lastAt = now;
  sawLine = true;
}

void TimelineRecorder::lineReplayed(const ReplayedLine& line) {
  const std::size_t n = line.number;
  // Must come first: the marks, spans and labels below take their time from `now`.
  followTime(line);
  if (detailed) detailed->begin(line);
  // What the journal did, as the updater's journal observer told it.
  const std::vector<ReplayJournalAction>& changes = line.journal;

  // What the journal restored first: a host that goes down moves its
  // environments before it leaves, and those are not left behind.
  for (const ReplayJournalAction& change : changes) {
    if (change.kind == QRBJournalAction::kRestored) {
      updateFromCache(change.eid, line.cache, n, change.floatParent);
    }
  }
  // No host is passed as the move's target, so here only the environment itself or its parent can
  // match a filter.
  updateFromCache(concernedEid(line.record), line.cache, n, QRBEID());
  for (const ReplayJournalAction& change : changes) {
    if (change.kind == QRBJournalAction::kChanged) continue;
    if (change.kind == QRBJournalAction::kAdded) {
      updateFromCache(change.eid, line.cache, n, change.floatParent);
    }
    // Looked up after updateFromCache(), which may have added a lane and moved the others. There
    // is none when the environment was filtered out, left out by the bound, or not yet seen in the
    // cache.
    TimelineLane* lane = laneFor(change.eid);
    if (lane == nullptr) continue;
    switch (change.kind) {
      case QRBJournalAction::kAdded:
        // Further events added to a held move leave its span as it is, starting at the first one
        // and naming that one's host.
        if (lane->journaled) break;
        lane->journaled = true;
        // The target may be no environment's parent yet, and this gives it its place among the
        // hosts.
        addHost(change.floatParent, line.cache);
        span(*lane, lane->journal, n, change.floatParent);
        break;
      case QRBJournalAction::kRestored:
      case QRBJournalAction::kDropped:
        // Without an open span there is nothing to close, but the label is still added.
        if (lane->journaled) {
          lane->journaled = false;
          close(lane->journal.back(), n);
        }
        label(*lane, n,
              change.kind == QRBJournalAction::kRestored ? TimelineLabel::kMoved
                                                         : TimelineLabel::kMoveDropped,
              change.floatParent);
        break;
      case QRBJournalAction::kChanged:
        break;
    }
  }
  if (detailed) {
    detailed->end();
    detailed->bound(kept);
  }
}

void TimelineRecorder::lineRefused(std::size_t lineNumber, const std::string& reason) {
  ++kept.refusedCount;
  if (detailed) detailed->refused(lineNumber, reason);
  // The line has no time of its own, so the tick takes `now` as the last replayed line left it.
  // There is one such track for the whole picture, so it has the full limit and not the lanes'
  // shrinking one. When two ticks merge, the later one's details are released.
  kept.refused.add(
      TimelineTick{lineNumber, now, 1},
      [this](TimelineTick& into, const TimelineTick& next) {
        addTicks(into, next);
        if (detailed) detailed->releaseRefused(next.from);
      },
      kept.timed, kMaxTrackItems);
}

void TimelineRecorder::writeSvg(std::ostream& out, const std::string& title,
                                std::size_t lastLine) const {
  drawTimeline(kept, out, title, lastLine);
}

std::vector<std::string> TimelineRecorder::warnings() const {
  std::vector<std::string> list;
  // Shared by both loops, so an EID given twice, or to both filters, is warned about once, under
  // the first option that named it.
  std::set<QRBEID> told;
  for (const QRBEID& eid : filter.envs) {
    if (matched.count(eid) == 0 && told.insert(eid).second) {
      list.push_back("--timeline-env " + eid.toString() +
                     " names no environment of the trace: no lane is drawn for it");
    }
  }
  for (const QRBEID& eid : filter.hosts) {
    if (matched.count(eid) == 0 && told.insert(eid).second) {
      list.push_back("--timeline-host " + eid.toString() +
                     " names no host of the trace: no lane is drawn for it");
    }
  }
  if (kept.linesBack > 0) {
    list.push_back("--timeline: " + timeBackText(kept) + ": the picture is drawn over trace lines");
  }
  return list;
}

}  // namespace Replay
}  // namespace QRB
