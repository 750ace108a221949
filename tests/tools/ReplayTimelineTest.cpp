// qrbreplay --timeline FILE.svg: the picture of a replay, read back as XML.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ToolTestSupport.h"

namespace {

using namespace QRBTest;
using boost::property_tree::ptree;
using testing::HasSubstr;
using testing::Not;

// The timeline of a trace: the file, read.
std::string timelineOf(const std::string& trace, std::vector<std::string> extra = {}) {
  // The temporary file exists, empty, before the tool runs: it only supplies a path for --timeline
  // to write to. If the tool writes nothing, the helper returns an empty string, and parseSvg
  // throws on it.
  const std::string svg = writeTempFile("", ".svg");
  std::vector<std::string> args = {"--quiet", "--timeline", svg};
  args.insert(args.end(), extra.begin(), extra.end());
  // The trace goes last, after any extra options a test passes, so the command line reads options
  // first and the positional file at the end.
  args.push_back(trace);
  const ProcessResult r = tool(args);
  // Exit code 1 is accepted because a replay that refused a line ends with 1 even under
  // --keep-going, and such traces are drawn too. It is EXPECT rather than ASSERT because a fatal
  // assertion returns without a value, which a function returning a string does not allow.
  EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.err;
  return readFile(svg);
}

// Throws xml_parser_error when the text is not well-formed XML, so a test fails by exception
// without checking a result. The returned tree is the document: the svg element is its child,
// which is why root attributes are reached through "svg.<xmlattr>".
ptree parseSvg(const std::string& svg) {
  std::istringstream in(svg);
  ptree tree;
  boost::property_tree::read_xml(in, tree);
  return tree;
}

// The property tree keeps attributes in a child called "<xmlattr>". A missing attribute gives an
// empty string instead of throwing, so it shows up as a mismatch in the comparison that uses it.
// The name becomes part of a dotted path, so it must not contain a dot.
std::string attribute(const ptree& node, const std::string& name) {
  return node.get<std::string>("<xmlattr>." + name, "");
}

// Every element named `tag` whose class is `cls`, anywhere below `node`.
void collect(const ptree& node, const std::string& tag, const std::string& cls,
             std::vector<const ptree*>& found) {
  for (const auto& child : node) {
    // This child holds the attributes of the node itself, not an element, so the walk steps over
    // it.
    if (child.first == "<xmlattr>") continue;
    // The class attribute is compared whole: an element with class "band wide" would not be found
    // under "band".
    if (child.first == tag && attribute(child.second, "class") == cls)
      found.push_back(&child.second);
    // The walk goes on below a matching element too, and a parent is pushed before its children.
    // Results are therefore in document order, which the tests rely on when they index lanes.
    collect(child.second, tag, cls, found);
  }
}
// The pointers refer to nodes inside the given tree, so the tree must outlive the result. The
// tests keep the parsed picture in a named variable for this reason.
std::vector<const ptree*> all(const ptree& node, const std::string& tag, const std::string& cls) {
  std::vector<const ptree*> found;
  collect(node, tag, cls, found);
  return found;
}

// "parent from-to" of each element of a lane.
std::vector<std::string> spans(const ptree& lane, const std::string& tag, const std::string& cls,
                               const std::string& who) {
  std::vector<std::string> result;
  for (const ptree* node : all(lane, tag, cls)) {
    // The attribute named by `who` comes first, so one helper serves both bands (data-parent) and
    // journal spans (data-float-parent). A band under host A with data-from 11 and data-to 27
    // becomes the EID of host A followed by " 11-27".
    result.push_back(attribute(*node, who) + " " + attribute(*node, "data-from") + "-" +
                     attribute(*node, "data-to"));
  }
  return result;
}

// "LINE TEXT" of each key moment labelled in a lane.
std::vector<std::string> moments(const ptree& lane) {
  std::vector<std::string> result;
  for (const ptree* text : all(lane, "text", "moment")) {
    // The number comes from the data-line attribute and the words from the element's own text, so
    // an expected value such as "27 moved to host-b" checks both the place and the label.
    result.push_back(attribute(*text, "data-line") + " " + text->get_value<std::string>());
  }
  return result;
}

// Gives access by EID where drawing order does not matter. Iterating the map goes by EID, not by
// order of entry, and a second lane with the same EID would replace the first. The pointers share
// the lifetime of the tree.
std::map<std::string, const ptree*> lanesByEid(const ptree& svg) {
  std::map<std::string, const ptree*> lanes;
  for (const ptree* lane : all(svg, "g", "lane")) lanes[attribute(*lane, "data-eid")] = lane;
  return lanes;
}

// Checks one picture from several sides: lane order, bands, the journal span, status marks, names,
// the legend and the labelled moment. The example moves web from host A to host B, so its lane is
// the one with a change of parent.
TEST(ReplayTimeline, TheMigrationHasALanePerEnvironmentWithItsHostsBandsAndTheJournal) {
  const ptree svg = parseSvg(timelineOf(example("migration")));
  const std::vector<const ptree*> lanes = all(svg, "g", "lane");
  // Fatal, because the checks below index lanes 0 to 3 directly.
  ASSERT_EQ(lanes.size(), 4u);
  std::vector<std::string> eids;
  for (const ptree* lane : lanes) eids.push_back(attribute(*lane, "data-eid"));
  EXPECT_EQ(eids, (std::vector<std::string>{kHostA, kHostB, kWeb, kDb}))
      << "in the order they entered the cache";

  // The trace has 31 lines; an open band ends after the last one.
  EXPECT_EQ(spans(*lanes[0], "rect", "band", "data-parent"),
            (std::vector<std::string>{"none 5-32"}));
  EXPECT_EQ(spans(*lanes[2], "rect", "band", "data-parent"),
            (std::vector<std::string>{kHostA + " 11-27", kHostB + " 27-32"}));
  EXPECT_EQ(spans(*lanes[2], "rect", "journal", "data-float-parent"),
            (std::vector<std::string>{kHostB + " 19-27"}));
  EXPECT_EQ(spans(*lanes[3], "rect", "band", "data-parent"),
            (std::vector<std::string>{kHostA + " 13-32"}));
  EXPECT_TRUE(all(*lanes[3], "rect", "journal").empty());

  std::vector<std::string> marks;
  for (const ptree* mark : all(*lanes[2], "path", "status")) {
    marks.push_back(attribute(*mark, "data-line") + ":" + attribute(*mark, "data-status"));
  }
  EXPECT_EQ(marks, (std::vector<std::string>{"12:1", "23:3", "27:1", "30:2", "31:1"}));

  // Lanes and hosts carry the names of their configurations.
  std::vector<std::string> names;
  for (const ptree* lane : lanes) names.push_back(attribute(*lane, "data-name"));
  EXPECT_EQ(names, (std::vector<std::string>{"host-a", "host-b", "web", "db"}));
  std::vector<std::string> legend;
  for (const ptree* host : all(svg, "g", "host")) {
    legend.push_back(attribute(*host, "data-eid") + " " + attribute(*host, "data-name"));
  }
  EXPECT_EQ(legend, (std::vector<std::string>{kHostA + " host-a", kHostB + " host-b"}));
  EXPECT_TRUE(all(svg, "line", "refused").empty());

  // The move's end is labelled where it happened, and only there.
  EXPECT_EQ(moments(*lanes[2]), (std::vector<std::string>{"27 moved to host-b"}));
  for (const std::size_t other : {0, 1, 3}) {
    EXPECT_TRUE(moments(*lanes[other]).empty());
  }
}

// The five lines give host A, web under it, a refused line, web reported with status 5, and db
// known only from a status event. They enter the cache in the order host A, web, db, so lane 1 is
// web and db still gets a lane without a config event.
TEST(ReplayTimeline, RefusedLinesAndEnvironmentsThatLeaveAreMarked) {
  const std::string trace =
      writeTempFile(joinLines({configLine(kHostA, kNone), configLine(kWeb, kHostA), "not json",
                               statusLine(kWeb, kHostA, 5, 1), statusLine(kDb, kHostA, 1)}),
                    ".jsonl");
  const ptree svg = parseSvg(timelineOf(trace, {"--keep-going"}));
  const std::vector<const ptree*> refused = all(svg, "line", "refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(attribute(*refused[0], "data-line"), "3");
  const std::vector<const ptree*> lanes = all(svg, "g", "lane");
  ASSERT_EQ(lanes.size(), 3u);
  EXPECT_EQ(spans(*lanes[1], "rect", "band", "data-parent"),
            (std::vector<std::string>{kHostA + " 2-4"}));
  const std::vector<const ptree*> removed = all(*lanes[1], "path", "removed");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(attribute(*removed[0], "data-line"), "4");
}

TEST(ReplayTimeline, TheJournalOfAHostThatGoesDownEnds) {
  const ptree svg = parseSvg(timelineOf(example("host-down")));
  const std::map<std::string, const ptree*> lanes = lanesByEid(svg);
  // These two checks come before the loop and the at() calls, which throw on a missing EID.
  ASSERT_EQ(lanes.count(kWeb), 1u);
  ASSERT_EQ(lanes.count(kJob), 1u);
  // Every journal span is closed: the host going down restores web and drops
  // job's move.
  for (const auto& [eid, lane] : lanes) {
    for (const std::string& span : spans(*lane, "rect", "journal", "data-float-parent")) {
      // A span still open at the end of a trace ends one past its last line, so the forbidden
      // suffix is "-" followed by the line count plus one. The count is read from the example
      // itself and follows it when lines are added.
      EXPECT_THAT(span,
                  Not(testing::EndsWith(
                      "-" + std::to_string(linesOf(readFile(example("host-down"))).size() + 1))))
          << eid << " " << span;
    }
  }
  // Keeps the loop above from passing on an empty list: job must have had a journal span for its
  // end to mean something.
  EXPECT_EQ(spans(*lanes.at(kJob), "rect", "journal", "data-float-parent").size(), 1u);

  // Line 28, host A going down: web's move completes, job's is dropped, and
  // db stays under a parent that is gone.
  EXPECT_EQ(moments(*lanes.at(kWeb)), (std::vector<std::string>{"28 moved to host-b"}));
  EXPECT_EQ(moments(*lanes.at(kJob)), (std::vector<std::string>{"28 move to host-a dropped"}));
  EXPECT_EQ(moments(*lanes.at(kDb)), (std::vector<std::string>{"28 parent host-a gone"}));
  // The one that stays is db, whose own lane carries the matching label on the same line.
  EXPECT_EQ(moments(*lanes.at(kHostA)), (std::vector<std::string>{"28 gone, 1 stays"}));
  EXPECT_TRUE(moments(*lanes.at(kHostB)).empty());
}

TEST(ReplayTimeline, TheSameTraceGivesTheSameStandaloneFileWhereverItLies) {
  const std::string first = timelineOf(example("migration"));
  const std::string copy = writeTempFile(readFile(example("migration")), ".jsonl");
  // Under another name the title changes, and only the title.
  std::string second = timelineOf(copy);
  // Takes the file name without its folder. With no slash in the path, npos + 1 wraps to 0 and the
  // whole string is kept.
  const std::string base = copy.substr(copy.find_last_of('/') + 1);
  // The search restarts at the beginning after each replacement, so the loop ends only if the
  // replacement text does not itself contain the copy's name.
  for (std::size_t at = second.find(base); at != std::string::npos; at = second.find(base)) {
    second.replace(at, base.size(), "migration.jsonl");
  }
  EXPECT_EQ(second, first);
  // A second run over the same path must match byte for byte, so nothing that varies between runs,
  // such as the time of drawing, can go into the file.
  EXPECT_EQ(timelineOf(example("migration")), first);
  EXPECT_THAT(first, Not(HasSubstr("<script")));
  EXPECT_THAT(first, Not(HasSubstr("href=\"http")));
  EXPECT_THAT(first, Not(HasSubstr("@import")));
  EXPECT_EQ(first.find("http"), first.find("http://www.w3.org/2000/svg")) << "no other address";
}

// The picture the README shows is the one the tool draws today.
TEST(ReplayTimeline, TheReadmePictureIsCurrent) {
  const std::string committed = readFile(kExamples + "/migration-timeline.svg");
  // Stops here on an empty read, since comparing against nothing would print the whole picture as
  // a difference.
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(timelineOf(example("migration")), committed)
      << "regenerate it: qrbreplay --quiet --timeline examples/migration-timeline.svg "
         "examples/migration.jsonl";
  EXPECT_THAT(readFile(kReadme), HasSubstr("](examples/migration-timeline.svg)"));
}

// Past the lane limit, the note says so and that the filters reach any
// environment: one that entered the cache late gets its lane when asked for.
TEST(ReplayTimeline, TheFiltersReachEnvironmentsPastTheLaneLimit) {
  const ProcessResult gen =
      tool({"generate", "--envs", "1100", "--hosts", "5", "--events", "300", "--seed", "4"});
  ASSERT_EQ(gen.exitCode, 0) << gen.err;
  const std::string trace = writeTempFile(gen.out, ".jsonl");
  const ptree whole = parseSvg(timelineOf(trace));
  std::set<std::string> drawn;
  for (const ptree* lane : all(whole, "g", "lane")) drawn.insert(attribute(*lane, "data-eid"));
  ASSERT_EQ(drawn.size(), 1000u);
  EXPECT_THAT(timelineOf(trace), HasSubstr("105 more environments are not drawn: at most 1000 "
                                           "lanes, for the environments that entered the cache "
                                           "first; --timeline-env and --timeline-host draw any of "
                                           "them."));
  // An environment of the trace without a lane: the generator's last one.
  std::string late;
  const std::string concerned = "[1866,{\"values\":[[1,\"";
  for (const std::string& line : linesOf(gen.out)) {
    const std::size_t at = line.find(concerned);
    if (at == std::string::npos) continue;
    const std::string eid = line.substr(at + concerned.size(), 36);
    if (drawn.count(eid) == 0) late = eid;
  }
  ASSERT_FALSE(late.empty());
  const ptree one = parseSvg(timelineOf(trace, {"--timeline-env", late}));
  const std::vector<const ptree*> lanes = all(one, "g", "lane");
  ASSERT_EQ(lanes.size(), 1u);
  EXPECT_EQ(attribute(*lanes[0], "data-eid"), late);
}

// A filter that matches nothing draws an empty picture that says so, with a
// warning, and the replay's status is as it was.
TEST(ReplayTimeline, AFilterThatMatchesNothingIsAWarning) {
  const std::string svg = writeTempFile("", ".svg");
  const std::string nobody = "e0000000-0000-4000-8000-0000000000ff";
  const ProcessResult r = tool({"--quiet", "--timeline", svg, "--timeline-env", nobody,
                                "--timeline-env", kDb, example("migration")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "qrbreplay: warning: --timeline-env " + nobody +
                       " names no environment of the trace: no lane is drawn for it\n");
  EXPECT_EQ(all(parseSvg(readFile(svg)), "g", "lane").size(), 1u);
  const ProcessResult none =
      tool({"--quiet", "--timeline", svg, "--timeline-host", nobody, example("migration")});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.err, "qrbreplay: warning: --timeline-host " + nobody +
                          " names no host of the trace: no lane is drawn for it\n");
  EXPECT_THAT(readFile(svg), HasSubstr("Only the lanes asked for (--timeline-env, "
                                       "--timeline-host), and none of them is in the trace."));
  EXPECT_TRUE(all(parseSvg(readFile(svg)), "g", "lane").empty());
}

// The two sizes sit on either side of the limit of 1000 lanes. With 5 hosts, 995 environments give
// exactly 1000 lanes and no note; 1100 give 1105, of which 1000 are drawn and the note counts the
// other 105.
TEST(ReplayTimeline, AThousandEnvironmentsGetALaneEachAndMoreAreCutWithANote) {
  for (const std::size_t envs : {std::size_t(995), std::size_t(1100)}) {
    SCOPED_TRACE(envs);
    const ProcessResult gen = tool({"generate", "--envs", std::to_string(envs), "--hosts", "5",
                                    "--events", "3000", "--seed", "4"});
    ASSERT_EQ(gen.exitCode, 0) << gen.err;
    const std::string svg = timelineOf(writeTempFile(gen.out, ".jsonl"));
    const ptree tree = parseSvg(svg);
    // Hosts are environments in the cache as well and take lanes of their own.
    const std::size_t everyone = envs + 5;
    const std::vector<const ptree*> lanes = all(tree, "g", "lane");
    const std::vector<const ptree*> cut = all(tree, "text", "cut");
    if (everyone <= 1000) {
      EXPECT_EQ(lanes.size(), everyone);
      EXPECT_TRUE(cut.empty());
    } else {
      EXPECT_EQ(lanes.size(), 1000u);
      ASSERT_EQ(cut.size(), 1u);
      EXPECT_THAT(svg, HasSubstr(std::to_string(everyone - 1000) + " more environments are not "
                                                                   "drawn"));
    }
    EXPECT_LT(svg.size(), std::size_t(4000000)) << "bounded by lanes and width";
  }
}

// A real renderer draws it: rsvg-convert from librsvg2-bin, which
// scripts/install-deps.sh installs.
TEST(ReplayTimeline, ARealSvgRendererDrawsIt) {
  // The shell's lookup returns nonzero when the program is not on the path. The test is then
  // skipped rather than failed, since the renderer is an optional package.
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "rsvg-convert is not installed here (Debian package librsvg2-bin, which "
                    "scripts/install-deps.sh installs)";
  }
  const std::string svg = writeTempFile(timelineOf(example("migration")), ".svg");
  const std::string png = writeTempFile("", ".png");
  // The paths stand in single quotes inside the shell command, so they must not contain one. A
  // failing renderer makes the shell's exit code nonzero because echo runs only after success.
  const ProcessResult r =
      runProcess({"/bin/sh", "-c", "rsvg-convert -o '" + png + "' '" + svg + "' && echo drawn"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no warning from the renderer";
  const std::string image = readFile(png);
  // The header fields read below end at byte 24: 8 bytes of signature, 4 of length, 4 of chunk
  // type, then 4 each for width and height.
  ASSERT_GT(image.size(), 24u);
  EXPECT_EQ(image.substr(1, 3), "PNG");
  // Width and height from the PNG header: the SVG's own size.
  const auto be32 = [&](std::size_t at) {
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise extend its
    // sign over the higher bytes. A width of 1400 is stored as 00 00 05 78, which gives 5 * 256 +
    // 120.
    return (static_cast<unsigned char>(image[at]) << 24) |
           (static_cast<unsigned char>(image[at + 1]) << 16) |
           (static_cast<unsigned char>(image[at + 2]) << 8) |
           static_cast<unsigned char>(image[at + 3]);
  };
  EXPECT_EQ(be32(16), 1400u);
  EXPECT_GT(be32(20), 200u);
}

// Statuses are told by their shapes, in black and white: no mark shares a
// colour with a host's bands.
TEST(ReplayTimeline, StatusMarksHaveShapesOfTheirOwn) {
  const ProcessResult gen = tool({"generate", "--envs", "8", "--hosts", "5", "--events", "400"});
  ASSERT_EQ(gen.exitCode, 0) << gen.err;
  // The generated trace is extended with one status that has no name, 17, to show that an unknown
  // number is drawn with a shape of its own too.
  const std::string odd = writeTempFile(
      gen.out + joinLines({configLine(kWeb, kHostA), statusLine(kWeb, kHostA, 17)}), ".jsonl");
  const ptree svg = parseSvg(timelineOf(odd));
  std::map<std::string, std::set<std::string>> shapes;  // status -> path commands
  for (const ptree* mark : all(svg, "path", "status")) {
    std::string commands;
    // Keeps the letters of the path and drops its coordinates, which differ from mark to mark: "M1
    // 2L3 4Z" becomes "MLZ". Marks of one status then collapse to one entry in the set.
    for (const char c : attribute(*mark, "d")) {
      if (std::isalpha(static_cast<unsigned char>(c))) commands += c;
    }
    // Solid or hollow counts as part of the shape.
    shapes[attribute(*mark, "data-status")].insert(commands + " " + attribute(*mark, "fill"));
    EXPECT_THAT(attribute(*mark, "fill"), testing::AnyOf("#111111", "#ffffff"));
  }
  // Each count is 0 or 1, so the sum is 4 only when all four statuses were drawn. Otherwise the
  // comparison of shapes could pass for want of marks.
  ASSERT_EQ(shapes.count("1") + shapes.count("2") + shapes.count("3") + shapes.count("4"), 4u);
  ASSERT_EQ(shapes.count("17"), 1u);
  std::set<std::string> distinct;
  for (const auto& [status, commands] : shapes) {
    SCOPED_TRACE(status);
    EXPECT_EQ(commands.size(), 1u) << "one shape per status";
    distinct.insert(*commands.begin());
  }
  EXPECT_EQ(distinct.size(), shapes.size()) << "no two statuses share a shape";
}

// Past ten hosts the colours come again with stripes, then dots; past thirty
// the looks repeat, and the legend says so.
TEST(ReplayTimeline, MoreThanTenHostsGetPatternsAndTheLegendSaysWhenLooksRepeat) {
  const struct {
    const char* hosts;
    const char* note;
  } cases[] = {{"8", nullptr},
               {"12", "(ten colours, then the same striped, then dotted)"},
               // Hosts by the names the legend shows: NAME31 looks like NAME1.
               {"35", "past 30 hosts the looks repeat: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hosts);
    const ProcessResult gen =
        tool({"generate", "--envs", "400", "--hosts", c.hosts, "--events", "10"});
    ASSERT_EQ(gen.exitCode, 0) << gen.err;
    const std::string text = timelineOf(writeTempFile(gen.out, ".jsonl"));
    const ptree svg = parseSvg(text);
    std::vector<std::string> looks;
    for (const ptree* host : all(svg, "g", "host")) {
      looks.push_back(host->get<std::string>("rect.<xmlattr>.fill"));
    }
    // Hosts are listed once they are a parent: nearly all of them, with
    // this many environments.
    ASSERT_GE(looks.size() + 3, std::stoul(c.hosts));
    if (c.note == nullptr) {
      EXPECT_THAT(text, Not(HasSubstr("ten colours")));
      EXPECT_EQ(std::set<std::string>(looks.begin(), looks.end()).size(), looks.size());
      continue;
    }
    EXPECT_THAT(text, HasSubstr(c.note));
    // The space before the note is outside its tspan: librsvg drops the
    // leading space of a tspan, and the heading ran into the note.
    EXPECT_THAT(text, HasSubstr("Parent host (band colour) <tspan"));
    EXPECT_THAT(text, Not(HasSubstr("<tspan font-weight=\"normal\"> ")));
    std::vector<std::string> names;
    for (const ptree* host : all(svg, "g", "host")) names.push_back(attribute(*host, "data-name"));
    if (names.size() > 30) {
      EXPECT_THAT(text,
                  HasSubstr(std::string(c.note) + names[30] + " looks like " + names[0] + ")"));
    }
    EXPECT_EQ(looks[10], "url(#host-10)");
    EXPECT_THAT(text, HasSubstr("<pattern id=\"host-10\""));
    const std::size_t distinct = std::set<std::string>(looks.begin(), looks.end()).size();
    EXPECT_EQ(distinct, std::min<std::size_t>(looks.size(), 30));
    if (looks.size() > 30) {
      EXPECT_EQ(looks[30], looks[0]);
    }
  }
}

TEST(ReplayTimeline, OnlyTheLanesAskedFor) {
  const struct {
    const char* name;
    const char* example;
    std::vector<std::string> options;
    std::vector<std::string> lanes;  // "EID first-line"
  } cases[] = {
      {"one environment", "migration", {"--timeline-env", kDb}, {kDb + " 13"}},
      {"two environments",
       "host-down",
       {"--timeline-env", kJob, "--timeline-env", kWeb},
       {kWeb + " 10", kJob + " 14"}},
      // web joins host B's picture when the journal first holds its move there.
      {"a host", "migration", {"--timeline-host", kHostB}, {kHostB + " 7", kWeb + " 19"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = timelineOf(example(c.example), c.options);
    const ptree svg = parseSvg(text);
    std::vector<std::string> lanes;
    for (const ptree* lane : all(svg, "g", "lane")) {
      lanes.push_back(attribute(*lane, "data-eid") + " " + attribute(*lane, "data-first-line"));
    }
    EXPECT_EQ(lanes, c.lanes);
    EXPECT_THAT(text, HasSubstr("Only the lanes asked for"));
  }
}

// The file is bounded by the lanes and the picture's width, however long the
// trace: what falls on one pixel column of a lane is drawn once.
TEST(ReplayTimeline, TheFileIsBoundedByLanesAndWidthNotByTheTrace) {
  // Takes the options by value so that the subcommand can be put in front, and returns the path of
  // the generated trace. The traces are made while the table of cases is built, before any case
  // runs.
  const auto generated = [](std::vector<std::string> options) {
    options.insert(options.begin(), "generate");
    const ProcessResult gen = tool(options);
    EXPECT_EQ(gen.exitCode, 0) << gen.err;
    return writeTempFile(gen.out, ".jsonl");
  };
  std::string refused;
  // Two bytes a line, none of them JSON. The 64 KiB allowed for this picture is less than one byte
  // per refused line, so it can pass only if refusals on the same pixel column are merged.
  for (int i = 0; i < 100000; ++i) refused += "x\n";
  const struct {
    const char* name;
    std::string trace;
    std::size_t most;
  } cases[] = {
      {"one environment moved 10^4 times",
       generated({"--envs", "1", "--hosts", "2", "--events", "30000", "--seed", "3"}),
       std::size_t(1) << 20},
      {"10^5 refused lines", writeTempFile(refused, ".jsonl"), std::size_t(64) << 10},
      {"1,000 environments", generated({"--envs", "1000", "--hosts", "10", "--events", "30000"}),
       std::size_t(4000000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed for the trace of refused lines, where the replay would otherwise stop at the first;
    // the other cases do not depend on it.
    const std::string svg = timelineOf(c.trace, {"--keep-going"});
    EXPECT_LT(svg.size(), c.most);
    // Seven characters are the closing tag and its line feed. Together with the parse below this
    // shows that the file was written to its end.
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_NO_THROW(parseSvg(svg));
  }
}

TEST(ReplayTimeline, TheTitleIsEscapedOnceAndAnEmptyTraceHasNoLines) {
  const std::string folder = testing::TempDir();
  const std::string odd = folder + "d\xc3\xa9j\xc3\xa0\x1b.jsonl";
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before the tool opens it.
  std::ofstream(odd) << readFile(example("migration"));
  const std::string text = timelineOf(odd);
  // Removed before the checks, so that a failing one does not leave the oddly named file behind.
  std::remove(odd.c_str());
  EXPECT_THAT(text, HasSubstr("<title>qrbreplay timeline of d\\u00e9j\\u00e0\\x1b.jsonl</title>"));
  EXPECT_THAT(text, HasSubstr("Replay of d\\u00e9j\\u00e0\\x1b.jsonl<"));

  const std::string empty = timelineOf(writeTempFile("", ".jsonl"));
  EXPECT_THAT(empty, HasSubstr(">0 trace lines, 0 environments, 0 refused lines."));
  EXPECT_NO_THROW(parseSvg(empty));
}

// The last line ends before the right edge, with room for its labels.
TEST(ReplayTimeline, APictureHasARightMargin) {
  const ptree svg = parseSvg(timelineOf(example("migration")));
  // Read as a plain number: a width with a unit such as "1400px" would make the conversion throw.
  const double width = svg.get<double>("svg.<xmlattr>.width");
  // At a width of 1400, the size the rendered picture has, no band may reach past 1350. An open
  // band ends furthest to the right, so those are the ones that test the margin.
  for (const ptree* band : all(svg, "rect", "band")) {
    EXPECT_LE(std::stod(attribute(*band, "x")) + std::stod(attribute(*band, "width")), width - 50);
  }
}

// The horizontal extent of a path's data: M, m, L, l, H, h, V, v, A, a and
// Z, which is all the marks use.
std::pair<double, double> pathExtent(const std::string& d) {
  double x = 0;
  double y = 0;
  double low = 1e9;
  double high = -1e9;
  std::istringstream in(d);
  char command = 0;
  const auto see = [&] {
    low = std::min(low, x);
    high = std::max(high, x);
  };
  while (in >> std::ws && in.peek() != EOF) {
    if (std::isalpha(in.peek())) in >> command;
    double a = 0, b = 0;
    switch (command) {
      case 'M':
        in >> x >> y;
        break;
      case 'm':
      case 'l':
        in >> a >> b;
        x += a;
        y += b;
        break;
      case 'L':
        in >> x >> y;
        break;
      case 'h':
        in >> a;
        x += a;
        break;
      case 'H':
        in >> x;
        break;
      case 'v':
        in >> a;
        y += a;
        break;
      case 'V':
        in >> y;
        break;
      case 'a': {
        double rx, ry, rotation, large, sweep;
        in >> rx >> ry >> rotation >> large >> sweep >> a >> b;
        x += a;
        y += b;
        break;
      }
      case 'z':
      case 'Z':
        continue;
      default:
        ADD_FAILURE() << "path command " << command << " in " << d;
        return {low, high};
    }
    see();
  }
  return {low, high};
}

struct Box {
  double left;
  double right;
  std::string what;
};

// The moments of a picture's lanes and what each runs into: a mark of its
// lane or another moment. A letter is at most 0.62 em wide.
std::vector<std::string> overlaps(const ptree& svg) {
  std::vector<std::string> found;
  for (const ptree* lane : all(svg, "g", "lane")) {
    std::vector<Box> marks;
    for (const char* cls : {"status", "removed"}) {
      for (const ptree* mark : all(*lane, "path", cls)) {
        const auto [left, right] = pathExtent(attribute(*mark, "d"));
        marks.push_back(Box{left, right, std::string(cls) + " " + attribute(*mark, "data-line")});
      }
    }
    std::vector<Box> moments;
    for (const ptree* text : all(*lane, "text", "moment")) {
      const double x = std::stod(attribute(*text, "x"));
      const double width = static_cast<double>(text->get_value<std::string>().size()) *
                           std::stod(attribute(*text, "font-size")) * 0.62;
      const bool end = attribute(*text, "text-anchor") == "end";
      moments.push_back(Box{end ? x - width : x, end ? x : x + width,
                            "moment " + attribute(*text, "data-line") + " \"" +
                                text->get_value<std::string>() + "\""});
    }
    for (std::size_t i = 0; i < moments.size(); ++i) {
      const Box& moment = moments[i];
      for (const Box& other : marks) {
        if (moment.left < other.right && other.left < moment.right) {
          found.push_back(attribute(*lane, "data-eid") + ": " + moment.what + " on " + other.what);
        }
      }
      for (std::size_t j = i + 1; j < moments.size(); ++j) {
        if (moment.left < moments[j].right && moments[j].left < moment.right) {
          found.push_back(attribute(*lane, "data-eid") + ": " + moment.what + " on " +
                          moments[j].what);
        }
      }
    }
  }
  return found;
}

// Key moments next to close marks are moved before their mark or cut short
// (their whole text in a tooltip), never drawn over a mark or each other.
TEST(ReplayTimeline, KeyMomentsRunIntoNoMarkAndNoOtherMoment) {
  // web stops and starts again right after its move completes (line 27).
  std::vector<std::string> lines = linesOf(readFile(example("migration")));
  lines.insert(lines.begin() + 27, {statusLine(kWeb, kHostB, 2, 1), statusLine(kWeb, kHostB, 1, 2),
                                    statusLine(kWeb, kHostB, 2, 1)});
  const std::string crowded = writeTempFile(joinLines(lines), ".jsonl");
  // And pauses and runs again right before it, under host A: no room on
  // either side of the move's mark.
  lines.insert(lines.begin() + 25,
               {statusLine(kWeb, kHostA, 1, 3), statusLine(kWeb, kHostA, 3, 1)});
  const std::string surrounded = writeTempFile(joinLines(lines), ".jsonl");
  const ProcessResult gen =
      tool({"generate", "--envs", "30", "--hosts", "4", "--events", "3000", "--seed", "9"});
  ASSERT_EQ(gen.exitCode, 0);
  const struct {
    const char* name;
    std::string trace;
  } cases[] = {
      {"the migration", example("migration")},
      {"a host that goes down", example("host-down")},
      {"marks right after a move", crowded},
      {"marks all around a move", surrounded},
      {"many moves", writeTempFile(gen.out, ".jsonl")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ptree svg = parseSvg(timelineOf(c.trace));
    EXPECT_EQ(overlaps(svg), std::vector<std::string>{});
    if (c.trace != crowded && c.trace != surrounded) continue;
    const std::map<std::string, const ptree*> lanes = lanesByEid(svg);
    const std::vector<const ptree*> shown = all(*lanes.at(kWeb), "text", "moment");
    if (c.trace == crowded) {
      ASSERT_EQ(shown.size(), 1u) << "moved, but shortened or moved";
      const std::string text = shown[0]->get_value<std::string>();
      if (text != "moved to host-b") {
        EXPECT_THAT(text, testing::EndsWith("..."));
        EXPECT_EQ(shown[0]->get<std::string>("title"), "moved to host-b");
      }
    }
    if (c.trace == surrounded) {
      // No room at all: the move's mark tells it when hovered.
      EXPECT_TRUE(shown.empty());
      std::vector<std::string> titles;
      for (const ptree* mark : all(*lanes.at(kWeb), "path", "status")) {
        titles.push_back(mark->get<std::string>("title"));
      }
      EXPECT_THAT(titles, testing::Contains("line 29: status 1 running; moved to host-b"));
    }
  }
}

// What a browser draws: no key moment over a mark or another moment, and no
// tick's label over the axis's name, measured by the browser's own layout
// (headless Chromium), which a test of the attributes cannot do.
TEST(ReplayTimeline, ABrowserLaysOutNoLabelOverAnother) {
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "chromium is not installed here: the picture was not laid out by a browser";
  }
  std::vector<std::string> lines = linesOf(readFile(example("migration")));
  lines.insert(lines.begin() + 27,
               {statusLine(kWeb, kHostB, 2, 1), statusLine(kWeb, kHostB, 1, 2)});
  std::string svg = timelineOf(writeTempFile(joinLines(lines), ".jsonl"));
  svg = svg.substr(svg.find("<svg"));
  const std::string page = writeTempFile("<!DOCTYPE html><html><body>" + svg + R"(<script>
const box = e => e.getBoundingClientRect();
const over = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
const found = [];
for (const lane of document.querySelectorAll('g.lane')) {
  const moments = [...lane.querySelectorAll('text.moment')];
  const marks = [...lane.querySelectorAll('path.status, path.removed')];
  moments.forEach((m, i) => {
    for (const k of marks) if (over(box(m), box(k))) found.push(m.textContent + ' on a mark of line ' + k.dataset.line);
    for (const n of moments.slice(i + 1)) if (over(box(m), box(n))) found.push(m.textContent + ' on ' + n.textContent);
  });
}
const title = document.querySelector('text.axis-title');
for (const tick of document.querySelectorAll('g.axis text[text-anchor="middle"]'))
  if (over(box(title), box(tick))) found.push('tick ' + tick.textContent + ' on the axis name');
document.body.setAttribute('data-moments', document.querySelectorAll('text.moment').length);
document.body.setAttribute('data-overlaps', JSON.stringify(found));
</script></body></html>)",
                                         ".html");
  const ProcessResult r = runProcess({"/bin/sh", "-c",
                                      "timeout 120 chromium --headless --no-sandbox --disable-gpu "
                                      "--dump-dom \"file://$0\" 2>/dev/null",
                                      page});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("data-overlaps=\"[]\""));
  EXPECT_THAT(r.out, testing::ContainsRegex("data-moments=\"[1-9]"));
}

}  // namespace
