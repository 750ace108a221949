/*
 * Records what each host of a group does while it is replayed, then lays the hosts' views side by
 * side, as an SVG picture or as the data of a page. The constructor attaches one recorder per
 * drawn host, so it has to run before the lines are replayed. Afterwards writeSvg and page both
 * start from choose, whose first call settles the hosts, environments and disagreements to draw
 * and keeps them for later calls. When there are times, each host's offsets are measured from its
 * own first time and are moved onto one axis that begins at the earliest of them; otherwise each
 * host keeps its own line numbers.
 */
#include "qrbreplay/timeline/GroupTimeline.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "QRBTrace/QRBTraceTime.h"
#include "qrbreplay/group/EnvFields.h"
#include "qrbreplay/group/GroupReplay.h"
#include "qrbreplay/timeline/TimelinePage.h"

namespace QRB {
namespace Replay {

namespace {

// The largest size_t, which no lane index reaches; it marks an environment that a host's model has
// no lane for.
constexpr std::size_t kNoLane = static_cast<std::size_t>(-1);
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// `track` with each item's time later by `offset`.
template <class Item, class Merge>
TimelineTrack<Item> rebased(const TimelineTrack<Item>& track, std::uint64_t offset, Merge merge) {
  TimelineTrack<Item> out;
  for (Item item : track.items()) {
    item.at += offset;
    // Resolved at compile time, so that item types without `to` and `toAt` still compile. A span
    // whose `to` is 0 keeps its toAt unshifted; for others both ends move alike: with offset 100,
    // a span from 5 to 8 becomes 105 to 108.
    if constexpr (std::is_same_v<Item, TimelineSpan>) {
      if (item.to != 0) item.toAt += offset;
    }
    out.add(item, merge, true, kUnbounded);
  }
  return out;
}

// The phrases may carry their verb: 1 with "more host is" gives "1 more host is", 3 gives "3 more
// hosts are". Zero takes the plural.
std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// One environment merged over the hosts drawn, keyed by its EID.
struct GroupTimeline::Env {
  QRBEID eid;
  std::string name;
  // Nanoseconds since 1970 when the group is timed, else a line number. It starts at the maximum
  // so that the first std::min replaces it.
  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  // Indexed by position in Choice::agents, not by the host's index in the group; the two differ
  // once a host without usable times has been skipped.
  std::vector<std::size_t> laneIn;  // by agent drawn: its lane in that host's model
  bool disagrees = false;
};

// What choose() settled, shared by both outputs so that they show the same selection. `first` and
// `last` stay 0 when the group has no times.
struct GroupTimeline::Choice {
  struct Interval {
    std::size_t env;  // in envs
    GroupField field;
    std::int64_t from;
    std::optional<std::int64_t> to;  // none: open at the end
  };
  std::vector<std::size_t> agents;  // hosts drawn, by index in the group
  bool timed = false;
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::size_t lastLine = 0;
  std::vector<Env> envs;  // in the order they first appeared
  std::size_t envsLeftOut = 0;
  TimelineCount leftOut;
  std::vector<Interval> intervals;
  std::size_t intervalsLeftOut = 0;
  std::size_t refused = 0;
  std::size_t lines = 0;
  std::vector<std::string> warnings;
  std::vector<std::string> notes;
};

GroupTimeline::GroupTimeline(GroupReplay& group_, TimelineKeeps keeps) : group(group_) {
  const std::size_t drawn = std::min(group.hostCount(), kMaxTimelineAgents);
  // recorders[h] belongs to group.host(h); choose relies on the two indexes being equal. The
  // recorders are owned here and the hosts only observe through a plain pointer, so this object
  // must outlive the replay.
  for (std::size_t h = 0; h < drawn; ++h) {
    // The page's budget of details shared by the hosts drawn.
    recorders.push_back(std::make_unique<TimelineRecorder>(
        TimelineFilter(), keeps, kMaxPageBytes / std::max<std::size_t>(drawn, 1)));
    group.host(h).addObserver(recorders.back().get());
  }
}

// Defined here because Choice is complete only in this file, and destroying the pointer that owns
// it needs the complete type.
GroupTimeline::~GroupTimeline() = default;

// Empty until writeSvg or page has run, since the warnings are made by choose().
std::vector<std::string> GroupTimeline::warnings() const {
  return chosen ? chosen->warnings : std::vector<std::string>();
}

// Computed once and then returned as it stands, so the first call must wait until every host has
// been replayed: lines that come later would not change the selection.
const GroupTimeline::Choice& GroupTimeline::choose() {
  if (chosen) return *chosen;
  chosen = std::make_unique<Choice>();
  Choice& c = *chosen;
  // The line and refusal totals cover the whole group, including hosts that are not drawn.
  for (std::size_t h = 0; h < group.hostCount(); ++h) {
    c.lines += group.host(h).summary().lines;
    c.refused += group.host(h).summary().refused;
  }
  bool anyTimed = false;
  // One timed host is enough to give the picture a time axis. Hosts without usable times are then
  // dropped with a warning, as line numbers and nanoseconds cannot share an axis.
  for (const auto& recorder : recorders) anyTimed = anyTimed || recorder->model().timed;
  c.timed = anyTimed;
  for (std::size_t h = 0; h < recorders.size(); ++h) {
    const TimelineModel& model = recorders[h]->model();
    if (c.timed && !model.timed) {
      c.warnings.push_back(group.host(h).name() +
                           ": its lines have no times, or their times go back; the timeline "
                           "leaves its view out");
      continue;
    }
    if (c.timed) {
      // The axis is the union of the hosts' ranges: 100 to 150 and 120 to 300 give 100 to 300. The
      // end is added as unsigned because signed overflow would be undefined. An empty c.agents
      // marks the first host accepted, whose range replaces the initial zeros, so the push_back
      // has to stay below this block.
      const std::int64_t first = model.firstTime;
      const std::int64_t last =
          static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + model.lastAt);
      c.first = c.agents.empty() ? first : std::min(c.first, first);
      c.last = c.agents.empty() ? last : std::max(c.last, last);
    }
    c.lastLine = std::max(c.lastLine, group.host(h).summary().lines);
    c.agents.push_back(h);
  }
  if (group.hostCount() > recorders.size()) {
    c.notes.push_back(
        plural(group.hostCount() - recorders.size(), "more host is", "more hosts are") +
        " not drawn: at most " + std::to_string(kMaxTimelineAgents) +
        " hosts, the first in the report's order.");
  }
  if (!c.timed && !c.agents.empty()) {
    c.warnings.push_back(
        "the group's lines have no times: the timeline draws each host's view "
        "over its own line numbers, and marks no disagreement, whose times it cannot place");
  }

  // Every environment of the hosts drawn, with where it first appeared.
  std::map<QRBEID, Env> all;
  for (std::size_t k = 0; k < c.agents.size(); ++k) {
    const TimelineModel& model = recorders[c.agents[k]]->model();
    for (std::size_t i = 0; i < model.lanes.size(); ++i) {
      const TimelineLane& lane = model.lanes[i];
      Env& env = all[lane.eid];
      env.eid = lane.eid;
      // The first host drawn that knows a name for the environment decides it.
      if (env.name.empty()) env.name = lane.name;
      if (env.laneIn.empty()) env.laneIn.assign(c.agents.size(), kNoLane);
      env.laneIn[k] = i;
      std::int64_t first = static_cast<std::int64_t>(lane.firstLine);
      if (c.timed) {
        // The earlier of the lane's first band and first mark, or the end of the host's view when
        // it has neither. With firstTime 1000, a band at 40 and a mark at 25, the environment
        // first appears at 1025.
        std::uint64_t at = model.lastAt;
        if (!lane.bands.empty()) at = std::min(at, lane.bands.items().front().at);
        if (!lane.marks.empty()) at = std::min(at, lane.marks.items().front().at);
        first = static_cast<std::int64_t>(static_cast<std::uint64_t>(model.firstTime) + at);
      }
      env.first = std::min(env.first, first);
    }
  }

  // The disagreements the report gives, open ones first.
  std::vector<std::tuple<QRBEID, GroupField, std::int64_t, std::optional<std::int64_t>>> found;
  std::size_t notKept = 0;
  const auto keep = [&](const QRBEID& env, GroupField field, std::int64_t from,
                        std::optional<std::int64_t> to) {
    const auto it = all.find(env);
    // A host left out of the axis (no times, or times that go back) can
    // place a disagreement wholly before or after the hosts drawn.
    const bool outside = from > c.last || (to && *to < c.first);
    if (it == all.end() || !c.timed || outside) {
      ++notKept;
      return;
    }
    // Set before the limit is checked, so an environment keeps its priority for a lane even when
    // its interval is one too many to draw.
    it->second.disagrees = true;
    if (found.size() < kMaxTimelineIntervals) {
      found.emplace_back(env, field, from, to);
    } else {
      ++c.intervalsLeftOut;
    }
  };
  // Open disagreements go in before resolved ones, so they are the last to fall to
  // kMaxTimelineIntervals. One without a known start is drawn from the beginning of the axis.
  for (const OpenDisagreement& open : group.disagreements()) {
    keep(open.env, open.field, open.since.value_or(c.first), std::nullopt);
  }
  group.visitResolved([&](const ResolvedDisagreement& resolved) {
    keep(resolved.env, resolved.field, resolved.start, resolved.end);
  });

  // As many environments as the lanes hold: those that disagree first.
  std::vector<Env*> order;
  for (auto& [eid, env] : all) order.push_back(&env);
  const auto earlier = [](const Env* a, const Env* b) {
    return std::tie(a->first, a->eid) < std::tie(b->first, b->eid);
  };
  // This order only decides who gets a lane; the second sort below puts the chosen ones back in
  // order of appearance. The EID breaks ties, so the result is the same on each run.
  std::stable_sort(order.begin(), order.end(), [&](const Env* a, const Env* b) {
    if (a->disagrees != b->disagrees) return a->disagrees;
    return earlier(a, b);
  });
  // Each environment takes a heading and one lane per host: a limit of 100 lanes with 3 hosts
  // leaves room for 100 / 4 = 25. At least one is drawn however many hosts there are.
  const std::size_t room = std::max<std::size_t>(1, kMaxTimelineLanes / (c.agents.size() + 1));
  if (order.size() > room) {
    c.envsLeftOut = order.size() - room;
    for (std::size_t i = room; i < order.size(); ++i) c.leftOut.add(order[i]->eid);
    order.resize(room);
  }
  std::sort(order.begin(), order.end(), earlier);
  std::map<QRBEID, std::size_t> place;
  for (Env* env : order) {
    // The EID has to be read before the next line moves the environment out of the map.
    place[env->eid] = c.envs.size();
    c.envs.push_back(std::move(*env));
  }
  for (const auto& [env, field, from, to] : found) {
    // A disagreement kept above can still lose its place here, when its environment got no lane;
    // it then joins those the note counts.
    const auto at = place.find(env);
    if (at == place.end()) {
      ++notKept;
      continue;
    }
    c.intervals.push_back({at->second, field, from, to});
  }
  // They were collected with the open ones first; this puts them in order of their start.
  std::stable_sort(c.intervals.begin(), c.intervals.end(),
                   [](const Choice::Interval& a, const Choice::Interval& b) {
                     return std::tie(a.from, a.env, a.field) < std::tie(b.from, b.env, b.field);
                   });
  if (c.envsLeftOut > 0) {
    c.notes.push_back(plural(c.envsLeftOut, "more environment is", "more environments are") +
                      " not drawn: at most " + std::to_string(kMaxTimelineLanes) +
                      " lanes, a heading and one per host for each environment, those that "
                      "disagree first.");
  }
  if (notKept + c.intervalsLeftOut > 0) {
    c.notes.push_back(plural(notKept + c.intervalsLeftOut, "disagreement is", "disagreements are") +
                      " not drawn (the report lists them all).");
  }
  return c;
}

void GroupTimeline::writeSvg(std::ostream& out, const std::string& title) {
  const Choice& c = choose();
  // The picture's model: a heading lane and a lane per host for each environment.
  TimelineModel model;
  TimelineGroupView view;
  model.timed = c.timed;
  model.firstTime = c.first;
  // Subtracted as unsigned, so that a wide range cannot overflow; 0 when the group has no times.
  model.lastAt = static_cast<std::uint64_t>(c.last) - static_cast<std::uint64_t>(c.first);
  model.refusedCount = c.refused;
  // The parents of every host's view, in the hosts' order: one look each.
  for (const std::size_t h : c.agents) {
    const TimelineModel& from = recorders[h]->model();
    for (const QRBEID& host : from.hosts) {
      if (model.hostIndex.count(host) != 0) continue;
      if (model.hosts.size() < kMaxTimelineHosts) {
        model.hostIndex[host] = model.hosts.size();
        model.hosts.push_back(host);
      } else {
        model.hostsLeftOut.add(host);
      }
    }
    for (const auto& [host, name] : from.hostNames) model.hostNames.emplace(host, name);
  }
  std::vector<TimelineTick> ticks;
  for (std::size_t k = 0; k < c.agents.size(); ++k) {
    const TimelineModel& from = recorders[c.agents[k]]->model();
    // Never negative, as c.first is the minimum over the hosts drawn. A host starting at 1200 on
    // an axis starting at 1000 has offset 200, so its tick at 30 lands at 230.
    const std::uint64_t offset =
        c.timed ? static_cast<std::uint64_t>(from.firstTime) - static_cast<std::uint64_t>(c.first)
                : 0;
    for (TimelineTick tick : from.refused.items()) {
      tick.at += offset;
      ticks.push_back(tick);
    }
  }
  // Each host's ticks were appended as a block, so they have to be interleaved before they are
  // added to one track: by time, or by line number when there are no times.
  std::stable_sort(ticks.begin(), ticks.end(), [&](const TimelineTick& a, const TimelineTick& b) {
    return c.timed ? a.at < b.at : a.from < b.from;
  });
  for (const TimelineTick& tick : ticks) model.refused.add(tick, addTicks, c.timed, kUnbounded);

  std::vector<std::size_t> headOf;
  for (std::size_t e = 0; e < c.envs.size(); ++e) {
    const Env& env = c.envs[e];
    headOf.push_back(model.lanes.size());
    model.laneOf[env.eid] = model.lanes.size();
    // `head` refers into model.lanes and is filled at once, because the push_back of the rows
    // below may move the lanes. view.agents and view.envOf grow by one entry with every lane, a
    // heading's agent being empty, so that one index serves all three.
    TimelineLane& head = model.lanes.emplace_back();
    head.eid = env.eid;
    head.name = env.name;
    view.agents.emplace_back();
    view.envOf.push_back(e);
    for (std::size_t k = 0; k < c.agents.size(); ++k) {
      const TimelineModel& from = recorders[c.agents[k]]->model();
      // Added even when the host never saw the environment. Every environment therefore covers
      // exactly c.agents.size() + 1 lanes, which the intervals below count on.
      TimelineLane row;
      if (env.laneIn[k] != kNoLane) {
        const TimelineLane& lane = from.lanes[env.laneIn[k]];
        const std::uint64_t offset = c.timed ? static_cast<std::uint64_t>(from.firstTime) -
                                                   static_cast<std::uint64_t>(c.first)
                                             : 0;
        row.firstLine = lane.firstLine;
        row.bands = rebased(lane.bands, offset, mergeSpan);
        row.journal = rebased(lane.journal, offset, mergeSpan);
        row.marks = rebased(lane.marks, offset, mergeMark);
        row.labels = rebased(lane.labels, offset, mergeLabel);
      }
      row.eid = env.eid;
      model.lanes.push_back(std::move(row));
      view.agents.push_back(group.host(c.agents[k]).name());
      view.envOf.push_back(e);
    }
  }
  model.leftOut = c.leftOut;
  for (const Choice::Interval& interval : c.intervals) {
    TimelineGroupView::Interval drawn;
    drawn.lane = headOf[interval.env];
    drawn.lanes = c.agents.size() + 1;
    // Cut to the axis: an interval may begin before the hosts drawn did, or
    // end after them (the tooltip keeps its own times).
    const auto onAxis = [&c](std::int64_t at) {
      return static_cast<std::uint64_t>(std::clamp(at, c.first, c.last)) -
             static_cast<std::uint64_t>(c.first);
    };
    drawn.at = onAxis(interval.from);
    // A toAt of 0 stands for an open end, so a resolved interval gets at least 1. On an axis from
    // 1000 to 5000, one from 400 to 1000 is cut to 0 and 0, and is drawn as 0 to 1.
    drawn.toAt = interval.to ? std::max<std::uint64_t>(onAxis(*interval.to), 1) : 0;
    const Env& env = c.envs[interval.env];
    drawn.eid = env.eid.toString();
    drawn.field = fieldName(interval.field);
    drawn.title = (env.name.empty() ? std::string() : env.name + " ") + drawn.eid + ": " +
                  drawn.field + " differs from " + formatTraceTime(interval.from) +
                  (interval.to ? " to " + formatTraceTime(*interval.to) + " (resolved)"
                               : std::string(" to the end"));
    view.intervals.push_back(std::move(drawn));
  }
  view.summary = plural(c.agents.size(), "host", "hosts") +
                 ", a lane each per environment; dashed: where they disagree";
  view.notes = c.notes;
  view.lines = c.lines;
  drawTimeline(model, out, title, c.lastLine, &view);
}

PageData GroupTimeline::page(const std::string& title) {
  const Choice& c = choose();
  PageData page;
  TimelinePageBuilder builder(page);
  page.title = title;
  page.lines = c.lines;
  page.environments = group.environments();
  page.refused = c.refused;
  page.lanesLeftOut = c.envsLeftOut;
  // Without times the axis counts lines from 1, and ends at 1 even when no line was read.
  page.axis = c.timed ? PageAxis{PageAxisKind::kTime, c.first, c.last}
                      : PageAxis{PageAxisKind::kLines, 1,
                                 static_cast<std::int64_t>(std::max<std::size_t>(c.lastLine, 1))};
  std::vector<std::size_t> fileOf;
  // All parents are entered before the agents below, so they come first in the page's hosts.
  // fileOf is filled in the order of c.agents and is later read by that position.
  for (const std::size_t h : c.agents) {
    const TimelineModel& model = recorders[h]->model();
    for (const QRBEID& host : model.hosts) builder.host(model, host);
    const std::vector<std::string>& files = group.host(h).summary().files;
    fileOf.push_back(builder.file(files.empty() ? group.host(h).name() : files.front()));
  }
  for (const std::size_t h : c.agents) {
    const HostReplay& host = group.host(h);
    if (host.host().isValid()) {
      const TimelineModel& model = recorders[h]->model();
      page.agents.push_back(builder.host(model, host.host()));
      // A host that is no one's parent is named by its own lane, when it has one.
      const auto lane = model.laneOf.find(host.host());
      PageHost& named = page.hosts[page.agents.back()];
      if (named.name.empty() && lane != model.laneOf.end())
        named.name = model.lanes[lane->second].name;
    } else {
      // Without a valid EID the builder has nothing to look the host up by, so an entry with only
      // its name is appended and its index used.
      page.hosts.push_back({host.name(), std::string(), 0, PagePattern::kPlain});
      page.agents.push_back(page.hosts.size() - 1);
    }
  }
  for (const Env& env : c.envs) {
    PageLane& lane = page.lanes.emplace_back();
    lane.eid = env.eid.toString();
    lane.name = env.name;
    for (std::size_t k = 0; k < c.agents.size(); ++k) {
      const TimelineRecorder& recorder = *recorders[c.agents[k]];
      if (env.laneIn[k] == kNoLane) {
        // An empty row keeps lane.rows in step with page.agents; its agent is set below like that
        // of the others.
        lane.rows.emplace_back();
      } else {
        const TimelineModel& model = recorder.model();
        if (model.hostIndex.count(env.eid) != 0) lane.host = builder.host(model, env.eid);
        lane.rows.push_back(builder.row(model, env.laneIn[k], recorder.details(), fileOf[k]));
        const TimelineDetails* details = recorder.details();
        // One host with details left out is enough to mark the whole lane.
        if (details != nullptr && details->leftOut(env.laneIn[k])) lane.detailsLeftOut = true;
      }
      lane.rows.back().agent = page.agents[k];
    }
  }
  for (std::size_t k = 0; k < c.agents.size(); ++k) {
    const TimelineRecorder& recorder = *recorders[c.agents[k]];
    builder.ticks(recorder.model(), recorder.details(), fileOf[k]);
  }
  for (const Choice::Interval& interval : c.intervals) {
    PageDisagreement& d = page.disagreements.emplace_back();
    d.lane = interval.env;
    d.field = fieldName(interval.field);
    d.from = interval.from;
    // An open disagreement ends at the axis's end, so only `resolved` tells it from one resolved
    // at that moment.
    d.to = interval.to.value_or(c.last);
    d.resolved = interval.to.has_value();
    // What each host holds at the end: the values of one still open.
    if (d.resolved) continue;
    for (std::size_t k = 0; k < c.agents.size(); ++k) {
      // Each host gets an entry, also one that does not have the environment cached; that entry's
      // text is left as it was made.
      PageValue& value = d.values.emplace_back();
      value.host = page.agents[k];
      const boost::shared_ptr<QRBEnv> record =
          group.host(c.agents[k]).cache().getEnvCopy(c.envs[interval.env].eid);
      if (record) {
        value.text = valueText(interval.field, EnvFields::of(*record).value(interval.field),
                               ValueStyle::kJson);
      }
    }
  }
  return page;
}

}  // namespace Replay
}  // namespace QRB
