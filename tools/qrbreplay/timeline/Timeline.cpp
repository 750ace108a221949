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

TimelineRecorder::TimelineRecorder(const TimelineFilter& filter)
    : envFilter(filter.envs.begin(), filter.envs.end()),
      hostFilter(filter.hosts.begin(), filter.hosts.end()) {
  model.filtered = !envFilter.empty() || !hostFilter.empty();
}

bool TimelineRecorder::admits(const QRBEID& eid, const QRBEID& parent,
                              const QRBEID& movingTo) const {
  if (!model.filtered) return true;
  return envFilter.count(eid) != 0 || hostFilter.count(eid) != 0 ||
         (parent.isValid() && hostFilter.count(parent) != 0) ||
         (movingTo.isValid() && hostFilter.count(movingTo) != 0);
}

TimelineLane* TimelineRecorder::laneFor(const QRBEID& eid) {
  const auto found = model.laneOf.find(eid);
  return found == model.laneOf.end() ? nullptr : &model.lanes[found->second];
}

std::string TimelineRecorder::hostName(const QRBEID& host) const {
  const auto found = model.hostNames.find(host);
  if (found != model.hostNames.end() && !found->second.empty()) return found->second;
  return host.isValid() ? host.toString().substr(0, 8) + "..." : std::string("no host");
}

void TimelineRecorder::addHost(const QRBEID& host, const QRBEnvCache& cache) {
  if (!host.isValid() || model.hostIndex.count(host) != 0) return;
  model.hostIndex[host] = model.hosts.size();
  model.hosts.push_back(host);
  if (const boost::shared_ptr<QRBEnv> record = cache.getEnvCopy(host)) {
    model.hostNames[host] = nameOf(*record);
  }
}

void TimelineRecorder::setParent(std::size_t index, const QRBEID& parent, bool present) {
  TimelineLane& lane = model.lanes[index];
  if (lane.present) {
    const auto found = model.children.find(lane.parent);
    if (found != model.children.end()) {
      found->second.erase(index);
      if (found->second.empty()) model.children.erase(found);
    }
  }
  if (present && parent.isValid()) model.children[parent].insert(index);
  lane.parent = parent;
  lane.present = present;
}

void TimelineRecorder::label(TimelineLane& lane, std::size_t line, std::string text, bool minor) {
  lane.labels.add(TimelineLabel{line, now, std::move(text), minor}, keepLater<TimelineLabel>,
                  model.timed);
}

// A host left the cache: the lanes that still name it as their parent stay.
void TimelineRecorder::hostGone(const QRBEID& host, std::size_t line) {
  const auto found = model.children.find(host);
  if (found == model.children.end()) return;
  const std::size_t staying = found->second.size();
  const std::string name = hostName(host);
  for (const std::size_t child : found->second) {
    label(model.lanes[child], line, "parent " + name + " gone");
  }
  if (TimelineLane* lane = laneFor(host)) {
    label(*lane, line, "gone, " + std::to_string(staying) + (staying == 1 ? " stays" : " stay"));
  }
}

void TimelineRecorder::updateFromCache(const QRBEID& eid, const QRBEnvCache& cache,
                                       std::size_t line, const QRBEID& movingTo) {
  if (!eid.isValid()) return;
  const boost::shared_ptr<QRBEnv> record = cache.getEnvCopy(eid);
  TimelineLane* lane = laneFor(eid);
  if (lane == nullptr) {
    if (!record || model.leftOut.count(eid) != 0) return;
    if (!admits(eid, record->getParentEID(), movingTo)) return;
    if (model.lanes.size() >= kMaxTimelineLanes) {
      model.leftOut.insert(eid);
      return;
    }
    model.laneOf[eid] = model.lanes.size();
    model.lanes.emplace_back();
    lane = &model.lanes.back();
    lane->eid = eid;
    lane->firstLine = line;
  }
  const std::size_t index = model.laneOf[eid];
  if (!record) {
    if (lane->present) {
      close(lane->bands.back(), line);
      lane->marks.add(TimelineMark{line, now, 0, true}, keepLater<TimelineMark>, model.timed);
      setParent(index, lane->parent, false);
      if (model.hostIndex.count(eid) != 0) hostGone(eid, line);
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
  if (model.hostIndex.count(eid) != 0 && !name.empty()) model.hostNames[eid] = name;
  addHost(parent, cache);
  if (!lane->present) {
    lane->bands.add(TimelineSpan{line, now, 0, 0, parent}, mergeSpan, model.timed);
    if (status != 0 || transition != 0) {
      lane->marks.add(TimelineMark{line, now, status, false}, keepLater<TimelineMark>, model.timed);
    }
    setParent(index, parent, true);
  } else {
    if (parent != lane->parent) {
      close(lane->bands.back(), line);
      lane->bands.add(TimelineSpan{line, now, 0, 0, parent}, mergeSpan, model.timed);
      setParent(index, parent, true);
    }
    if (status != lane->status || transition != lane->transition) {
      lane->marks.add(TimelineMark{line, now, status, false}, keepLater<TimelineMark>, model.timed);
    }
  }
  lane->status = status;
  lane->transition = transition;
}

void TimelineRecorder::close(TimelineSpan& span, std::size_t line) const {
  span.to = line;
  span.toAt = now;
}

void TimelineRecorder::lineReplayed(const ReplayedLine& line) {
  const std::size_t n = line.number;
  // The axis is time while every line has one; a time earlier than the line
  // before it is drawn at that line's, so that nothing runs backwards.
  if (!line.time) {
    model.timed = false;
  } else if (!sawLine) {
    model.timed = true;
    model.firstTime = *line.time;
  } else if (model.timed && *line.time > model.firstTime) {
    // In unsigned arithmetic: the difference of two times always fits.
    now = std::max(
        now, static_cast<std::uint64_t>(*line.time) - static_cast<std::uint64_t>(model.firstTime));
  }
  model.lastAt = now;
  sawLine = true;
  const std::vector<JournalChange>& changes = journal.follow(line);

  // What the journal restored first: a host that goes down moves its
  // environments before it leaves, and those are not left behind.
  for (const JournalChange& change : changes) {
    if (change.kind == JournalChange::kRestored) {
      updateFromCache(change.eid, line.cache, n, change.floatParent);
    }
  }
  updateFromCache(concernedEid(line.record), line.cache, n, QRBEID());
  for (const JournalChange& change : changes) {
    if (change.kind == JournalChange::kHeld) {
      updateFromCache(change.eid, line.cache, n, change.floatParent);
    }
    TimelineLane* lane = laneFor(change.eid);
    if (lane == nullptr) continue;
    switch (change.kind) {
      case JournalChange::kHeld:
        if (lane->journaled) break;
        lane->journaled = true;
        addHost(change.floatParent, line.cache);
        lane->journal.add(TimelineSpan{n, now, 0, 0, change.floatParent}, mergeSpan, model.timed);
        break;
      case JournalChange::kRestored:
      case JournalChange::kDropped:
        if (lane->journaled) {
          lane->journaled = false;
          close(lane->journal.back(), n);
        }
        if (change.kind == JournalChange::kRestored) {
          label(*lane, n, "moved to " + hostName(change.floatParent), true);
        } else {
          label(*lane, n, "move to " + hostName(change.floatParent) + " dropped");
        }
        break;
    }
  }
}

void TimelineRecorder::lineRefused(std::size_t lineNumber, const std::string&) {
  ++model.refusedCount;
  model.refused.add(TimelineTick{lineNumber, now, 1}, addTicks, model.timed);
}

void TimelineRecorder::writeSvg(std::ostream& out, const std::string& title,
                                std::size_t lastLine) const {
  drawTimeline(model, out, title, lastLine);
}

}  // namespace Replay
}  // namespace QRB
