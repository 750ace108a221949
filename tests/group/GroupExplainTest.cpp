// qrbreplay group --explain EID: one environment's story across the hosts of
// a group, in merged time order and labelled by host, then each host's record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "ProcessRunner.h"
#include "ToolTestSupport.h"

namespace {

using namespace QRBTest;
using testing::HasSubstr;
using Json = nlohmann::json;

const std::string kHostC = "cccccccc-0000-4000-8000-00000000000c";

class Folder {
 public:
  Folder() {
    std::string pattern = testing::TempDir() + "qrb-group-explain-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  ~Folder() { runProcess({"/bin/rm", "-rf", root}); }
  std::string path(const std::string& name) const { return root + "/" + name; }
  std::string root;
};

Json jsonOf(const ProcessResult& r) {
  EXPECT_NO_THROW(Json::parse(r.out)) << r.out << r.err;
  return Json::parse(r.out);
}

// A group whose agent C missed the 12th event: C's web stays under A, paused,
// where A and B moved it to B, running. Each host's part of the group's story
// is its own one-host story, and the entries come in the merged order.
TEST(GroupExplain, TheStoryMergesEveryHostsEntriesInTimeOrderThenTheirRecords) {
  Folder folder;
  const ProcessResult sim =
      runProcess({AGENT_SIM_PATH, "--hosts", "3", "--trace", folder.path("g.jsonl"), "--drop",
                  kHostC + ":12", example("migration")});
  ASSERT_EQ(sim.exitCode, 0) << sim.err;
  const std::vector<std::string> hosts = {kHostA, kHostB, kHostC};
  std::vector<std::string> files;
  for (const std::string& host : hosts)
    files.push_back(folder.path("g-" + host.substr(0, 8) + ".jsonl"));

  std::vector<std::string> args = {"group", "--format", "json", "--explain", kWeb};
  // The files in another order than the hosts': the order is the merge's.
  args.insert(args.end(), {files[2], files[0], files[1]});
  const ProcessResult r = tool(args);
  ASSERT_EQ(r.exitCode, 3) << r.err;  // the hosts disagree, as the report says
  const Json story = jsonOf(r);
  EXPECT_EQ(story.at("kind"), "group_explain");
  EXPECT_EQ(story.at("eid"), kWeb);

  std::map<std::string, std::size_t> rank;
  for (std::size_t h = 0; h < hosts.size(); ++h) rank[hosts[h]] = h;
  std::map<std::string, Json> byHost;
  std::tuple<std::string, std::size_t, std::size_t> previous;
  for (const Json& entry : story.at("story")) {
    const std::string host = entry.at("host");
    ASSERT_EQ(rank.count(host), 1u) << host;
    const std::tuple<std::string, std::size_t, std::size_t> key{
        entry.at("time").get<std::string>(), rank[host], entry.at("line").get<std::size_t>()};
    EXPECT_LE(previous, key) << entry.dump();
    previous = key;
    Json own = entry;
    own.erase("host");
    byHost[host].push_back(own);
  }
  for (std::size_t h = 0; h < hosts.size(); ++h) {
    SCOPED_TRACE(hosts[h]);
    const Json alone = jsonOf(tool({"--format", "json", "--explain", kWeb, files[h]}));
    EXPECT_EQ(byHost[hosts[h]], alone.at("story"));
    EXPECT_EQ(story.at("records").at(h).at("host"), hosts[h]);
    EXPECT_EQ(story.at("records").at(h).at("record"), alone.at("record"));
  }
  EXPECT_EQ(story.at("records").at(2).at("record").at("parent"), kHostA);
  EXPECT_EQ(story.at("records").at(0).at("record").at("parent"), kHostB);

  // The table: each entry after its host, the records side by side.
  const ProcessResult table = tool({"group", "--explain", kWeb, files[0], files[1], files[2]});
  EXPECT_EQ(table.exitCode, 3) << table.err;
  const std::vector<std::string> lines = linesOf(table.out);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines.front(), "Story of " + kWeb + " on 3 hosts:");
  std::size_t entries = 0;
  for (const std::string& line : lines) {
    if (line.find(" #") == 36) ++entries;
  }
  EXPECT_EQ(entries, story.at("story").size());
  EXPECT_THAT(table.out,
              testing::ContainsRegex("\n" + kHostC + "  " + kWeb + "  " + kHostA + "  paused "));
  EXPECT_THAT(table.out,
              testing::ContainsRegex("\n" + kHostA + "  " + kWeb + "  " + kHostB + "  running "));
}

// A host that never saw the environment says so beside the others' records;
// an environment no host saw has no entries and no records.
TEST(GroupExplain, AHostWithoutTheEnvironmentAndAnEnvironmentNoHostSaw) {
  Folder folder;
  const auto at = [](const std::string& host, int second, const std::string& record) {
    return "{\"time\":\"2026-12-25T12:00:0" + std::to_string(second) + ".000Z\",\"host\":\"" +
           host + "\"," + record.substr(1) + "\n";
  };
  std::ofstream(folder.path("a.jsonl"))
      << at(kHostA, 1, configLine(kDb, kHostA)) << at(kHostA, 3, statusLine(kDb, kHostA, 1));
  std::ofstream(folder.path("b.jsonl")) << at(kHostB, 2, configLine(kDb, kHostA));
  std::ofstream(folder.path("c.jsonl")) << at(kHostC, 1, configLine(kWeb, kHostA));
  const std::vector<std::string> files = {folder.path("c.jsonl"), folder.path("b.jsonl"),
                                          folder.path("a.jsonl")};
  std::vector<std::string> args = {"group", "--explain", kDb};
  args.insert(args.end(), files.begin(), files.end());
  const ProcessResult r = tool(args);
  EXPECT_EQ(r.exitCode, 3) << r.err;
  const std::string pad(38, ' ');
  EXPECT_EQ(
      r.out,
      "Story of " + kDb + " on 3 hosts:\n" + kHostA + " #1 12:00:01.000000 event    Environment " +
          kDb + " config changed\n" + kHostB + " #1 12:00:02.000000 event    Environment " + kDb +
          " config changed\n" + kHostA + " #2 12:00:03.000000 event    Environment " + kDb +
          " status changed from 0 unknown(0) to 1 running(0)\n" + kHostA +
          " #2 12:00:03.000000 log      QRB::QRBEnvCacheUpdater::handleEvent: Updating "
          "status of env " +
          kDb + " (cur parent " + kHostA + ", event from " + kHostA +
          ", new status is 1, transition 0)\n"
          "4 entries on 3 trace lines.\n"
          "Each host's record at the end:\n"
          "HOST" +
          std::string(34, ' ') +
          "EID                                   PARENT                                STATUS   "
          "TRANSITION  GENERIC  GROUP  CPU  MEMORY  DISK  CONFIG  VCONFIG\n" +
          kHostA + "  " + kDb + "  " + kHostA +
          "  running  0           -        -      -    -       -     yes     no\n" + kHostB + "  " +
          kDb + "  " + kHostA +
          "  unknown  0           -        -      -    -       -     yes     no\n" + kHostC +
          "  not in its cache\n"
          "4 events replayed on 3 hosts, 0 lines refused\n");

  const std::string nobody = "f0000000-0000-4000-8000-00000000000f";
  args[2] = nobody;
  const ProcessResult none = tool(args);
  EXPECT_EQ(none.out, "Story of " + nobody +
                          " on 3 hosts: no host's trace line touched it\n"
                          "Each host's record at the end:\n" +
                          kHostA + "  not in its cache\n" + kHostB + "  not in its cache\n" +
                          kHostC +
                          "  not in its cache\n"
                          "4 events replayed on 3 hosts, 0 lines refused\n");
  args.insert(args.begin() + 1, {"--format", "json"});
  const Json json = jsonOf(tool(args));
  EXPECT_EQ(json.at("story"), Json::array());
  ASSERT_EQ(json.at("records").size(), 3u);
  for (const Json& record : json.at("records")) EXPECT_TRUE(record.at("record").is_null());

  // An EID that is not one is a usage error, as for the one-host replay.
  const ProcessResult bad = tool({"group", "--explain", "web", files[0]});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_THAT(bad.err, HasSubstr("--explain"));
}

// A host named by its file (its lines name none) is labelled as the report
// names it: the file's shown name, escaped once.
TEST(GroupExplain, AHostNamedByItsFileIsLabelledAsTheReportNamesIt) {
  Folder folder;
  const std::string file = folder.path("odd\"\\name.jsonl");
  std::ofstream(file) << configLine(kDb, kHostA);
  const ProcessResult report = tool({"group", file});
  ASSERT_EQ(report.exitCode, 0) << report.err;
  const std::vector<std::string> rows = linesOf(report.out);
  ASSERT_GE(rows.size(), 2u);
  const std::string shown = rows[1].substr(0, rows[1].find("  "));
  EXPECT_THAT(shown, HasSubstr("odd\\\"\\\\name.jsonl"));

  const ProcessResult r = tool({"group", "--explain", kDb, file});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(0, shown.size() + 3), shown + " #1");
  EXPECT_THAT(r.out, HasSubstr("\n" + shown + "  " + kDb + "  "));
}

}  // namespace
