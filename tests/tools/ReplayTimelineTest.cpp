// qrbreplay --timeline FILE.svg: the picture of a replay, read back as XML.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ToolTestSupport.h"

namespace {

using namespace QRBTest;
using boost::property_tree::ptree;
using testing::HasSubstr;

// The timeline of a trace: the file, read.
std::string timelineOf(const std::string& trace, std::vector<std::string> extra = {}) {
  const std::string svg = writeTempFile("", ".svg");
  std::vector<std::string> args = {"--quiet", "--timeline", svg};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(trace);
  const ProcessResult r = tool(args);
  EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.err;
  return readFile(svg);
}

ptree parseSvg(const std::string& svg) {
  std::istringstream in(svg);
  ptree tree;
  boost::property_tree::read_xml(in, tree);
  return tree;
}

std::string attribute(const ptree& node, const std::string& name) {
  return node.get<std::string>("<xmlattr>." + name, "");
}

// Every element named `tag` whose class is `cls`, anywhere below `node`.
void collect(const ptree& node, const std::string& tag, const std::string& cls,
             std::vector<const ptree*>& found) {
  for (const auto& child : node) {
    if (child.first == "<xmlattr>") continue;
    if (child.first == tag && attribute(child.second, "class") == cls)
      found.push_back(&child.second);
    collect(child.second, tag, cls, found);
  }
}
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
    result.push_back(attribute(*node, who) + " " + attribute(*node, "data-from") + "-" +
                     attribute(*node, "data-to"));
  }
  return result;
}

TEST(ReplayTimeline, TheMigrationHasALanePerEnvironmentWithItsHostsBandsAndTheJournal) {
  const ptree svg = parseSvg(timelineOf(example("migration")));
  const std::vector<const ptree*> lanes = all(svg, "g", "lane");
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
  for (const ptree* mark : all(*lanes[2], "circle", "status")) {
    marks.push_back(attribute(*mark, "data-line") + ":" + attribute(*mark, "data-status"));
  }
  EXPECT_EQ(marks, (std::vector<std::string>{"12:1", "23:3", "27:1", "30:2", "31:1"}));

  std::vector<std::string> legend;
  for (const ptree* host : all(svg, "g", "host")) legend.push_back(attribute(*host, "data-eid"));
  EXPECT_EQ(legend, (std::vector<std::string>{kHostA, kHostB}));
  EXPECT_TRUE(all(svg, "line", "refused").empty());
}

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
  std::map<std::string, const ptree*> lanes;
  for (const ptree* lane : all(svg, "g", "lane")) lanes[attribute(*lane, "data-eid")] = lane;
  ASSERT_EQ(lanes.count(kWeb), 1u);
  ASSERT_EQ(lanes.count(kJob), 1u);
  // Every journal span is closed: the host going down restores web and drops
  // job's move.
  for (const auto& [eid, lane] : lanes) {
    for (const std::string& span : spans(*lane, "rect", "journal", "data-float-parent")) {
      EXPECT_THAT(span,
                  Not(testing::EndsWith(
                      "-" + std::to_string(linesOf(readFile(example("host-down"))).size() + 1))))
          << eid << " " << span;
    }
  }
  EXPECT_EQ(spans(*lanes.at(kJob), "rect", "journal", "data-float-parent").size(), 1u);
}

TEST(ReplayTimeline, TheSameTraceGivesTheSameStandaloneFileWhereverItLies) {
  const std::string first = timelineOf(example("migration"));
  const std::string copy = writeTempFile(readFile(example("migration")), ".jsonl");
  // Under another name the title changes, and only the title.
  std::string second = timelineOf(copy);
  const std::string base = copy.substr(copy.find_last_of('/') + 1);
  for (std::size_t at = second.find(base); at != std::string::npos; at = second.find(base)) {
    second.replace(at, base.size(), "migration.jsonl");
  }
  EXPECT_EQ(second, first);
  EXPECT_EQ(timelineOf(example("migration")), first);
  EXPECT_THAT(first, Not(HasSubstr("<script")));
  EXPECT_THAT(first, Not(HasSubstr("href=\"http")));
  EXPECT_THAT(first, Not(HasSubstr("@import")));
  EXPECT_EQ(first.find("http"), first.find("http://www.w3.org/2000/svg")) << "no other address";
}

// The picture the README shows is the one the tool draws today.
TEST(ReplayTimeline, TheReadmePictureIsCurrent) {
  const std::string committed = readFile(kExamples + "/migration-timeline.svg");
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(timelineOf(example("migration")), committed)
      << "regenerate it: qrbreplay --quiet --timeline examples/migration-timeline.svg "
         "examples/migration.jsonl";
  EXPECT_THAT(readFile(kReadme), HasSubstr("](examples/migration-timeline.svg)"));
}

TEST(ReplayTimeline, AThousandEnvironmentsGetALaneEachAndMoreAreCutWithANote) {
  for (const std::size_t envs : {std::size_t(995), std::size_t(1100)}) {
    SCOPED_TRACE(envs);
    const ProcessResult gen = tool({"generate", "--envs", std::to_string(envs), "--hosts", "5",
                                    "--events", "3000", "--seed", "4"});
    ASSERT_EQ(gen.exitCode, 0) << gen.err;
    const std::string svg = timelineOf(writeTempFile(gen.out, ".jsonl"));
    const ptree tree = parseSvg(svg);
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
    EXPECT_LT(svg.size(), std::size_t(20) << 20) << "bounded by lanes and width";
  }
}

// A real renderer draws it: rsvg-convert from librsvg2-bin, which
// scripts/install-deps.sh installs.
TEST(ReplayTimeline, ARealSvgRendererDrawsIt) {
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "rsvg-convert is not installed here (Debian package librsvg2-bin, which "
                    "scripts/install-deps.sh installs)";
  }
  const std::string svg = writeTempFile(timelineOf(example("migration")), ".svg");
  const std::string png = writeTempFile("", ".png");
  const ProcessResult r =
      runProcess({"/bin/sh", "-c", "rsvg-convert -o '" + png + "' '" + svg + "' && echo drawn"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no warning from the renderer";
  const std::string image = readFile(png);
  ASSERT_GT(image.size(), 24u);
  EXPECT_EQ(image.substr(1, 3), "PNG");
  // Width and height from the PNG header: the SVG's own size.
  const auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(image[at]) << 24) |
           (static_cast<unsigned char>(image[at + 1]) << 16) |
           (static_cast<unsigned char>(image[at + 2]) << 8) |
           static_cast<unsigned char>(image[at + 3]);
  };
  EXPECT_EQ(be32(16), 1260u);
  EXPECT_GT(be32(20), 200u);
}

}  // namespace
