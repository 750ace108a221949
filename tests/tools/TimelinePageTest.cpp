// The viewer page of a replay: the timeline's model and the details of its
// lines as PageData (TimelinePage.h), the details bounded (TimelineDetails.h),
// replayed in-process and compared with --explain's story of each lane.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "QRBTrace/QRBTraceReader.h"
#include "TimelineFeeder.h"
#include "ToolTestSupport.h"
#include "qrbreplay/replay/Explain.h"
#include "qrbreplay/replay/Replayer.h"
#include "qrbreplay/timeline/Timeline.h"
#include "qrbreplay/timeline/TimelinePage.h"
#include "qrbreplay/viewer/PageJson.h"
#include "qrbreplay/viewer/ViewerPage.h"

namespace {

using namespace QRBTest;
using namespace QRB::Replay;
using QRB::QRBEID;
using QRB::QRBTraceReader;
using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;

QRBEID parseEid(const std::string& text) {
  QRBEID eid;
  EXPECT_TRUE(QRBEID::fromString(text, eid)) << text;
  return eid;
}

// A quiet replay of `trace` with a timeline that keeps details, and the
// story of each of `explained` in JSON beside it.
struct Replay {
  explicit Replay(std::istream& trace, const std::vector<std::string>& explained = {})
      : timeline(TimelineFilter(), TimelineKeeps::kDetails) {
    ReplayOptions options;
    options.printLog = false;
    Replayer replayer(out, options);
    replayer.addObserver(&timeline);
    for (const std::string& eid : explained) {
      stories.push_back(std::make_unique<std::ostringstream>());
      writers.push_back(
          std::make_unique<StoryWriter>(parseEid(eid), *stories.back(), ReportFormat::kJson));
      replayer.addObserver(writers.back().get());
    }
    QRBTraceReader reader(trace, QRB::kDefaultMaxTraceLineBytes);
    std::string line;
    while (reader.next(line) == QRBTraceReader::kLine) {
      std::string reason;
      if (replayer.replayLine(line, reader.lineNumber(), reason) == Replayer::kRefused) {
        reasons[reader.lineNumber()] = reason;
      }
    }
    lastLine = reader.lineNumber();
    for (const auto& writer : writers) writer->finish(replayer.envCache(), ReplaySummary(), {});
    for (std::size_t i = 0; i < explained.size(); ++i) story[explained[i]] = json::parse(stories[i]->str());
  }

  PageData page() const {
    return timelinePage(timeline.model(), timeline.details(), {"t.jsonl", "t.jsonl", lastLine});
  }

  std::ostringstream out;
  TimelineRecorder timeline;
  std::vector<std::unique_ptr<std::ostringstream>> stories;
  std::vector<std::unique_ptr<StoryWriter>> writers;
  std::map<std::string, json> story;
  std::map<std::size_t, std::string> reasons;
  std::size_t lastLine = 0;
};

std::unique_ptr<Replay> replayFile(const std::string& path,
                                   const std::vector<std::string>& explained = {}) {
  std::ifstream file(path, std::ios::binary);
  return std::make_unique<Replay>(file, explained);
}

const PageLane& laneOf(const PageData& page, const std::string& eid) {
  for (const PageLane& lane : page.lanes) {
    if (lane.eid == eid) return lane;
  }
  ADD_FAILURE() << "no lane for " << eid;
  return page.lanes.front();
}

// What --explain said of line `line` with the kinds given, as the panel
// words it ("FUNCTION: TEXT" for the journal's log entries).
std::vector<std::string> told(const json& story, std::size_t line,
                              const std::set<std::string>& kinds) {
  std::vector<std::string> texts;
  for (const json& entry : story["story"]) {
    if (entry["line"] != line || kinds.count(entry["kind"].get<std::string>()) == 0) continue;
    texts.push_back(entry["function"].is_null()
                        ? entry["text"].get<std::string>()
                        : entry["function"].get<std::string>() + ": " + entry["text"].get<std::string>());
  }
  return texts;
}

// Every mark, span and key moment of the migration's lanes opens the
// detail of its own line: the record --explain shows for it, and what the
// journal did there in --explain's words.
TEST(TimelinePage, EveryItemOfTheMigrationHasItsLinesRecordAndJournalAsExplainTellsThem) {
  const auto replay = replayFile(example("migration"), {kHostA, kHostB, kWeb, kDb});
  const PageData page = replay->page();
  EXPECT_EQ(page.axis.kind, PageAxisKind::kLines);
  EXPECT_EQ(page.axis.start, 1);
  EXPECT_EQ(page.axis.end, 31);
  EXPECT_EQ(page.lines, 31u);
  EXPECT_EQ(page.environments, 4u);
  EXPECT_EQ(page.files, std::vector<std::string>{"t.jsonl"});
  ASSERT_EQ(page.hosts.size(), 2u);
  EXPECT_EQ(page.hosts[0].eid, kHostA);
  EXPECT_EQ(page.hosts[0].name, "host-a");
  EXPECT_EQ(page.hosts[1].name, "host-b");
  std::vector<std::string> eids;
  for (const PageLane& lane : page.lanes) eids.push_back(lane.eid);
  EXPECT_EQ(eids, (std::vector<std::string>{kHostA, kHostB, kWeb, kDb}));

  const PageRow& web = laneOf(page, kWeb).rows.at(0);
  std::vector<std::string> marks;
  for (const PageMark& mark : web.marks) {
    marks.push_back(std::to_string(mark.line) + ":" + std::to_string(mark.status));
  }
  EXPECT_EQ(marks, (std::vector<std::string>{"12:1", "23:3", "27:1", "30:2", "31:1"}));
  ASSERT_EQ(web.bands.size(), 2u);
  EXPECT_EQ(web.bands[0].host, 0u);
  EXPECT_EQ(web.bands[1].host, 1u);
  EXPECT_EQ(web.bands[1].toLine, 0u) << "open at the end";
  ASSERT_EQ(web.journal.size(), 1u);
  EXPECT_EQ(web.journal[0].fromLine, 19u);
  EXPECT_EQ(web.journal[0].toLine, 27u);
  ASSERT_EQ(web.labels.size(), 1u);
  EXPECT_EQ(web.labels[0].text, "moved to host-b");
  EXPECT_TRUE(web.labels[0].minor);

  for (const PageLane& lane : page.lanes) {
    SCOPED_TRACE(lane.eid);
    const json& story = replay->story.at(lane.eid);
    std::vector<std::pair<std::size_t, std::size_t>> items;  // line, detail
    const PageRow& row = lane.rows.at(0);
    for (const PageMark& m : row.marks) items.push_back({m.line, m.detail});
    for (const PageSpan& s : row.bands) items.push_back({s.fromLine, s.detail});
    for (const PageSpan& s : row.journal) items.push_back({s.fromLine, s.detail});
    for (const PageLabel& l : row.labels) items.push_back({l.line, l.detail});
    for (const auto& [line, index] : items) {
      SCOPED_TRACE(line);
      ASSERT_LT(index, page.details.size());
      const PageDetail& detail = page.details[index];
      EXPECT_EQ(detail.line, line);
      EXPECT_EQ(detail.file, 0u);
      const std::vector<std::string> events = told(story, line, {"event"});
      ASSERT_EQ(events.size(), 1u) << "the line is about the lane's environment";
      EXPECT_EQ(detail.record, events[0]);
      EXPECT_EQ(detail.journal, told(story, line, {"journal", "note"}));
      EXPECT_FALSE(detail.time);
      EXPECT_EQ(detail.host, "");
    }
  }
  // Line 27: the journal restored web under host B, which explain tells
  // (and the page's key moment and new band share that line's detail).
  EXPECT_THAT(page.details[web.labels[0].detail].journal,
              ElementsAre(HasSubstr("Transition::save: Restoring env " + kWeb)));
  EXPECT_EQ(web.labels[0].detail, web.bands[1].detail);
  EXPECT_THAT(page.details[web.journal[0].detail].journal,
              ElementsAre(HasSubstr("Received config event from another host of env " + kWeb)));
}

// Moves the journal let go: with the host they were moving to and where the
// environment stays, as --explain words it, and for a move a status event
// began too, under the host that sent it.
TEST(TimelinePage, ADroppedMoveIsToldWithTheHostItWasMovingTo) {
  const std::string job = kJob;
  const auto hostDown = replayFile(example("host-down"), {job});
  const PageData page = hostDown->page();
  const PageRow& row = laneOf(page, job).rows.at(0);
  ASSERT_EQ(row.labels.size(), 1u);
  EXPECT_EQ(row.labels[0].text, "move to host-a dropped");
  const std::string note = "The journal dropped the move to " + kHostA +
                           " it held: the host it was moving to was reported gone; it stays "
                           "under " +
                           kHostB;
  EXPECT_THAT(page.details[row.labels[0].detail].journal, testing::Contains(note));
  EXPECT_EQ(told(hostDown->story.at(job), 28, {"note"}), std::vector<std::string>{note});

  // web under A, a status event of B about it (a move held), then B gone and
  // then web reported gone by B itself after B came back.
  const std::vector<std::string> lines = {
      configLine(kHostA, kNone),          statusLine(kHostA, kNone, 1),
      configLine(kHostB, kNone),          statusLine(kHostB, kNone, 1),
      configLine(kWeb, kHostA),           statusLine(kWeb, kHostA, 1),
      statusLine(kWeb, kHostB, 1),        statusLine(kHostB, kNone, 5, 1),
      statusLine(kDb, kHostA, 1),         statusLine(kDb, kHostB, 2),
      statusLine(kDb, kHostB, 0, 2)};
  std::istringstream trace(joinLines(lines));
  const Replay moves(trace);
  const PageData statusPage = moves.page();
  // What the journal did at `line`, from any item that stands on it.
  const auto journalOf = [&](std::size_t line) {
    for (const PageLane& lane : statusPage.lanes) {
      for (const PageMark& mark : lane.rows.at(0).marks) {
        if (mark.line == line) return statusPage.details.at(mark.detail).journal;
      }
      for (const PageLabel& label : lane.rows.at(0).labels) {
        if (label.line == line) return statusPage.details.at(label.detail).journal;
      }
    }
    ADD_FAILURE() << "no item at line " << line;
    return std::vector<std::string>();
  };
  // web's move, begun by B's status event at line 7, is hatched under B and
  // ends at line 8 with B, as the journal dropped it.
  const PageRow& web = laneOf(statusPage, kWeb).rows.at(0);
  ASSERT_EQ(web.journal.size(), 1u);
  ASSERT_LT(web.journal[0].host, statusPage.hosts.size()) << "hatched under no host";
  EXPECT_EQ(statusPage.hosts[web.journal[0].host].eid, kHostB);
  EXPECT_EQ(web.journal[0].fromLine, 7u);
  EXPECT_EQ(web.journal[0].toLine, 8u);
  ASSERT_EQ(web.labels.size(), 1u);
  EXPECT_EQ(web.labels[0].line, 8u);
  EXPECT_THAT(web.labels[0].text, testing::StartsWith("move to "));
  // Line 8: host B leaves the cache (its lane's cross).
  EXPECT_THAT(journalOf(8),
              ElementsAre("The journal dropped the move to " + kHostB +
                          " it held: the host it was moving to was reported gone; it stays "
                          "under " +
                          kHostA));
  EXPECT_THAT(journalOf(11),
              ElementsAre("The journal dropped the move to " + kHostB +
                          " it held: the host it was moving to reported it with status 0; it "
                          "stays under " +
                          kHostA));
}

// The details stay within their budget after every line; some lanes give
// theirs up, the others keep a detail for every item, through every merge of
// their tracks, and none that no item names; the page summarises the lanes
// without.
TEST(TimelinePage, DetailsStayWithinTheirBudgetAndFollowEveryMerge) {
  const std::size_t budget = 1500000;
  TimelineRecorder recorder(TimelineFilter(), TimelineKeeps::kDetails, budget);
  Feeder feed(recorder);
  const QRBEID host = eidOf(0xaaaaaaaa, 1);
  feed.line(host, QRBEID(), 1, "line 1");
  // Lane i changes status 5000 + i * 1000 times, the lanes taking turns, so
  // that a busier lane always names more; every lane merges its marks.
  const std::size_t envs = 4;
  const auto changes = [](std::size_t i) { return 5000 + i * 1000; };
  std::size_t most = 0;
  for (std::size_t round = 0; round < changes(envs - 1); ++round) {
    for (std::size_t i = 0; i < envs; ++i) {
      if (round >= changes(i)) continue;
      const std::string rendering = "line " + std::to_string(feed.number + 1) + std::string(100, '.');
      feed.line(eidOf(0xe0000000, static_cast<std::uint32_t>(i)), host,
                static_cast<std::int32_t>(1 + round % 2), rendering);
      most = std::max(most, recorder.details()->bytes());
    }
  }
  const TimelineModel& model = recorder.model();
  const TimelineDetails& details = *recorder.details();
  EXPECT_LE(most, budget);
  EXPECT_GT(most, budget / 2);
  for (std::size_t i = 1; i < model.lanes.size(); ++i) {
    ASSERT_GT(model.lanes[i].marks.mergedWithin(), 0u) << "lane " << i << " merged";
  }

  std::set<std::size_t> named;
  std::size_t leftOut = 0;
  for (std::size_t i = 0; i < model.lanes.size(); ++i) {
    const TimelineLane& lane = model.lanes[i];
    if (details.leftOut(i)) {
      ++leftOut;
      continue;
    }
    const auto each = [&](const auto& track) {
      for (const auto& item : track.items()) {
        const PageDetail* detail = details.of(item.from);
        ASSERT_NE(detail, nullptr) << "lane " << i << " line " << item.from;
        EXPECT_EQ(detail->line, item.from);
        EXPECT_EQ(detail->record.substr(0, 5 + std::to_string(item.from).size()),
                  "line " + std::to_string(item.from));
        named.insert(item.from);
      }
    };
    each(lane.marks);
    each(lane.bands);
    each(lane.journal);
    each(lane.labels);
  }
  EXPECT_GT(leftOut, 0u);
  EXPECT_LT(leftOut, envs);
  EXPECT_EQ(details.size(), named.size()) << "a detail no item names was kept";

  const PageData page = timelinePage(model, &details, {"t", "t", feed.number});
  std::size_t pageLeftOut = 0;
  for (std::size_t i = 0; i < page.lanes.size(); ++i) {
    EXPECT_EQ(page.lanes[i].detailsLeftOut, details.leftOut(i));
    if (page.lanes[i].detailsLeftOut) ++pageLeftOut;
  }
  EXPECT_EQ(pageLeftOut, leftOut);
  std::ostringstream html;
  const ViewerPageReport report = ViewerPage().write(page, html);
  EXPECT_EQ(report.summarisedLanes, leftOut);
  EXPECT_LE(html.str().size(), kMaxPageBytes);
}

// Of lanes that never merge, the one whose items name the most bytes when
// the budget is passed gives its details up, and only it.
TEST(TimelinePage, TheLaneThatNamesTheMostGivesItsDetailsUp) {
  TimelineRecorder recorder(TimelineFilter(), TimelineKeeps::kDetails, 80000);
  Feeder feed(recorder);
  const QRBEID host = eidOf(0xaaaaaaaa, 1);
  feed.line(host, QRBEID(), 1, "host");
  const std::size_t changes[] = {100, 300, 200};
  for (std::size_t round = 0; round < 300; ++round) {
    for (std::uint32_t i = 0; i < 3; ++i) {
      if (round < changes[i]) {
        feed.line(eidOf(0xe0000000, i), host, static_cast<std::int32_t>(1 + round % 2),
                  std::string(100, 'x'));
      }
    }
  }
  const TimelineDetails& details = *recorder.details();
  std::vector<bool> leftOut;
  for (std::size_t i = 0; i < recorder.model().lanes.size(); ++i) leftOut.push_back(details.leftOut(i));
  EXPECT_EQ(leftOut, (std::vector<bool>{false, false, true, false}));
  EXPECT_LE(details.bytes(), 80000u);
}

// Refused lines: a tick per line with the reason the replay gave, and past
// the track's limit one tick for several, with the reason of its first.
TEST(TimelinePage, TicksKeepTheReasonOfTheirFirstRefusedLine) {
  std::vector<std::string> lines = {configLine(kHostA, kNone), "{\"type\":\"nope\"}"};
  for (int i = 0; i < 5000; ++i) lines.push_back("{\"type\":\"nope-" + std::to_string(i) + "\"}");
  std::istringstream trace(joinLines(lines));
  const Replay replay(trace);
  const PageData page = replay.page();
  EXPECT_EQ(page.refused, 5001u);
  ASSERT_FALSE(page.ticks.empty());
  EXPECT_LE(page.ticks.size(), kMaxTrackItems);
  std::size_t counted = 0;
  for (const PageTick& tick : page.ticks) {
    SCOPED_TRACE(tick.line);
    EXPECT_EQ(tick.reason, replay.reasons.at(tick.line).substr(0, kPagePathBytes + 4));
    EXPECT_EQ(tick.file, 0u);
    counted += tick.count;
  }
  EXPECT_EQ(counted, 5001u);
  EXPECT_EQ(replay.timeline.details()->reasonCount(), page.ticks.size())
      << "only the reasons of the ticks are kept";
  EXPECT_EQ(page.ticks[0].line, 2u);
}

// A model made by hand: the axis of a timed model, positions on it, open
// spans, tracks that merged, hosts past the model's table with their looks,
// lanes of hosts, and no details at all.
TEST(TimelinePage, TheMappingOfAModelsAxisHostsAndTracks) {
  TimelineModel model;
  model.timed = true;
  model.firstTime = 1798982617749597923LL;
  model.lastAt = 5000;
  const QRBEID a = parseEid(kHostA);
  const QRBEID b = parseEid(kHostB);
  const QRBEID web = parseEid(kWeb);
  model.hosts = {a};
  model.hostIndex[a] = 0;
  model.hostNames[a] = "host-a";
  model.laneOf[a] = 0;
  model.laneOf[web] = 1;
  model.lanes.resize(2);
  model.lanes[0].eid = a;
  model.lanes[0].name = "host-a";
  model.lanes[1].eid = web;
  model.lanes[1].name = "web";
  TimelineLane& lane = model.lanes[1];
  const auto noMerge = [](auto&, const auto&) {};
  lane.bands.add(TimelineSpan{3, 100, 7, 2000, a}, noMerge, true, 64);
  lane.bands.add(TimelineSpan{7, 2000, 0, 0, b}, noMerge, true, 64);
  for (std::size_t line = 10; line < 20; ++line) {
    lane.marks.add(TimelineMark{line, line * 100, 1, false}, mergeMark, true, 4);
  }
  lane.labels.add(TimelineLabel{7, 2000, b, 0, TimelineLabel::kMoved}, mergeLabel, true, 64);

  const PageData page = timelinePage(model, nullptr, {"title", "file", 20});
  EXPECT_EQ(page.axis.kind, PageAxisKind::kTime);
  EXPECT_EQ(page.axis.start, model.firstTime);
  EXPECT_EQ(page.axis.end, model.firstTime + 5000);
  ASSERT_EQ(page.hosts.size(), 2u) << "the model's host, then one only an item names";
  EXPECT_EQ(page.hosts[0].colour, 0u);
  EXPECT_EQ(page.hosts[0].pattern, PagePattern::kPlain);
  EXPECT_EQ(page.hosts[1].eid, kHostB);
  const std::size_t look = hostLookIndex(model, b) % kHostLooks;
  EXPECT_EQ(page.hosts[1].colour, look % kHostColourCount);
  EXPECT_EQ(static_cast<std::size_t>(page.hosts[1].pattern), look / kHostColourCount);
  EXPECT_EQ(page.lanes[0].host, 0u) << "the lane of a host is that host";
  EXPECT_EQ(page.lanes[1].host, kNoPageIndex);

  const PageRow& row = page.lanes[1].rows.at(0);
  ASSERT_EQ(row.bands.size(), 2u);
  EXPECT_EQ(row.bands[0].from, model.firstTime + 100);
  EXPECT_EQ(row.bands[0].to, model.firstTime + 2000);
  EXPECT_EQ(row.bands[1].host, 1u);
  EXPECT_GE(row.bands[1].to, page.axis.end) << "open: to the end";
  EXPECT_EQ(row.bands[1].toLine, 0u);
  EXPECT_EQ(row.labels.at(0).text, "moved to bbbbbbbb...");
  EXPECT_EQ(row.labels.at(0).at, model.firstTime + 2000);
  EXPECT_LE(row.marks.size(), 4u);
  EXPECT_EQ(row.marks.back().line, 19u) << "the later of a bucket";
  EXPECT_EQ(row.keptOnePer, static_cast<std::int64_t>(lane.marks.mergedWithin()));
  EXPECT_GT(row.keptOnePer, 0);
  EXPECT_EQ(page.lanes[0].rows.at(0).keptOnePer, 0);
  for (const PageMark& mark : row.marks) EXPECT_EQ(mark.detail, kNoPageIndex);
  EXPECT_FALSE(page.lanes[1].detailsLeftOut);

  // Over lines: positions are the lines themselves, the axis from 1.
  model.timed = false;
  const PageData lines = timelinePage(model, nullptr, {"title", "file", 20});
  EXPECT_EQ(lines.axis.kind, PageAxisKind::kLines);
  EXPECT_EQ(lines.axis.start, 1);
  EXPECT_EQ(lines.axis.end, 20);
  EXPECT_EQ(lines.lanes[1].rows[0].bands[0].from, 3);
  EXPECT_EQ(lines.lanes[1].rows[0].marks.back().at, 19);
  EXPECT_EQ(lines.lanes[1].rows[0].keptOnePer, 1) << "buckets of time on a line axis";
}

}  // namespace
