// What a trace viewer page shows (ViewerPage.h), as plain data: whoever
// gathers it (the timeline of a replay, a group replay) fills one PageData,
// and the page writer needs nothing else. Every text in it is any bytes from
// a trace; the writer makes them data the page shows as they are, never
// markup.
//
//   PageData page;
//   page.title = "migration.jsonl";
//   page.files = {"migration.jsonl"};
//   page.axis = {PageAxisKind::kTime, firstTime, lastTime};
//   page.hosts.push_back({hostA.toString(), "host-a", 0, PagePattern::kPlain});
//   PageLane& web = page.lanes.emplace_back();
//   web.eid = "e0000000-...-000000000001";
//   web.name = "web";
//   PageRow& row = web.rows.emplace_back();  // one row: a one-host page
//   row.bands.push_back({t19, t31, 19, 31, 0});  // under host 0 from line 19 to 31
//   row.marks.push_back({t19, 19, 1, false, 0});  // running at line 19; details[0]
//   page.details.push_back({0, 19, hostA.toString(), t19, "Environment ... running", {}});
//
// Positions. Everything on the time axis has a position in the axis's unit
// and the trace line it happened on: with PageAxisKind::kTime a position is
// nanoseconds since 1970-01-01T00:00:00Z (UTC), with kLines it is the line
// number. A position is where the item is drawn, so a gatherer that draws a
// line whose time went backwards at an earlier line's time hands that time
// over; items of one list are expected in the order of their positions (the
// writer sorts a list that is not, keeping equal positions in their order).
// Positions outside [axis.start, axis.end] are drawn at the nearer end. A
// span still open at the end of the trace ends at axis.end.
//
// Hosts. One table of hosts serves every reference to a host: parents
// (bands), hosts an environment is moving to (journal spans), the
// environment a lane is when it is a host, and, in a group, the hosts whose
// recordings were replayed (agents). Each has a look: one of ten colours and
// a pattern (plain, striped, dotted), as the SVG timeline gives its hosts;
// the page also writes the host's name on its bands where they are wide
// enough, so colour is never the only cue.
//
// Lanes. One per environment, in the order the page shows them, each with
// one row (a one-host replay) or one row per agent (a group: that agent's
// view of the environment, the row's `agent`). A row holds:
//   - bands: while the environment is in that cache, under its parent host
//     (`host`, kNoPageIndex for no parent);
//   - journal: while the floats journal holds a move of it, to `host`;
//   - marks: where its status changed (shaped by `status`: 0 unknown,
//     1 running, 2 stopped, 3 paused, 4 suspended, any other number), or
//     where it left the cache (`removed`);
//   - labels: short texts at key moments ("moved to host-b"), `minor` for
//     the commonest (a completed move), which the page leaves out first
//     when labels would run into each other;
//   each mark, label and span with the detail its panel shows (`detail`, an
//   index into PageData::details, or kNoPageIndex; a span's is the line
//   that began it);
//   - `keptOnePer`: 0 when the row holds every item the trace gave; the
//     width, in axis units, within which the gatherer kept only the later
//     item (a bounded model's buckets), so the page can say so.
// A lane whose `detailsLeftOut` is set is summarised by the page whatever
// room there is (its gatherer kept no details for it, to bound its memory).
//
// Details are a table of their own so that marks of several rows can share
// one (a line seen by several lanes); each names its file (an index into
// `files`), its line, the line's host and time (when it has them), the
// record's rendering (its toInfo) and what the floats journal did at that
// line, one text per action, as --explain words it (`journalLeftOut` more
// that a gatherer counted without keeping them).
//
// A group adds `agents` and `disagreements`: for an environment (`lane`),
// one field (`parent`, `status`, ...) whose values differ between agents,
// each agent's value (no text for an agent that does not hold the
// environment), from where (`from`, `fromLine`) to where (`to`, `toLine`;
// axis.end and the last line when it still differs), and `resolved` when it
// ended before the end of the trace. The page draws each as an interval over
// its lane and lists them, each list entry jumping to its interval.
//
// Ticks stand for refused lines (`count` of them from `line` on), with the
// reason of the first.
//
// What the gatherer left out, so that the page can say it: `lanesLeftOut`
// environments without a lane (a lane limit, a filter; `filtered` says a
// filter chose the lanes).
//
// Not supported: items that do not fit in a 64-bit position; lanes without
// a row (drawn empty). Plain data: no locking, no invariants beyond the
// above; the writer checks indices and treats one that is out of range as
// kNoPageIndex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace QRB {
namespace Replay {

constexpr std::size_t kNoPageIndex = static_cast<std::size_t>(-1);

enum class PageAxisKind { kLines, kTime };

struct PageAxis {
  PageAxisKind kind = PageAxisKind::kLines;
  std::int64_t start = 0;
  std::int64_t end = 0;  // at least start
};

enum class PagePattern { kPlain, kStriped, kDotted };

struct PageHost {
  std::string eid;   // its EID text, or the path that names a group's host
  std::string name;  // empty when its configuration has none
  unsigned colour = 0;  // 0 to 9; larger numbers wrap
  PagePattern pattern = PagePattern::kPlain;  // another value is drawn plain
};

struct PageSpan {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::size_t fromLine = 0;
  std::size_t toLine = 0;
  std::size_t host = kNoPageIndex;
  std::size_t detail = kNoPageIndex;  // of the line that began it
};

struct PageMark {
  std::int64_t at = 0;
  std::size_t line = 0;
  std::int32_t status = 0;
  bool removed = false;
  std::size_t detail = kNoPageIndex;
};

struct PageLabel {
  std::int64_t at = 0;
  std::size_t line = 0;
  std::string text;
  bool minor = false;
  std::size_t detail = kNoPageIndex;
};

struct PageRow {
  std::size_t agent = kNoPageIndex;  // a group's: whose view this row is
  std::vector<PageSpan> bands;
  std::vector<PageSpan> journal;
  std::vector<PageMark> marks;
  std::vector<PageLabel> labels;
  std::int64_t keptOnePer = 0;
};

struct PageLane {
  std::string eid;
  std::string name;  // value 1 of its configuration, when it has one
  std::size_t host = kNoPageIndex;  // the host this environment is, when it is one
  std::vector<PageRow> rows;
  // The gatherer kept no details for it (to bound its memory): the page
  // summarises it, as it does a lane that does not fit.
  bool detailsLeftOut = false;
};

struct PageDetail {
  std::size_t file = kNoPageIndex;
  std::size_t line = 0;
  std::string host;                  // the line's "host", empty when it has none
  std::optional<std::int64_t> time;  // the line's "time", nanoseconds since 1970 (UTC)
  std::string record;                // the record's toInfo, rendered
  std::vector<std::string> journal;  // what the floats journal did at this line
  std::size_t journalLeftOut = 0;    // further actions, counted only
};

struct PageTick {
  std::int64_t at = 0;
  std::size_t line = 0;
  std::size_t count = 1;
  std::size_t file = kNoPageIndex;
  std::string reason;  // of the first refused line it stands for
};

struct PageValue {
  std::size_t host = kNoPageIndex;  // the agent
  std::optional<std::string> text;  // none: the agent does not hold the environment
};

struct PageDisagreement {
  std::size_t lane = kNoPageIndex;
  std::string field;
  std::vector<PageValue> values;
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::size_t fromLine = 0;
  std::size_t toLine = 0;
  bool resolved = false;
};

struct PageData {
  std::string title;               // names the trace or the group
  std::vector<std::string> files;  // the trace files read
  PageAxis axis;
  std::size_t lines = 0;         // trace lines read
  std::size_t environments = 0;  // environments seen, with a lane or not
  std::size_t refused = 0;       // refused lines
  std::vector<PageHost> hosts;
  std::vector<PageLane> lanes;
  std::vector<PageDetail> details;
  std::vector<PageTick> ticks;
  std::size_t lanesLeftOut = 0;
  bool filtered = false;
  // A group: the hosts whose recordings were replayed (indices into hosts),
  // and where their caches disagreed.
  std::vector<std::size_t> agents;
  std::vector<PageDisagreement> disagreements;
};

}  // namespace Replay
}  // namespace QRB
