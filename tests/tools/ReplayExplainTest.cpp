// qrbreplay --explain EID: the story of one environment, as a user reads it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "ToolTestSupport.h"
#include "qrbreplay/replay/Explain.h"
#include "qrbreplay/replay/Replayer.h"

namespace {

using namespace QRBTest;
using testing::HasSubstr;
using Json = nlohmann::json;

// "#19 journal ..." -> (19, "journal").
std::vector<std::pair<int, std::string>> storyOf(const std::string& out) {
  // Reads the numbered entries back out of a printed story. The kind is taken as the second field,
  // so this fits only stories of traces whose lines carry no time: in "#19 23:51:07.142456
  // journal" the time would come back as the kind.
  std::vector<std::pair<int, std::string>> entries;
  for (const std::string& line : linesOf(out)) {
    // The heading, the closing totals and the record in the cache do not start with '#', so only
    // story entries pass.
    if (line.empty() || line[0] != '#') continue;
    const std::size_t space = line.find(' ');
    // Kinds are padded to a column, so runs of spaces are skipped, not single ones. For "#19
    // journal  QRB::" space is 3 and kind is 4: the number is the 2 characters from index 1, and
    // the kind runs from 4 up to the next space at 11, giving "journal".
    const std::size_t kind = line.find_first_not_of(' ', space);
    entries.emplace_back(std::stoi(line.substr(1, space - 1)),
                         line.substr(kind, line.find(' ', kind) - kind));
  }
  return entries;
}

TEST(ReplayExplain, TheMovingEnvironmentsStoryInOrderThenItsRecord) {
  const ProcessResult r = tool({"--quiet", "--explain", kWeb, example("migration")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Story of " + kWeb + ":");
  // Within one trace line the event comes first, then what it caused, a log or a journal entry.
  // These 15 pairs fall on 8 different lines (11, 12, 19, 20, 23, 27, 30, 31), the two totals
  // checked further down.
  const std::vector<std::pair<int, std::string>> expected = {
      {11, "event"},   {12, "event"},   {12, "log"},   {19, "event"}, {19, "journal"},
      {20, "event"},   {20, "journal"}, {23, "event"}, {23, "log"},   {27, "event"},
      {27, "journal"}, {30, "event"},   {30, "log"},   {31, "event"}, {31, "log"},
  };
  EXPECT_EQ(storyOf(r.out), expected);
  EXPECT_THAT(r.out, HasSubstr("#19 journal  QRB::Details::QRBFloatsJournal::log: Received config "
                               "event from another host of env " +
                               kWeb));
  EXPECT_THAT(r.out,
              HasSubstr("#27 journal  QRB::Details::Transition::save: Restoring env " + kWeb));
  EXPECT_THAT(r.out, HasSubstr("\n15 entries on 8 trace lines.\nIn the cache at the end:\nEID "));
  // The leading newline ties the match to the record's own row, since story entries start with
  // '#'. The row must name host B: the move has completed by the end of the trace.
  EXPECT_THAT(r.out, testing::ContainsRegex("\n" + kWeb + " +" + kHostB + " +running +0 "));
  // The totals count the whole trace, not the story: 14 events were replayed although only 8 lines
  // concern web.
  EXPECT_EQ(lines.back(), "14 events replayed, 0 lines refused");
  // Not has no using-declaration in this file; it is found by argument-dependent lookup, because
  // its argument is a type of the testing namespace.
  EXPECT_THAT(r.out, Not(HasSubstr(kDb))) << "the other environment's lines are not in it";
}

TEST(ReplayExplain, AHostsStoryHasTheEventsItSentAndAGoneOneHasNoRecord) {
  const ProcessResult host = tool({"--quiet", "--explain", kHostA, example("host-down")});
  ASSERT_EQ(host.exitCode, 0) << host.err;
  EXPECT_THAT(host.out, HasSubstr("Not in the cache at the end.\n"));
  EXPECT_THAT(host.out, HasSubstr("Remove env " + kHostA));

  const std::string nobody = "f0000000-0000-4000-8000-00000000000f";
  const ProcessResult none = tool({"--quiet", "--explain", nobody, example("migration")});
  ASSERT_EQ(none.exitCode, 0) << none.err;
  // An EID the trace never mentions is not an error: the exit code stays 0, and the whole output
  // is compared, so a stray entry or count would fail here.
  EXPECT_EQ(none.out, "Story of " + nobody +
                          ": no trace line touched it\n"
                          "Not in the cache at the end.\n14 events replayed, 0 lines refused\n");
}

TEST(ReplayExplain, TheJsonStoryCarriesTheSameEntries) {
  // The text story serves as the reference, so the two JSON forms are held to the same entries in
  // the same order.
  const ProcessResult text = tool({"--quiet", "--explain", kWeb, example("migration")});
  for (const char* format : {"json", "jsonl"}) {
    SCOPED_TRACE(format);
    const ProcessResult r = tool({"--format", format, "--explain", kWeb, example("migration")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = linesOf(r.out);
    // With json the whole output is one document, which may span lines; with jsonl the object is
    // taken from the last line, and the size check at the end of the loop proves it is also the
    // only one.
    const Json report = Json::parse(std::string(format) == "json" ? r.out : lines.back());
    EXPECT_EQ(report.at("eid"), kWeb);
    EXPECT_EQ(report.at("record").at("parent"), kHostB);
    EXPECT_EQ(report.at("events"), 14);
    std::vector<std::pair<int, std::string>> entries;
    for (const Json& entry : report.at("story")) {
      entries.emplace_back(entry.at("line").get<int>(), entry.at("kind").get<std::string>());
      // An event entry has a null function, while the log and journal entries name the one that
      // spoke.
      EXPECT_EQ(entry.at("function").is_null(), entry.at("kind") == "event");
    }
    EXPECT_EQ(entries, storyOf(text.out));
    EXPECT_EQ(report.at("kind"), "explain");
    EXPECT_EQ(report.at("refused_lines"), Json::array());
    if (std::string(format) == "jsonl") {
      EXPECT_EQ(lines.size(), 1u) << "the story is the whole output";
    }
  }
}

// job's move to host A is held by the journal, then dropped when host A goes
// down: the journal says nothing, the story does.
TEST(ReplayExplain, AHeldMoveThatIsDroppedEndsTheStoryWithANote) {
  // No --quiet here, unlike the runs above: the check that no "#28 log" line appears depends on
  // its absence.
  const ProcessResult r = tool({"--explain", kJob, example("host-down")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(storyOf(r.out).back(), (std::pair<int, std::string>{28, "note"}));
  EXPECT_THAT(r.out, HasSubstr("#28 note     The journal dropped the move to " + kHostA +
                               " it held: the host it was moving to was reported gone; it stays "
                               "under " +
                               kHostB + "\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("#28 log"))) << "--explain implies --quiet";

  // web's move from the same host completes instead: no note.
  const ProcessResult web = tool({"--explain", kWeb, example("host-down")});
  EXPECT_THAT(web.out, HasSubstr("#28 journal  QRB::Details::Transition::save: Restoring env"));
  EXPECT_THAT(web.out, Not(HasSubstr(" note ")));
}

// A move that a status event of another host began is held under that host,
// and its end is told as the journal observer reports it, whichever way it
// ends.
TEST(ReplayExplain, AMoveBegunByAStatusEventIsDroppedUnderTheHostThatSentIt) {
  // Seven lines, so the line each case appends is number 8, as the expected note says. Web is
  // configured under host A, and the last line has host B report it with status 2; that status
  // event alone begins the move, with no config event from host B.
  const std::vector<std::string> start = {configLine(kHostA, kNone),  statusLine(kHostA, kNone, 1),
                                          configLine(kHostB, kNone),  statusLine(kHostB, kNone, 1),
                                          configLine(kWeb, kHostA),   statusLine(kWeb, kHostA, 1),
                                          statusLine(kWeb, kHostB, 2)};
  const std::string held = "#8 note     The journal dropped the move to " + kHostB + " it held: ";
  const std::string stays = "; it stays under " + kHostA + "\n";
  // The first two endings are events about web sent by host B; the third is about host B itself
  // and does not mention web.
  const struct {
    const char* name;
    std::string last;
    std::string why;
  } cases[] = {
      {"the host it moves to reports it with status 0", statusLine(kWeb, kHostB, 0, 2),
       "the host it was moving to reported it with status 0"},
      {"the host it moves to reports it absent", statusLine(kWeb, kHostB, 5, 2),
       "the host it was moving to reported it gone"},
      {"the host it moves to is reported gone", statusLine(kHostB, kNone, 5, 1),
       "the host it was moving to was reported gone"},
  };
  QRB::QRBEID web;
  ASSERT_TRUE(QRB::QRBEID::fromString(kWeb, web));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = start;
    lines.push_back(c.last);
    std::ostringstream out;
    std::ostringstream log;
    // A new replayer for each case starts from an empty cache, so no move is left over from the
    // case before. Its log goes to a stream of its own, which keeps the story's output apart.
    QRB::Replay::Replayer replayer(log, QRB::Replay::ReplayOptions{false, false});
    QRB::Replay::StoryWriter story(web, out, QRB::Replay::ReportFormat::kTable);
    // The replayer is handed the story's address and reports to it during replayLine, so the story
    // has to stay alive until the last line is replayed.
    replayer.addObserver(&story);
    std::string reason;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(replayer.replayLine(lines[i], i + 1, reason), QRB::Replay::Replayer::kReplayed)
          << reason;
    }
    // The summary is left at its defaults because only the story's entries are checked here, not
    // the totals.
    story.finish(replayer.envCache(), QRB::Replay::ReplaySummary(), {});
    EXPECT_THAT(out.str(), HasSubstr(held + c.why + stays));
    EXPECT_THAT(out.str(), Not(HasSubstr("no host")));
    EXPECT_EQ(storyOf(out.str()).back(), (std::pair<int, std::string>{8, "note"}));
  }
}

// The story is written as the replay finds it, not held until the end.
TEST(ReplayExplain, EachEntryIsWrittenWhenItsLineIsReplayed) {
  std::ostringstream out;
  std::ostringstream log;
  QRB::Replay::Replayer replayer(log, QRB::Replay::ReplayOptions{false, false});
  QRB::QRBEID web;
  ASSERT_TRUE(QRB::QRBEID::fromString(kWeb, web));
  QRB::Replay::StoryWriter story(web, out, QRB::Replay::ReportFormat::kJsonLines);
  replayer.addObserver(&story);
  const std::vector<std::string> lines = linesOf(readFile(example("migration")));
  std::string reason;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The outcome is not checked, since the trace also holds lines that are not events; line
    // numbers start at 1, hence i + 1.
    replayer.replayLine(lines[i], i + 1, reason);
    // Checked in the middle of the replay, before finish: the five entries so far are 11 event, 12
    // event, 12 log, 19 event and 19 journal. The JSON is still incomplete at this point, so it is
    // searched as text.
    if (i + 1 == 19) {
      EXPECT_THAT(out.str(), HasSubstr("\"line\":19,\"text\":\"Received config event"));
      EXPECT_EQ(story.entries(), 5u);
    }
  }
  QRB::Replay::ReplaySummary summary;
  story.finish(replayer.envCache(), summary, {});
  // Parsing has to wait for finish, which completes the JSON object.
  const Json report = Json::parse(out.str());
  EXPECT_EQ(report.at("story").size(), 15u);
  EXPECT_EQ(report.at("story").at(4).at("line"), 19);
}

}  // namespace
