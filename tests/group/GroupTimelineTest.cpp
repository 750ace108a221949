// qrbreplay group --timeline as a user runs it: agent-sim's group where one
// agent missed a release, drawn as bands of other colours over exactly the
// interval the report gives; a group that agrees; and a picture that a run
// which fails does not write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ProcessRunner.h"
#include "ToolTestSupport.h"

namespace {

using namespace QRBTest;
using testing::HasSubstr;
using testing::Not;

const std::string kHostC = "cccccccc-0000-4000-8000-00000000000c";
const std::vector<std::string> kAgents = {kHostA, kHostB, kHostC};

struct Band {
  double x0;
  double x1;
  std::string fill;
  std::size_t to;  // the line it ends at, past the host's last while open
};
struct Row {
  std::string env;
  std::string agent;  // empty: the environment's heading
  std::vector<Band> bands;
};
struct Interval {
  std::string env;
  std::string field;
  bool open;
  double x0;
  double x1;
};
struct Picture {
  std::vector<Row> rows;
  std::vector<Interval> intervals;
};

std::string attribute(const std::string& element, const std::string& name) {
  std::smatch m;
  const std::regex pattern(" " + name + "=\"([^\"]*)\"");
  return std::regex_search(element, m, pattern) ? m[1].str() : std::string();
}

Picture parse(const std::string& svg) {
  Picture picture;
  const std::regex element(
      "<(g class=\"lane\"|rect class=\"band\"|rect class=\"disagreement\")[^>]*>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element);
       it != std::sregex_iterator(); ++it) {
    const std::string e = it->str();
    if (e.rfind("<g", 0) == 0) {
      picture.rows.push_back({attribute(e, "data-eid"), attribute(e, "data-agent"), {}});
    } else if (e.find("\"band\"") != std::string::npos) {
      const double x = std::stod(attribute(e, "x"));
      picture.rows.back().bands.push_back({x, x + std::stod(attribute(e, "width")),
                                           attribute(e, "fill"),
                                           std::stoul(attribute(e, "data-to"))});
    } else {
      const double x = std::stod(attribute(e, "x"));
      picture.intervals.push_back({attribute(e, "data-eid"), attribute(e, "data-field"),
                                   attribute(e, "data-open") == "true", x,
                                   x + std::stod(attribute(e, "width"))});
    }
  }
  return picture;
}

// The fill of the row's band over x, empty where it has none.
std::string fillAt(const Row& row, double x) {
  for (const Band& band : row.bands) {
    if (band.x0 <= x && x < band.x1) return band.fill;
  }
  return std::string();
}

class Group {
 public:
  Group() {
    std::string pattern = testing::TempDir() + "qrb-group-timeline-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  ~Group() { runProcess({"/bin/rm", "-rf", root}); }
  // agent-sim's group of three playing the migration example, `more` its
  // further options.
  void record(std::vector<std::string> more) {
    std::vector<std::string> args = {AGENT_SIM_PATH, "--hosts", "3", "--trace",
                                     root + "/group.jsonl"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(example("migration"));
    const ProcessResult r = runProcess(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const char* host : {"aaaaaaaa", "bbbbbbbb", "cccccccc"}) {
      names.push_back(root + "/group-" + host + ".jsonl");
    }
    return names;
  }
  ProcessResult group(const std::vector<std::string>& options) const {
    std::vector<std::string> args = {"group"};
    args.insert(args.end(), options.begin(), options.end());
    const std::vector<std::string> traces = files();
    args.insert(args.end(), traces.begin(), traces.end());
    return tool(args);
  }
  std::string root;
};

TEST(GroupTimeline, AnAgentThatMissedAReleaseHasBandsOfItsOwnColourOverTheDisagreement) {
  Group g;
  g.record({"--drop", kHostC + ":12"});
  const std::string svg = g.root + "/group.svg";
  const ProcessResult r = g.group({"--timeline", svg});
  ASSERT_EQ(r.exitCode, 3) << r.err;
  EXPECT_EQ(r.err, "");
  const Picture picture = parse(readFile(svg));

  // Each environment: its heading, then a row per agent, named by its EID.
  std::map<std::string, std::vector<const Row*>> rowsOf;
  for (const Row& row : picture.rows) {
    if (!row.agent.empty()) rowsOf[row.env].push_back(&row);
  }
  ASSERT_EQ(rowsOf.count(kWeb), 1u);
  for (const auto& [env, rows] : rowsOf) {
    ASSERT_EQ(rows.size(), 3u) << env;
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(rows[k]->agent, kAgents[k]);
  }

  // The report's two open disagreements of web, parent and status, one box each.
  ASSERT_EQ(picture.intervals.size(), 2u);
  std::set<std::string> fields;
  for (const Interval& interval : picture.intervals) {
    EXPECT_EQ(interval.env, kWeb);
    EXPECT_TRUE(interval.open);
    EXPECT_EQ(interval.x0, picture.intervals[0].x0);
    fields.insert(interval.field);
  }
  EXPECT_EQ(fields, (std::set<std::string>{"parent", "status"}));

  // Before the box, wherever all three hold web, they show one colour; over
  // the whole box C's colour is not B's (B took the release first), and at
  // its end A's and B's agree without C.
  const std::vector<const Row*>& web = rowsOf[kWeb];
  const Interval& box = picture.intervals[0];
  std::size_t together = 0;
  // Bands are drawn on whole pixel columns.
  for (double x = 0; x < box.x0 - 1; x += 1) {
    const std::string a = fillAt(*web[0], x), b = fillAt(*web[1], x), c = fillAt(*web[2], x);
    if (a.empty() || b.empty() || c.empty()) continue;
    ++together;
    EXPECT_TRUE(a == b && b == c) << "at x " << x << ": " << a << " " << b << " " << c;
  }
  EXPECT_GT(together, 100u);
  for (double x = box.x0 + 0.5; x < box.x1; x += 1) {
    EXPECT_NE(fillAt(*web[2], x), fillAt(*web[1], x)) << "at x " << x;
  }
  const double end = box.x1 - 0.5;
  EXPECT_EQ(fillAt(*web[0], end), fillAt(*web[1], end));
  EXPECT_NE(fillAt(*web[2], end), fillAt(*web[0], end));
  EXPECT_FALSE(fillAt(*web[2], end).empty());
}

TEST(GroupTimeline, AGroupThatAgreesHasNoDisagreementAndAPageToo) {
  Group g;
  g.record({});
  const std::string svg = g.root + "/group.svg";
  const std::string html = g.root + "/group.html";
  for (const std::string& name : {svg, html}) {
    const ProcessResult r = g.group({"--timeline", name});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  const std::string text = readFile(svg);
  const Picture picture = parse(text);
  EXPECT_TRUE(picture.intervals.empty());
  EXPECT_THAT(text, Not(HasSubstr("differs")));
  std::set<std::string> agents;
  for (const Row& row : picture.rows) {
    agents.insert(row.agent);
    // Each host's lines are its own: 20 of them.
    for (const Band& band : row.bands) EXPECT_LE(band.to, 21u) << row.env << " " << row.agent;
  }
  EXPECT_EQ(agents, (std::set<std::string>{"", kHostA, kHostB, kHostC}));
  EXPECT_THAT(text, HasSubstr(">60 trace lines over "));
  // A reader of the report that leaves early costs the picture nothing.
  std::remove(svg.c_str());
  const ProcessResult early = runProcess(
      {"/bin/sh", "-c", "\"$0\" group --timeline \"$1\" \"$2\" \"$3\" \"$4\" | head -1 > /dev/null",
       kTool, svg, g.files()[0], g.files()[1], g.files()[2]});
  EXPECT_EQ(early.exitCode, 0) << early.err;
  EXPECT_EQ(readFile(svg), text);
  const std::string page = readFile(html);
  EXPECT_THAT(page, HasSubstr("Content-Security-Policy"));
  EXPECT_THAT(page, HasSubstr("\"disagreements\":[]"));
}

TEST(GroupTimeline, ARunThatFailsLeavesAnExistingPictureAsItWas) {
  Group g;
  g.record({});
  const std::string svg = g.root + "/kept.svg";
  const std::string before = "<svg>an earlier picture</svg>\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {"a trace that is missing",
       {"group", "--timeline", svg, g.files()[0], g.root + "/missing.jsonl"},
       "missing.jsonl"},
      {"the picture named as one of the traces",
       {"group", "--timeline", g.files()[1], g.files()[0], g.files()[1]},
       "is the trace itself"},
      {"an empty name", {"group", "--timeline", "", g.files()[0]}, "the file name is empty"},
      {"a full disk", {"group", "--timeline", "/dev/full", g.files()[0]}, "cannot write /dev/full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(svg, std::ios::binary) << before;
    const std::string trace = readFile(g.files()[1]);
    const ProcessResult r = tool(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr(c.error));
    EXPECT_EQ(readFile(svg), before);
    EXPECT_EQ(readFile(g.files()[1]), trace);
  }
}

TEST(GroupTimeline, HostsPastTheFirstSixteenAreCountedAndLinesWithoutTimesAreSaid) {
  Group g;
  {
    const std::vector<std::string> args = {
        AGENT_SIM_PATH, "--hosts", "18", "--trace", g.root + "/many.jsonl", example("migration")};
    ASSERT_EQ(runProcess(args).exitCode, 0);
  }
  const ProcessResult r = runProcess(
      {"/bin/sh", "-c", "exec \"$0\" group --timeline \"$1/many.svg\" \"$1\"/many-*.jsonl", kTool,
       g.root});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string svg = readFile(g.root + "/many.svg");
  EXPECT_THAT(svg, HasSubstr("2 more hosts are not drawn: at most 16 hosts"));
  std::set<std::string> agents;
  for (const Row& row : parse(svg).rows) agents.insert(row.agent);
  EXPECT_EQ(agents.size(), 17u) << "16 hosts and the headings";

  // Without times the hosts' lines cannot be placed beside each other's: each
  // view over its own lines, with a warning, and no disagreement drawn.
  g.record({"--drop", kHostC + ":12"});
  std::vector<std::string> untimed = {"group", "--timeline", g.root + "/untimed.svg"};
  for (const std::string& file : g.files()) {
    std::string lines;
    for (const std::string& line : linesOf(readFile(file))) {
      lines += std::regex_replace(line, std::regex("\"(time|host)\":\"[^\"]*\","), "") + "\n";
    }
    std::ofstream(file + ".untimed", std::ios::binary) << lines;
    untimed.push_back(file + ".untimed");
  }
  const ProcessResult u = tool(untimed);
  EXPECT_EQ(u.exitCode, 3) << u.err;
  EXPECT_THAT(u.err, HasSubstr("qrbreplay: warning: the group's lines have no times"));
  const Picture picture = parse(readFile(g.root + "/untimed.svg"));
  EXPECT_TRUE(picture.intervals.empty());
  EXPECT_FALSE(picture.rows.empty());
}

// A host whose times go back is left out of the axis, yet the report's
// disagreements may begin at its earlier times: each box is cut to the axis
// the hosts drawn span, never placed before its start.
TEST(GroupTimeline, ADisagreementThatBeginsBeforeTheAxisIsCutToIt) {
  Group g;
  const auto at = [](const std::string& host, int second, const std::string& record) {
    return "{\"time\":\"2026-12-25T12:00:0" + std::to_string(second) + ".000Z\",\"host\":\"" +
           host + "\"," + record.substr(1) + "\n";
  };
  std::ofstream(g.root + "/a.jsonl")
      << at(kHostA, 5, configLine(kDb, kHostA)) << at(kHostA, 8, configLine(kWeb, kHostA));
  std::ofstream(g.root + "/b.jsonl")
      << at(kHostB, 6, configLine(kDb, kHostA)) << at(kHostB, 9, configLine(kWeb, kHostA));
  std::ofstream(g.root + "/c.jsonl") << at(kHostC, 1, configLine(kWeb, kHostA))
                                     << at(kHostC, 0, configLine(kDb, kHostA));
  const std::string svgFile = g.root + "/cut.svg";
  const ProcessResult r = tool({"group", "--timeline", svgFile, g.root + "/a.jsonl",
                                g.root + "/b.jsonl", g.root + "/c.jsonl"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr(kHostC + ": its lines have no times, or their times go back"));
  const std::string svg = readFile(svgFile);
  const double width = std::stod(attribute(svg.substr(0, svg.find('>', svg.find("<svg"))), "width"));
  const Picture picture = parse(svg);
  ASSERT_FALSE(picture.intervals.empty()) << svg;
  for (const Interval& interval : picture.intervals) {
    SCOPED_TRACE(interval.env + " " + interval.field);
    EXPECT_GE(interval.x0, 0);
    EXPECT_LE(interval.x1, width);
  }
  for (const std::string& element : {std::string("data-at=\""), std::string("data-to-at=\"")}) {
    for (std::size_t p = svg.find(element); p != std::string::npos; p = svg.find(element, p + 1)) {
      EXPECT_LE(std::stoull(svg.substr(p + element.size())), 4000000000ull) << svg.substr(p, 40);
    }
  }
}

}  // namespace
