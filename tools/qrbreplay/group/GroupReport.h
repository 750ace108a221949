// GroupReport: the report of a group replay, as an aligned table or as one
// JSON document.
//
//   QRB::Replay::GroupRefusals refusals;   // filled as the replay reports them
//   QRB::Replay::printGroupTable(group, TimePrecision::kMicroseconds, out);
//   QRB::Replay::printGroupJson(group, refusals, out);
//
// Table: one row per host (HOST, FILES, LINES, EVENTS, REFUSED, FIRST TIME,
// LAST TIME, ENVIRONMENTS; times as "2026-12-25 12:00:00.125000" to the
// precision asked for, "-" for none), then the disagreements, one row per
// value a field has (ENV, FIELD, SINCE on the first; VALUE and the HOSTS that
// have it, most hosts first; "not held" for the hosts that do not hold the
// environment), then, when there are any, the resolved disagreements (ENV,
// FIELD, FROM, TO), and last "N hosts agree on M environments" or "K
// disagreements on E environments".
//
// JSON: {"kind": "group", "hosts": [{"host", "files", "lines", "events",
// "refused", "first_time", "last_time", "environments"}], "environments",
// "agree", "disagreements": [{"env", "field", "values": {HOST: text or null},
// "since"}], "resolved_disagreements": [{"env", "field", "start", "end"}],
// "refused_lines": [{"file", "line", "reason"}], "refused"}. Times are whole
// (formatTraceTime) or null; value texts are EnvFields.h's. "refused_lines"
// lists the first kMaxListedRefusals, "refused" counts them all. Written as
// it goes, a host and a disagreement at a time.
//
// Hosts are named by their EID's text, or by the name of their file
// (printable, so that two names never read alike); every text of the input
// in the table is printable ASCII.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "qrbreplay/group/GroupReplay.h"
#include "qrbreplay/replay/LineTime.h"

namespace QRB {
namespace Replay {

struct GroupRefusal {
  std::string file;  // shown name
  std::size_t line;
  std::string reason;
};

struct GroupRefusals {
  std::vector<GroupRefusal> listed;  // the first kMaxListedRefusals
  std::size_t count = 0;
};

void printGroupTable(const GroupReplay& group, TimePrecision precision, std::ostream& out);
void printGroupJson(const GroupReplay& group, const GroupRefusals& refusals, std::ostream& out);

// "3 hosts agree on 4 environments", "1 disagreement on 1 environment".
std::string groupSummaryLine(const GroupReplay& group);

// A time as the group's table shows it: "2026-12-25 12:00:00.125000".
std::string groupTableTime(std::int64_t time, TimePrecision precision);

}  // namespace Replay
}  // namespace QRB
