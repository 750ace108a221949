// GroupStory: the story of one environment across the hosts of a group, for
// qrbreplay group --explain EID: every entry the one-host story would have
// (Explain.h), of every host, in the group's merged order, each labelled by
// the host whose agent saw it; then each host's record of the environment at
// the end, side by side.
//
//   QRB::Replay::GroupReplay group(std::move(plan), options);
//   QRB::Replay::GroupStory story(eid, group);          // before run
//   if (!group.run(reason)) ...
//   story.writeTable(group, TimePrecision::kMicroseconds, std::cout);
//
// Order: that of GroupReplay's merge, by (time, host, line), where a line's
// time is its host's latest time so far (a line without a time, or whose
// time goes back, counts at its host's time so far, as HostReplay.h says);
// a line's entries keep the one-host story's order.
//
// Text form (times as the one-host story writes them, LineTime.h, over the
// merged entries):
//   Story of e0000000-...-000000000001 on 3 hosts:
//   aaaaaaaa-...-00000000000a #5 12:00:01.000000 event    Environment ... config changed
//   bbbbbbbb-...-00000000000b #5 12:00:01.000000 event    Environment ... config changed
//   ...
//   14 entries on 9 trace lines.
//   Each host's record at the end:
//   HOST                                  EID  PARENT  STATUS ... (CacheReport.h's columns)
//   aaaaaaaa-...-00000000000a             e0000000-...  ...
//   cccccccc-...-00000000000c             not in its cache
//   14 events replayed on 3 hosts, 0 lines refused
// with "Story of EID on N hosts: no host's trace line touched it" when
// nothing did. JSON form: {"kind": "group_explain", "eid", "story": [{"host",
// "line", "kind", "function", "text", "time"}], "records": [{"host",
// "record" (as in the cache report, or null)}], "refused_lines": [{"file",
// "line", "reason"}], "events", "refused"}.
//
// Memory: the entries of the lines that touch the environment, kept until
// the run ends (the merged order is known only then); nothing for the other
// lines. Each host's entries are collected by an observer of its replay
// (HostReplay::addObserver), on the thread that replays it; the writers are
// called once run returned, on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "qrbreplay/group/GroupReplay.h"
#include "qrbreplay/group/GroupReport.h"
#include "qrbreplay/replay/Explain.h"
#include "qrbreplay/replay/LineTime.h"

namespace QRB {
namespace Replay {

class GroupStory {
 public:
  // Observes every host of `group`; before its run. `group` must outlive
  // the story's use.
  GroupStory(const QRBEID& eid, GroupReplay& group);
  ~GroupStory();
  GroupStory(const GroupStory&) = delete;
  GroupStory& operator=(const GroupStory&) = delete;

  // After run.
  void writeTable(const GroupReplay& group, TimePrecision precision, std::ostream& out) const;
  void writeJson(const GroupReplay& group, const GroupRefusals& refusals, std::ostream& out) const;

  // One entry of the merged story, for tests and other writers.
  struct Entry {
    std::int64_t at;  // where it stands in the merged order
    std::size_t host;
    std::size_t line;  // the host's, across its files
    std::optional<std::int64_t> time;
    StoryEntry entry;
  };
  // The entries in merged order (after run).
  std::vector<const Entry*> merged() const;

 private:
  class HostStory;

  QRBEID subject;
  std::vector<std::unique_ptr<HostStory>> hosts;
};

}  // namespace Replay
}  // namespace QRB
