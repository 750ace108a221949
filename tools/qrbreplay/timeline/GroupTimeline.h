// The picture of a group replay, for qrbreplay group --timeline FILE.svg or
// FILE.html: per environment, one thin lane per host (that host's view of
// it over time, its band coloured by the parent that host's cache gives it,
// as the one-host timeline colours bands), under a heading lane that names
// the environment, so agents that disagree show bands of different colours
// there; over them, a dashed box for each interval where the hosts
// disagreed (the report's: open at the end, or resolved after lasting
// longer than --settle), with its field.
//
//   QRB::Replay::GroupReplay group(std::move(plan), options);
//   QRB::Replay::GroupTimeline timeline(group, QRB::Replay::TimelineKeeps::kModel);
//   group.run(reason);
//   timeline.writeSvg(file, "3 hosts");            // or page(title), for ViewerPage
//   for (const std::string& warning : timeline.warnings()) ...
//
// Fed from the group's seams: a TimelineRecorder (Timeline.h) observes each
// of the first kMaxTimelineAgents hosts' replays (on the threads that replay
// them, one host's at a time, as HostReplay allows), and the disagreements
// are read from the group once it has run. The rest is built at the end,
// from the recorders' bounded models, so memory is bounded by lanes and
// width as one host's timeline is, times the hosts drawn, never by lines.
//
// The axis is time (the lines' own, on the group's one clock): a host whose
// lines have no times, or whose times go back, is left out with a warning,
// as its lines cannot be placed beside the others'. When no host has times,
// each host's view is drawn over its own line numbers and no interval is
// drawn. Environments: those with a disagreement first, then the others in
// the order they first appeared, as many as kMaxTimelineLanes lanes hold
// (a heading and a lane per host each), drawn in the order they first
// appeared; the picture and the page say how many were left out. The
// intervals drawn are at most kMaxTimelineIntervals, the open ones first.
//
// Not supported: --timeline-env and --timeline-host (the lanes are chosen as
// above). Construct before run, write after; one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "qrbreplay/timeline/Timeline.h"
#include "qrbreplay/timeline/TimelineSvg.h"
#include "qrbreplay/viewer/PageData.h"

namespace QRB {
namespace Replay {

class GroupReplay;

constexpr std::size_t kMaxTimelineAgents = 16;
constexpr std::size_t kMaxTimelineIntervals = 2048;

class GroupTimeline {
 public:
  GroupTimeline(GroupReplay& group, TimelineKeeps keeps);
  ~GroupTimeline();
  GroupTimeline(const GroupTimeline&) = delete;
  GroupTimeline& operator=(const GroupTimeline&) = delete;

  // After the group ran. `title` names the group (any bytes: escaped).
  void writeSvg(std::ostream& out, const std::string& title);
  PageData page(const std::string& title);
  // One line each, without "qrbreplay: warning: ".
  std::vector<std::string> warnings() const;

 private:
  struct Env;
  struct Choice;
  const Choice& choose();

  GroupReplay& group;
  std::vector<std::unique_ptr<TimelineRecorder>> recorders;  // the hosts drawn, in order
  std::unique_ptr<Choice> chosen;
};

}  // namespace Replay
}  // namespace QRB
