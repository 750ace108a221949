/*
 * Builds page data by hand, so that a test can name the line, position and detail it expects. In
 * the small replays at() turns a line number into a time and detail() appends a detail and returns
 * its index for the mark that is being written. oneHost() is the base of two others: lines()
 * undoes at() to get line numbers back, and hostile() overwrites texts but adds and removes
 * nothing, so a change to oneHost() reaches both. Tests also name lanes, marks and details of
 * oneHost() by index, which makes the order of its statements part of what they rely on.
 */
#include "ViewerFixtures.h"

#include <limits>
#include <utility>

#include "qrbreplay/viewer/SyntheticPage.h"

namespace QRBTest {

using namespace QRB::Replay;

// Each text tries another way out of its place: closing the element, leaving a quoted attribute,
// ending a CDATA section, a script address, a comment, or entities that must not be decoded twice.
// The numbers differ, so a dialog or the value of __qrbPwned tells which text ran. The header's
// extern declaration must be seen first, since a const at namespace scope is otherwise local to
// its file.
const std::vector<std::string> kHostileTexts = {
    "</script><img src=x onerror=alert(1)>",
    "\"><svg onload=alert(2)>",
    "]]><img src=x onerror=\"window.__qrbPwned=1\">",
    "javascript:alert(3)",
    "<script>window.__qrbPwned=2</script>",
    "' onmouseover='alert(4)",
    "<!--<img src=x onerror=alert(5)>-->",
    "&lt;b&gt;not bold&lt;/b&gt; <iframe src=javascript:alert(6)></iframe>",
};

namespace {

// 2027-01-03T13:23:37.745597923Z.
constexpr std::int64_t kT0 = 1798982617745597923LL;
constexpr std::int64_t kMs = 1000000;

const char* const kHostA = "aaaaaaaa-0000-4000-8000-00000000000a";
const char* const kHostB = "bbbbbbbb-0000-4000-8000-00000000000b";
const char* const kHostC = "cccccccc-0000-4000-8000-00000000000c";
const char* const kWeb = "e0000000-0000-4000-8000-000000000001";
const char* const kDb = "e0000000-0000-4000-8000-000000000002";
const char* const kJob = "e0000000-0000-4000-8000-000000000003";
const char* const kOdd = "e0000000-0000-4000-8000-000000000004";

// Lines are four milliseconds apart, so at(14) is 56 ms after kT0. lines() divides by the same
// step; a change here must be made there too.
std::int64_t at(std::size_t line) { return kT0 + static_cast<std::int64_t>(line) * 4 * kMs; }

// The detail gets file 0 and the time of its line. The index returned stays right because details
// are only ever appended.
std::size_t detail(PageData& data, std::size_t line, const std::string& host,
                   const std::string& record, std::vector<std::string> journal = {}) {
  data.details.push_back({0, line, host, at(line), record, std::move(journal)});
  return data.details.size() - 1;
}

}  // namespace

PageData oneHost() {
  PageData data;
  data.title = "agent-sim.jsonl";
  data.files = {"agent-sim.jsonl"};
  data.axis = {PageAxisKind::kTime, at(1), at(48)};
  data.lines = 48;
  data.environments = 6;
  data.refused = 2;
  data.hosts = {{kHostA, "host-a", 0, PagePattern::kPlain},
                {kHostB, "host-b", 1, PagePattern::kPlain}};
  // The reference returned points into the lane just added, and adding another may move the lanes,
  // so each row below is filled before the next call. A host index marks the lane of a host
  // itself; environments pass kNoPageIndex.
  const auto lane = [&](const char* eid, const char* name, std::size_t host) -> PageRow& {
    PageLane& added = data.lanes.emplace_back();
    added.eid = eid;
    added.name = name;
    added.host = host;
    return added.rows.emplace_back();
  };
  PageRow& a = lane(kHostA, "host-a", 0);
  a.bands = {{at(2), at(30), 2, 30, kNoPageIndex}, {at(33), at(48), 33, 0, kNoPageIndex}};
  a.marks = {{at(2), 2, 1, false, detail(data, 2, kHostA, "Environment host-a started")},
             {at(30), 30, 0, true, detail(data, 30, kHostA, "Environment host-a removed")},
             {at(33), 33, 1, false, detail(data, 33, kHostA, "Environment host-a started")}};
  a.labels = {{at(30), 30, "gone, 1 stays", false}};

  PageRow& b = lane(kHostB, "host-b", 1);
  b.bands = {{at(4), at(48), 4, 0, kNoPageIndex}};
  b.marks = {{at(4), 4, 1, false, detail(data, 4, kHostB, "Environment host-b started")}};

  PageRow& web = lane(kWeb, "web", kNoPageIndex);
  web.bands = {{at(6), at(19), 6, 19, 0}, {at(19), at(48), 19, 0, 1}};
  web.journal = {{at(14), at(19), 14, 19, 1}, {at(25), at(35), 25, 35, 0}};
  web.marks = {
      {at(6), 6, 1, false, detail(data, 6, kHostA, "Environment web status changed to 1 running")},
      {at(14), 14, 3, false,
       detail(data, 14, kHostB, "Environment web status changed to 3 paused",
              {"held: a status event from host-b, which is not its parent host-a"})},
      {at(19), 19, 1, false,
       detail(data, 19, kHostB, "Environment web config changed",
              {"restored: host-b's events, now that host-a reported it gone",
               "moved to host-b"})}};
  web.labels = {{at(19), 19, "moved to host-b", true}, {at(35), 35, "move to host-a dropped", false}};

  PageRow& db = lane(kDb, "db", kNoPageIndex);
  db.bands = {{at(8), at(48), 8, 0, 0}};
  db.marks = {{at(8), 8, 1, false, detail(data, 8, kHostA, "Environment db started")}};
  db.labels = {{at(30), 30, "parent host-a gone", false}};

  PageRow& job = lane(kJob, "job", kNoPageIndex);
  job.bands = {{at(22), at(40), 22, 40, 1}};
  job.marks = {{at(22), 22, 2, false, detail(data, 22, kHostB, "Environment job stopped")},
               {at(27), 27, 4, false, detail(data, 27, kHostB, "Environment job suspended")},
               {at(40), 40, 0, true, detail(data, 40, kHostB, "Environment job removed")}};

  PageRow& odd = lane(kOdd, "", kNoPageIndex);
  // Neither a name nor a host index is given, and status 7 is one the fixture has no word for, so
  // this lane covers the fallbacks.
  odd.bands = {{at(44), at(48), 44, 0, kNoPageIndex}};
  odd.marks = {{at(44), 44, 7, false, detail(data, 44, "", "Environment status 7")}};

  data.ticks = {{at(12), 12, 1, 0, "line 12: the message names no type"},
                {at(37), 37, 1, 0, "line 37: \"time\" must be a text"}};
  return data;
}

PageData group() {
  PageData data;
  data.title = "3 hosts";
  data.files = {"host-a.jsonl", "host-b.jsonl", "host-c.jsonl"};
  data.axis = {PageAxisKind::kTime, at(1), at(60)};
  data.lines = 180;
  data.environments = 2;
  data.hosts = {{kHostA, "host-a", 0, PagePattern::kPlain},
                {kHostB, "host-b", 1, PagePattern::kPlain},
                {kHostC, "host-c", 2, PagePattern::kPlain}};
  // A list of agents that is not empty is what makes the facts call this a group; each row's agent
  // is an index into the hosts.
  data.agents = {0, 1, 2};
  for (const bool isWeb : {true, false}) {
    PageLane& lane = data.lanes.emplace_back();
    lane.eid = isWeb ? kWeb : kDb;
    lane.name = isWeb ? "web" : "db";
    for (std::size_t agent = 0; agent < 3; ++agent) {
      PageRow& row = lane.rows.emplace_back();
      row.agent = agent;
      const std::string host = data.hosts[agent].eid;
      if (isWeb) {
        // host-c sees web paused from line 30 to 45, the others keep it running.
        row.bands = {{at(5), at(60), 5, 0, 0}};
        row.marks = {{at(5), 5, 1, false, detail(data, 5, host, "web running")}};
        if (agent == 2) {
          row.marks.push_back({at(30), 30, 3, false, detail(data, 30, host, "web paused")});
          row.marks.push_back({at(45), 45, 1, false, detail(data, 45, host, "web running")});
        }
      } else {
        // host-b never hears that db moved to host-c at line 40.
        row.bands = {{at(10), at(40), 10, 40, 0}};
        // ... and host-c lets it go at line 50.
        if (agent == 2) {
          row.bands.push_back({at(40), at(50), 40, 50, 2});
          row.marks.push_back({at(50), 50, 0, true, detail(data, 50, host, "db removed")});
        } else {
          row.bands.push_back({at(40), at(60), 40, 0, agent == 1 ? std::size_t(0) : 2});
        }
        row.marks.insert(row.marks.begin(),
                         {at(10), 10, 1, false, detail(data, 10, host, "db running")});
      }
    }
  }
  data.disagreements = {
      {0, "status", {{0, "1 running"}, {1, "1 running"}, {2, "3 paused"}}, at(30), at(45), 30,
       45, true},
      {1, "parent", {{0, kHostC}, {1, kHostA}, {2, kHostC}}, at(40), at(60), 40, 180, false},
      {1, "present", {{0, "yes"}, {1, "yes"}, {2, std::nullopt}}, at(50), at(60), 50, 180, false},
  };
  return data;
}

PageData lines() {
  PageData data = oneHost();
  data.title = "no-times.jsonl";
  data.axis = {PageAxisKind::kLines, 1, 48};
  const auto line = [](std::int64_t time) { return (time - kT0) / (4 * kMs); };
  for (PageLane& lane : data.lanes) {
    for (PageRow& row : lane.rows) {
      for (PageSpan& s : row.bands) s.from = line(s.from), s.to = line(s.to);
      for (PageSpan& s : row.journal) s.from = line(s.from), s.to = line(s.to);
      for (PageMark& m : row.marks) m.at = line(m.at);
      for (PageLabel& l : row.labels) l.at = line(l.at);
    }
  }
  for (PageTick& t : data.ticks) t.at = line(t.at);
  // Only the time is taken away; each detail keeps its line number.
  for (PageDetail& d : data.details) d.time.reset();
  return data;
}

PageData hostile() {
  PageData data = oneHost();
  std::size_t next = 0;
  // The counter is shared by all calls, so the eight texts are dealt out in turn: the title gets
  // the first, the file the second, host-a's EID and name the third and fourth. Which text lands
  // where is therefore the same in each run.
  const auto bad = [&]() { return kHostileTexts[next++ % kHostileTexts.size()]; };
  data.title = bad();
  for (std::string& file : data.files) file = bad();
  for (PageHost& host : data.hosts) host.eid = bad(), host.name = bad();
  for (PageLane& lane : data.lanes) {
    lane.eid = bad();
    lane.name = bad();
    for (PageRow& row : lane.rows) {
      for (PageLabel& label : row.labels) label.text = bad();
    }
  }
  for (PageDetail& d : data.details) {
    d.host = bad();
    d.record = bad();
    for (std::string& entry : d.journal) entry = bad();
  }
  for (PageTick& t : data.ticks) t.reason = bad();
  return data;
}

PageData summarised() {
  SyntheticPageOptions options;
  options.events = 40000;
  options.lanes = 40;
  options.hosts = 12;
  PageData data = syntheticPage(options);
  // A few quiet lanes among the busy ones keep their detail.
  for (std::size_t i = 0; i < 3; ++i) {
    PageLane& lane = data.lanes.emplace_back();
    // A single digit completes the last group of twelve, so this holds for at most ten quiet
    // lanes.
    lane.eid = "f0000000-0000-4000-8000-00000000000" + std::to_string(i);
    lane.name = "quiet-" + std::to_string(i);
    PageRow& row = lane.rows.emplace_back();
    row.bands = {{data.axis.start, data.axis.end, 1, 0, i}};
    // Half the length is added to the start, because the sum of both ends would overflow for times
    // of this size.
    row.marks = {{data.axis.start + (data.axis.end - data.axis.start) / 2, 100, 1, false, 0}};
  }
  data.environments = data.lanes.size();
  return data;
}

// The limit is for the whole page, template included. It has to stay small enough for the busy
// lanes of summarised() to be cut down and large enough for the quiet ones to keep their items.
std::size_t summarisedPageBytes() { return 600000; }

PageData centuries() {
  PageData data;
  data.title = "centuries.jsonl";
  const std::int64_t first = std::numeric_limits<std::int64_t>::min();
  const std::int64_t last = std::numeric_limits<std::int64_t>::max();
  // The length of this axis is 2^64 - 1 and does not fit a signed 64-bit number, so code that
  // subtracts signed positions fails here.
  data.axis = {PageAxisKind::kTime, first, last};
  data.lines = 3;
  data.environments = 1;
  PageLane& lane = data.lanes.emplace_back();
  lane.eid = kWeb;
  lane.name = "web";
  PageRow& row = lane.rows.emplace_back();
  row.bands = {{first, last, 1, 0, kNoPageIndex}};
  for (const auto& [time, line] : {std::pair<std::int64_t, std::size_t>{first, 1}, {0, 2}, {last, 3}}) {
    // The detail goes in first, so that the last index is the one its mark needs. It names no file
    // because this replay lists none.
    data.details.push_back({kNoPageIndex, line, "", time, "web", {}});
    row.marks.push_back({time, line, 1, false, data.details.size() - 1});
  }
  return data;
}

// The axis and the lists keep their defaults, so a page must also come out of data without a
// single lane.
PageData empty() {
  PageData data;
  data.title = "empty.jsonl";
  data.files = {"empty.jsonl"};
  return data;
}

}  // namespace QRBTest
