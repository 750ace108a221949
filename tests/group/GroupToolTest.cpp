// qrbreplay group as a user runs it: the report in both forms, the exit
// codes, refused lines, times that go back, the one-host replay of several
// files, and the inputs that are hard on it (10^4 hosts, a host with 10^5
// environments the others lack, names that are not text, a pipe that closes,
// a full disk).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "GroupFixtures.h"
#include "ProcessRunner.h"
#include "StressMode.h"
#include "ToolTestSupport.h"

namespace {

using namespace QRBTest;
using testing::HasSubstr;
using testing::Not;

// Builds small recordings as text, runs the tool on them as a child process, and checks its exit
// code, standard output and standard error. Each test wraps records with a time and a host, writes
// them to a temporary folder of its own and mostly runs the tool from there, so reports and
// messages show bare file names that can be compared exactly. The exit codes expected are 0 for
// agreement, 3 for a disagreement, 1 for a refused line even when hosts also disagree, and 2 when
// the input is not accepted or the report cannot be written. Tests share only constants and
// helpers, so their order does not matter.
const std::string kHostC = "cccccccc-0000-4000-8000-00000000000c";

// A record line with a time (seconds and milliseconds past noon) and a host.
std::string at(const std::string& host, int second, int millisecond, const std::string& record) {
  // Keep second within 0 to 59 and millisecond within 0 to 999: the padded widths then give 24
  // characters for any time, which lets AFileOfSeveralHostsIsSplitByHost sort lines by their text.
  char time[64];
  std::snprintf(time, sizeof time, "2026-12-25T12:00:%02d.%03dZ", second, millisecond);
  // The record must be a JSON object with at least one member: its opening brace is dropped and
  // the time and host go in front, so {"type":...} becomes
  // {"time":"2026-12-25T12:00:01.000Z","host":"...","type":...}.
  return "{\"time\":\"" + std::string(time) + "\",\"host\":\"" + host + "\"," + record.substr(1) +
         "\n";
}

// Host A's lines making `count` environments e0000001-... on.
std::string manyEnvironments(std::size_t count) {
  // Counting starts at 1 because e0000000-0000-4000-8000-000000000001 is kWeb, which callers use
  // beside these. The number is in hexadecimal: the tenth environment is e000000a-..., the 10000th
  // e0002710-.... All the lines carry the same time, 12:00:01.000.
  std::string lines;
  for (std::size_t i = 1; i <= count; ++i) {
    char eid[40];
    std::snprintf(eid, sizeof eid, "e%07zx-0000-4000-8000-000000000001", i);
    lines += at(kHostA, 1, 0, configLine(eid, kHostA));
  }
  return lines;
}

// A folder of its own, the tool run from it with the file names as given.
class Folder {
 public:
  // mkdtemp replaces the six X's in place, so it needs a writable string, and root is set only
  // after the call. The check is an EXPECT because an ASSERT returns from its function, which a
  // constructor does not allow.
  Folder() {
    std::string pattern = testing::TempDir() + "qrb-group-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  // The object owns its folder: the destructor removes it with all a test left there. Pass a
  // Folder by reference, since a copy going out of scope would delete the files under the
  // original.
  ~Folder() { runProcess({"/bin/rm", "-rf", root}); }
  // The stream is a temporary, closed at the end of its statement, so the content is on file
  // before the path is returned and a tool started next reads all of it. An existing file of that
  // name is replaced.
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(root + "/" + name, std::ios::binary) << content;
    return root + "/" + name;
  }
  // Runs the tool through a shell for the sake of cd and of `redirect`, which is pasted in
  // unquoted so that the shell acts on it: a redirection such as " >/dev/full" or a glob such as "
  // h*.jsonl". The exit code is the tool's, as it is the last command run.
  ProcessResult run(const std::vector<std::string>& args,
                    const std::string& redirect = std::string()) const {
    // The arguments travel as positional parameters, never as part of the command text, so quotes,
    // control bytes or markup in a file name reach the tool unchanged. Two arguments give: cd "$0"
    // && "$1" "$2" "$3". Pass at most eight, which end at "$9": sh reads a number of two digits
    // only in braces.
    std::string command = "cd \"$0\" && \"$1\"";
    for (std::size_t i = 0; i < args.size(); ++i) command += " \"$" + std::to_string(i + 2) + "\"";
    command += redirect;
    // The first word after the command text becomes $0, here the folder, and the next $1, the
    // tool; this is why the arguments are numbered from $2.
    std::vector<std::string> shell = {"/bin/sh", "-c", command, root, kTool};
    shell.insert(shell.end(), args.begin(), args.end());
    return runProcess(shell);
  }
  std::string root;
};

// Three agents: C's web stops, which A's and B's do not; db reaches C seven
// seconds after the others.
void writeThreeAgents(const Folder& folder) {
  // The tuples hold pointers to the three texts because make_tuple copies its values, and lines
  // appended to a copy would be lost. The offsets set the hosts 100 ms apart, so web begins at
  // 1.000, 1.100 and 1.200 s; the reports expected below do not list such short breaks.
  std::string a, b, c;
  for (const auto& [host, text, offset] :
       {std::make_tuple(kHostA, &a, 0), std::make_tuple(kHostB, &b, 100),
        std::make_tuple(kHostC, &c, 200)}) {
    *text += at(host, 1, offset, configLine(kWeb, kHostA));
    *text += at(host, 2, offset, statusLine(kWeb, kHostA, 1));
  }
  // Leaves one disagreement open and one closed: web's status differs from 12:00:03 to the end, as
  // C alone stops, while db is missing on C from 12:00:04 until 12:00:11. Tests rely on these
  // exact times and on C having four lines to the others' three.
  c += at(kHostC, 3, 0, statusLine(kWeb, kHostA, 2, 1));
  a += at(kHostA, 4, 0, configLine(kDb, kHostA));
  b += at(kHostB, 4, 0, configLine(kDb, kHostA));
  c += at(kHostC, 11, 0, configLine(kDb, kHostA));
  folder.write("a.jsonl", a);
  folder.write("b.jsonl", b);
  folder.write("c.jsonl", c);
}

// The files are given as c, a, b while the rows are expected as a, b, c, so the table's order must
// come from the hosts and not from the command line. The whole text is compared, so any change of
// a column's width or heading shows here.
TEST(GroupTool, TheTableTellsEachHostAndWhoDisagreesOnWhatSinceWhen) {
  Folder folder;
  writeThreeAgents(folder);
  const ProcessResult r = folder.run({"group", "c.jsonl", "a.jsonl", "b.jsonl"});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      r.out,
      "HOST                                  FILES    LINES  EVENTS  REFUSED  FIRST TIME        "
      "          LAST TIME                   ENVIRONMENTS\n"
      "aaaaaaaa-0000-4000-8000-00000000000a  a.jsonl  3      3       0        2026-12-25 "
      "12:00:01.000000  2026-12-25 12:00:04.000000  2\n"
      "bbbbbbbb-0000-4000-8000-00000000000b  b.jsonl  3      3       0        2026-12-25 "
      "12:00:01.100000  2026-12-25 12:00:04.000000  2\n"
      "cccccccc-0000-4000-8000-00000000000c  c.jsonl  4      4       0        2026-12-25 "
      "12:00:01.200000  2026-12-25 12:00:11.000000  2\n"
      "\n"
      "Disagreements:\n"
      "ENV                                   FIELD   SINCE                       VALUE    HOSTS\n"
      "e0000000-0000-4000-8000-000000000001  status  2026-12-25 12:00:03.000000  running  "
      "aaaaaaaa-0000-4000-8000-00000000000a, bbbbbbbb-0000-4000-8000-00000000000b\n"
      "                                                                          stopped  "
      "cccccccc-0000-4000-8000-00000000000c\n"
      "\n"
      "Resolved disagreements:\n"
      "ENV                                   FIELD    FROM                        TO\n"
      "e0000000-0000-4000-8000-000000000002  present  2026-12-25 12:00:04.000000  2026-12-25 "
      "12:00:11.000000\n"
      "\n"
      "1 disagreement on 1 environment\n");
  // A settle time longer than the break lists nothing as resolved; the time
  // to the millisecond.
  const ProcessResult settled = folder.run(
      {"group", "--settle", "7s", "--time-precision", "ms", "a.jsonl", "b.jsonl", "c.jsonl"});
  // The break on db lasts from 12:00:04 to 12:00:11, exactly the 7 s given, so this holds the
  // boundary too: a break has to outlast the settle time to be listed. The open disagreement on
  // web stays listed whatever the settle time here.
  EXPECT_THAT(settled.out, Not(HasSubstr("Resolved")));
  EXPECT_THAT(settled.out, HasSubstr("status  2026-12-25 12:00:03.000  running"));
}

// Compares parsed values, so spacing and the order of members inside hosts and disagreements are
// free; only the order of the top-level members is held, by a second parse.
TEST(GroupTool, TheJsonReportIsOneDocumentWithEveryHostsValue) {
  Folder folder;
  writeThreeAgents(folder);
  const ProcessResult r =
      folder.run({"group", "--format", "json", "a.jsonl", "b.jsonl", "c.jsonl"});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  const std::vector<std::string> members = {
      "kind",          "hosts",  "environments", "agree", "disagreements", "resolved_disagreements",
      "refused_lines", "refused"};
  std::vector<std::string> order;
  // nlohmann::json keeps an object's members sorted by key, which would hide the order in which
  // the tool wrote them; ordered_json keeps the order of the text.
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(r.out);
  for (const auto& member : ordered.items()) order.push_back(member.key());
  EXPECT_EQ(order, members);
  EXPECT_EQ(report["kind"], "group");
  EXPECT_EQ(report["environments"], 2);
  EXPECT_EQ(report["agree"], false);
  EXPECT_EQ(report["hosts"][2],
            nlohmann::json::parse("{\"host\": \"" + kHostC +
                                  "\", \"files\": [\"c.jsonl\"], \"lines\": 4, \"events\": 4, "
                                  "\"refused\": 0, \"first_time\": "
                                  "\"2026-12-25T12:00:01.200000000Z\", \"last_time\": "
                                  "\"2026-12-25T12:00:11.000000000Z\", \"environments\": 2}"));
  EXPECT_EQ(report["disagreements"],
            nlohmann::json::parse("[{\"env\": \"" + kWeb + "\", \"field\": \"status\", " +
                                  "\"values\": {\"" + kHostA + "\": \"running\", \"" + kHostB +
                                  "\": \"running\", \"" + kHostC + "\": \"stopped\"}, " +
                                  "\"since\": \"2026-12-25T12:00:03.000000000Z\"}]"));
  EXPECT_EQ(report["resolved_disagreements"],
            nlohmann::json::parse("[{\"env\": \"" + kDb + "\", \"field\": \"present\", " +
                                  "\"start\": \"2026-12-25T12:00:04.000000000Z\", \"end\": " +
                                  "\"2026-12-25T12:00:11.000000000Z\"}]"));
  EXPECT_EQ(report["refused"], 0);
}

// The values of each field as the one-host report writes them; a host that
// does not hold the environment has null.
TEST(GroupTool, ValuesAreTheTextsOfTheOneHostReport) {
  Folder folder;
  // Written out by hand, as neither configLine nor statusLine makes an alert. It is what gives A's
  // web the alert_cpu value "warning" expected below, against B's "none".
  const std::string alert = "{\"type\":\"agent:resource_alert\",\"message\":{\"children\":[[1866," +
                            guid(kWeb) +
                            "]],\"values\":[[2300,2],[2301,\"counter_cpu_share_used\"]]}}";
  folder.write("a.jsonl", at(kHostA, 1, 0, configLine(kWeb, kHostA)) +
                              at(kHostA, 2, 0, statusLine(kWeb, kHostA, 3)) +
                              at(kHostA, 3, 0, alert));
  folder.write("b.jsonl", at(kHostB, 1, 0, configLine(kWeb, kHostB)) +
                              at(kHostB, 2, 0, configLine(kDb, kHostB)));
  // A's file has to pass the one-host replay first: a mistake in the handwritten alert then stops
  // the test here, and not later as a puzzling difference between the reports.
  const ProcessResult check = folder.run({"--quiet", "a.jsonl"});
  ASSERT_EQ(check.exitCode, 0) << check.err << check.out;
  const ProcessResult r = folder.run({"group", "--format", "json", "a.jsonl", "b.jsonl"});
  ASSERT_EQ(r.exitCode, 3) << r.err;
  std::map<std::string, nlohmann::json> values;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  for (const auto& d : report["disagreements"]) {
    // An EID has 36 characters, so substr(35) is its last one: kWeb gives "1" and kDb "2", and
    // web's status is found under "1 status".
    values[d["env"].get<std::string>().substr(35) + " " + d["field"].get<std::string>()] =
        d["values"];
  }
  // Builds the values object for hosts A and B. A null pointer, meaning the host does not hold the
  // environment, is turned into JSON null by hand, because a JSON string cannot be built from a
  // null char pointer.
  const auto both = [](const char* a, const char* b) {
    nlohmann::json pair = nlohmann::json::object();
    pair[kHostA] = a == nullptr ? nlohmann::json(nullptr) : nlohmann::json(a);
    pair[kHostB] = b == nullptr ? nlohmann::json(nullptr) : nlohmann::json(b);
    return pair;
  };
  EXPECT_EQ(values["1 parent"], both(kHostA.c_str(), kHostB.c_str()));
  EXPECT_EQ(values["1 status"], both("paused", "unknown"));
  EXPECT_EQ(values["1 alert_cpu"], both("warning", "none"));
  // A holds no db at all, and that shows as one disagreement on `present`, not as one more for
  // each of db's fields.
  EXPECT_EQ(values["2 present"], both(nullptr, "yes"));
  // Looking up a key that is not in the map adds it, so a field the report lacks would fail its
  // own comparison and raise this count as well. The check comes last to catch that along with
  // unexpected fields.
  EXPECT_EQ(values.size(), 4u) << "config, vconfig, transition and the other alerts agree";
}

// Runs each outcome as a table of cases: the exit code, the last line of the output, and how many
// refused lines standard error must name. Where a line is refused and the hosts also disagree, 1
// wins over 3.
TEST(GroupTool, ExitCodesTellAgreementDisagreementAndRefusedLines) {
  Folder folder;
  const std::string webOn = configLine(kWeb, kHostA);
  folder.write("a.jsonl", at(kHostA, 1, 0, webOn) + at(kHostA, 2, 0, statusLine(kWeb, kHostA, 1)));
  folder.write("b.jsonl", at(kHostB, 1, 0, webOn) + at(kHostB, 2, 0, statusLine(kWeb, kHostA, 1)));
  folder.write("c.jsonl", at(kHostC, 1, 0, webOn) + at(kHostC, 2, 0, statusLine(kWeb, kHostA, 2)));
  // B's second line broken: without --keep-going B stops there, after its
  // first line, and its status stays unknown; the others go on.
  folder.write("broken.jsonl", at(kHostB, 1, 0, webOn) + "{\"type\": \n" +
                                   at(kHostB, 3, 0, statusLine(kWeb, kHostA, 1)));
  const struct {
    const char* name;
    std::vector<std::string> args;
    int exit;
    const char* summary;
    std::size_t refused;
  } cases[] = {
      {"agree", {"group", "a.jsonl", "b.jsonl"}, 0, "2 hosts agree on 1 environment", 0},
      {"one host", {"group", "a.jsonl"}, 0, "1 host agrees on 1 environment", 0},
      {"disagree", {"group", "a.jsonl", "c.jsonl"}, 3, "1 disagreement on 1 environment", 0},
      {"a refused line comes before a disagreement",
       {"group", "a.jsonl", "broken.jsonl"},
       1,
       "1 disagreement on 1 environment",
       1},
      {"with --keep-going the host goes on, and the exit code is still 1",
       {"group", "--keep-going", "a.jsonl", "broken.jsonl"},
       1,
       "2 hosts agree on 1 environment",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = folder.run(c.args);
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    // The summary is the last line in the table form whatever the exit code, so a refused line
    // does not suppress the report.
    EXPECT_EQ(linesOf(r.out).back(), c.summary);
    if (c.refused > 0) {
      // Only the start of the message is compared; the byte and the parser's reason after it are
      // left open. Together with the line count below, this asks for one message of one line for
      // the refused line.
      EXPECT_EQ(r.err.rfind("broken.jsonl:2: not valid JSON at byte ", 0), 0u) << r.err;
      EXPECT_EQ(linesOf(r.err).size(), 1u) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
  const ProcessResult json =
      folder.run({"group", "--format", "json", "--keep-going", "broken.jsonl", "a.jsonl"});
  // The same refused line must appear in the JSON report with its file and line as separate
  // members, and be counted in `refused`, even though the broken file is now given first.
  const nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["refused"], 1);
  ASSERT_EQ(report["refused_lines"].size(), 1u);
  EXPECT_EQ(report["refused_lines"][0]["file"], "broken.jsonl");
  EXPECT_EQ(report["refused_lines"][0]["line"], 2);
  EXPECT_THAT(report["refused_lines"][0]["reason"].get<std::string>(), HasSubstr("not valid JSON"));
}

// A recorder's rotated files, given in any order, are one host's, read oldest
// first; a refused line is named by its own file and line.
TEST(GroupTool, RotatedFilesAreOneHostReadOldestFirst) {
  Folder folder;
  folder.write("a.jsonl.2", at(kHostA, 1, 0, configLine(kWeb, kHostA)));
  // Three lines, of which one is an event, one a comment and one refused. With the single lines of
  // the other two files, host A has 5 lines, 3 events and 1 refused, as the row below expects: a
  // comment counts as a line only.
  folder.write("a.jsonl.1", at(kHostA, 2, 0, statusLine(kWeb, kHostA, 1)) + "# note\n{\"type\"\n");
  folder.write("a.jsonl", at(kHostA, 3, 0, statusLine(kWeb, kHostA, 3, 1)));
  folder.write("b.jsonl", at(kHostB, 1, 0, configLine(kWeb, kHostA)) +
                              at(kHostB, 2, 0, statusLine(kWeb, kHostA, 1)) +
                              at(kHostB, 3, 0, statusLine(kWeb, kHostA, 3, 1)));
  const ProcessResult r =
      folder.run({"group", "--keep-going", "a.jsonl", "b.jsonl", "a.jsonl.2", "a.jsonl.1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("a.jsonl.1:3: not valid JSON"));
  EXPECT_THAT(r.out, HasSubstr("a.jsonl.2, a.jsonl.1, a.jsonl  5      3       1"));
  EXPECT_EQ(linesOf(r.out).back(), "2 hosts agree on 1 environment");

  // The one-host replay reads them so too, numbering lines across them as
  // the files put end to end, oldest first; and with files of two hosts
  // refuses, pointing to group.
  const ProcessResult one = folder.run({"--keep-going", "a.jsonl", "a.jsonl.1", "a.jsonl.2"});
  folder.write("cat.jsonl", readFile(folder.root + "/a.jsonl.2") +
                                readFile(folder.root + "/a.jsonl.1") +
                                readFile(folder.root + "/a.jsonl"));
  const ProcessResult cat = folder.run({"--keep-going", "cat.jsonl"});
  EXPECT_EQ(one.out, cat.out);
  EXPECT_EQ(one.exitCode, 1);
  ASSERT_EQ(one.err.rfind("a.jsonl.1:3: ", 0), 0u) << one.err;
  ASSERT_EQ(cat.err.rfind("cat.jsonl:4: ", 0), 0u) << cat.err;
  // "a.jsonl.1:3:" and "cat.jsonl:4:" are both 12 characters long, so dropping them leaves the
  // messages without their places, which must be equal.
  EXPECT_EQ(one.err.substr(12), cat.err.substr(12));
  const ProcessResult two = folder.run({"a.jsonl", "b.jsonl"});
  EXPECT_EQ(two.exitCode, 2);
  EXPECT_THAT(two.err, HasSubstr("qrbreplay group replays and compares the hosts of a group"));
}

// Recordings put together, end to end or line by line: each host takes its
// own lines, and the verdict is that of the files apart.
TEST(GroupTool, AFileOfSeveralHostsIsSplitByHost) {
  Folder folder;
  writeThreeAgents(folder);
  const std::string a = readFile(folder.root + "/a.jsonl");
  const std::string b = readFile(folder.root + "/b.jsonl");
  const std::string c = readFile(folder.root + "/c.jsonl");
  folder.write("together.jsonl", c + a + b);
  // Line by line, as the lines come in time, with a comment and a damaged
  // line of C's (its host is C's, the host of the line before it) between.
  std::vector<std::string> lines;
  // Gathered host by host so that the stable sort leaves lines of equal time in this order: the db
  // lines of A and B, both at 12:00:04.000, stay A before B.
  for (const std::string* text : {&a, &b, &c}) {
    for (const std::string& line : linesOf(*text)) lines.push_back(line);
  }
  // {"time":" takes 9 characters, so the key starts at the time itself: 24 characters of it, then
  // 6 of the host member's opening, which are the same on each line. Times of one width and zone
  // sort as text in the order of time.
  std::stable_sort(lines.begin(), lines.end(), [](const std::string& x, const std::string& y) {
    return x.substr(9, 30) < y.substr(9, 30);
  });
  std::string interleaved;
  for (const std::string& line : lines) {
    interleaved += line + "\n";
    // Picks C's stop at 12:00:03, its only line in that second. The damaged line names no host, so
    // it must directly follow a line of C's; after another host's line it would count as that
    // host's.
    if (line.find(kHostC) != std::string::npos && line.find("12:00:03") != std::string::npos) {
      interleaved += "# C's damaged line follows\n{\"type\": \"env:status_eve\n";
    }
  }
  folder.write("interleaved.jsonl", interleaved);
  // Reduces a report to what must not depend on how the lines were spread over files: the file
  // names go, and the refused lines, which name a file and a line, give way to their number.
  // --keep-going lets C read on past the damaged line to its db record at 12:00:11.
  const auto verdict = [&](const std::vector<std::string>& files) {
    std::vector<std::string> args = {"group", "--keep-going", "--format", "json"};
    args.insert(args.end(), files.begin(), files.end());
    const ProcessResult r = folder.run(args);
    nlohmann::json report = nlohmann::json::parse(r.out);
    for (auto& host : report["hosts"]) host.erase("files");
    report["refused_lines"] = report["refused"];
    return report;
  };
  const nlohmann::json apart = verdict({"a.jsonl", "b.jsonl", "c.jsonl"});
  EXPECT_EQ(verdict({"together.jsonl"}), apart);
  // The differences the two added lines make are checked and then taken out, C's lines going from
  // 6 back to 4; whatever remains must equal the report of the separate files.
  nlohmann::json split = verdict({"interleaved.jsonl"});
  EXPECT_EQ(split["refused"], 1) << "C's damaged line";
  EXPECT_EQ(split["hosts"][2]["refused"], 1);
  split["hosts"][2]["refused"] = 0;
  // The comment and the damaged line are C's lines too.
  split["hosts"][2]["lines"] = split["hosts"][2]["lines"].get<int>() - 2;
  split["refused"] = 0;
  split["refused_lines"] = 0;
  EXPECT_EQ(split, apart);
}

TEST(GroupTool, TimesThatGoBackAreSaidAndTheLinesKeepTheirOrder) {
  Folder folder;
  // A's running comes at 12:00:09 in its file, then its stop at 12:00:02.5,
  // which counts at 12:00:09: there the break with B begins.
  folder.write("a.jsonl", at(kHostA, 1, 0, configLine(kWeb, kHostA)) +
                              at(kHostA, 9, 0, statusLine(kWeb, kHostA, 1)) +
                              at(kHostA, 2, 500, statusLine(kWeb, kHostA, 2, 1)));
  folder.write("b.jsonl", at(kHostB, 1, 0, configLine(kWeb, kHostA)) +
                              at(kHostB, 2, 0, statusLine(kWeb, kHostA, 1)));
  const ProcessResult r = folder.run({"group", "--format", "json", "a.jsonl", "b.jsonl"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err, "qrbreplay: warning: " + kHostA +
                       ": the time goes back on 1 line, by 6.5 s; its lines replay in their "
                       "files' order, each at its host's latest time so far\n");
  const nlohmann::json report = nlohmann::json::parse(r.out);
  ASSERT_EQ(report["disagreements"].size(), 1u);
  EXPECT_EQ(report["disagreements"][0]["since"], "2026-12-25T12:00:09.000000000Z");
  EXPECT_EQ(report["disagreements"][0]["values"][kHostA], "stopped");
  // Before it: B running from 12:00:02, A from 12:00:09.
  EXPECT_EQ(report["resolved_disagreements"],
            nlohmann::json::parse("[{\"env\": \"" + kWeb + "\", \"field\": \"status\", " +
                                  "\"start\": \"2026-12-25T12:00:02.000000000Z\", \"end\": " +
                                  "\"2026-12-25T12:00:09.000000000Z\"}]"));
}

// These lines carry neither a time nor a host, so each file stands for a host under its own name,
// and what depends on time is null. The comparison itself still works, on the final values: A is
// running, while b.jsonl has no status line and stays "unknown".
TEST(GroupTool, LinesWithoutTimesHaveNoSince) {
  Folder folder;
  folder.write("a.jsonl", configLine(kWeb, kHostA) + "\n" + statusLine(kWeb, kHostA, 1) + "\n");
  folder.write("b.jsonl", configLine(kWeb, kHostA) + "\n");
  const ProcessResult r = folder.run({"group", "--format", "json", "a.jsonl", "b.jsonl"});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["hosts"][0]["host"], "a.jsonl") << "named by its file";
  EXPECT_EQ(report["hosts"][0]["first_time"], nullptr);
  ASSERT_EQ(report["disagreements"].size(), 1u);
  EXPECT_EQ(report["disagreements"][0]["since"], nullptr);
  EXPECT_EQ(report["disagreements"][0]["values"]["b.jsonl"], "unknown");
}

// Outside input in file names and texts: the table stays printable, the JSON
// parses, and no two hosts read alike.
TEST(GroupTool, NamesThatAreNotTextStayPrintableAndApart) {
  Folder folder;
  // The second name spells out, with real backslashes, what the first looks like once its control
  // bytes are escaped. Unless backslashes are escaped too, both would print as
  // a\x1b]0;X\x07.jsonl. The third is not valid UTF-8, which the JSON parser would reject if
  // copied as it is, and the fourth is markup.
  const std::vector<std::string> names = {"a\x1b]0;X\x07.jsonl", "a\\x1b]0;X\\x07.jsonl",
                                          "\xff\xfe.jsonl", "<script>\"><svg onload=1>.jsonl"};
  for (const std::string& name : names) folder.write(name, configLine(kWeb, kHostA) + "\n");
  folder.write("other.jsonl", configLine(kDb, kHostA) + "\n");
  std::vector<std::string> args = {"group"};
  args.insert(args.end(), names.begin(), names.end());
  args.push_back("other.jsonl");
  const ProcessResult table = folder.run(args);
  EXPECT_EQ(table.exitCode, 3);
  EXPECT_TRUE(isPrintable(table.out)) << table.out;
  EXPECT_THAT(table.out, HasSubstr("a\\x1b]0;X\\x07.jsonl"));
  EXPECT_THAT(table.out, HasSubstr("a\\\\x1b]0;X\\\\x07.jsonl")) << "the backslashes of a name";
  // The options go right after "group", ahead of the file names, which brings the list to eight
  // arguments, the most Folder::run takes.
  args.insert(args.begin() + 1, {"--format", "json"});
  const ProcessResult json = folder.run(args);
  const nlohmann::json report = nlohmann::json::parse(json.out);
  ASSERT_EQ(report["hosts"].size(), 5u);
  // Hosts are the keys of `values`, so two names written alike would fall together and leave fewer
  // than five.
  for (const auto& d : report["disagreements"]) EXPECT_EQ(d["values"].size(), 5u);
}

TEST(GroupTool, AClosedPipeEndsQuietlyAndAFullDiskFails) {
  Folder folder;
  // A report of 10^4 disagreements, more than a pipe holds.
  folder.write("a.jsonl", manyEnvironments(10000));
  folder.write("c.jsonl", at(kHostC, 1, 0, configLine(kWeb, kHostA)));
  // The status is saved inside the braces because the pipeline's own would be that of head. The
  // cat prints standard error before it, so an output of just "3" shows that nothing was written
  // there. It also shows that the tool outlived the closed pipe: ended by SIGPIPE, the shell would
  // have recorded 141.
  const ProcessResult head =
      runProcess({"/bin/sh", "-c",
                  "cd \"$0\" && { \"$1\" group a.jsonl c.jsonl 2>err; echo $? >status; } | head -1 "
                  ">/dev/null; cat err status",
                  folder.root, kTool});
  EXPECT_EQ(head.out, "3\n") << "the status of the comparison, nothing on standard error";
  // Writes to /dev/full fail with "No space left on device". The hosts disagree here as well, so
  // this also holds that a report that could not be written gives 2 and not 3.
  const ProcessResult full = folder.run({"group", "a.jsonl", "c.jsonl"}, " >/dev/full");
  EXPECT_EQ(full.exitCode, 2);
  EXPECT_EQ(full.err, "qrbreplay: cannot write the output: No space left on device\n");
}

// A pipe is read once: refused for a group and for several files, before it
// is opened (which would wait for a writer that never comes).
TEST(GroupTool, APipeIsRefusedWithoutWaitingForItsWriter) {
  Folder folder;
  writeThreeAgents(folder);
  ASSERT_EQ(::mkfifo((folder.root + "/pipe").c_str(), 0600), 0);
  for (const auto& args : {std::vector<std::string>{"group", "a.jsonl", "pipe"},
                           std::vector<std::string>{"a.jsonl", "pipe"}}) {
    SCOPED_TRACE(args.front());
    // Built like Folder::run but with timeout in front: if the tool did open the pipe it would
    // block, and after 20 s timeout ends it with status 124, which fails the check for 2 instead
    // of hanging the test.
    std::string command = "cd \"$0\" && timeout 20 \"$1\"";
    for (std::size_t i = 0; i < args.size(); ++i) command += " \"$" + std::to_string(i + 2) + "\"";
    std::vector<std::string> shell = {"/bin/sh", "-c", command, folder.root, kTool};
    shell.insert(shell.end(), args.begin(), args.end());
    const ProcessResult r = runProcess(shell);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr("qrbreplay: pipe is not a regular file: "));
  }
}

// 10^4 hosts (10^3 under a sanitizer: still many more than keep their files
// open).
TEST(GroupTool, TenThousandHostsAgree) {
  const std::size_t hosts = sanitizerScale<std::size_t>(10000, 1000);
  Folder folder;
  for (std::size_t i = 0; i < hosts; ++i) {
    const std::string host = hostNumber(i).toString();
    const std::string name = "h" + std::to_string(i) + ".jsonl";
    // The remainder keeps the milliseconds to three digits, as at() needs, and spreads the hosts
    // over one second: host 1234 starts at 12:00:01.234. All hold web by the end, so the group
    // agrees.
    folder.write(name, at(host, 1, static_cast<int>(i % 1000), configLine(kWeb, kHostA)));
  }
  // More arguments than a command line takes: the shell's glob.
  const ProcessResult r = folder.run({"group", "--format", "json"}, " h*.jsonl");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["hosts"].size(), hosts);
  EXPECT_EQ(report["agree"], true);
  EXPECT_EQ(report["environments"], 1);
}

// 10^5 environments (10^4 under a sanitizer).
TEST(GroupTool, AHostWithAHundredThousandEnvironmentsTheOthersLack) {
  const std::size_t envs = sanitizerScale<std::size_t>(100000, 10000);
  Folder folder;
  // Web is held by all three hosts, so it adds no disagreement and the summary must give exactly
  // `envs` for both counts: one `present` for each environment only A has.
  folder.write("a.jsonl", at(kHostA, 1, 0, configLine(kWeb, kHostA)) + manyEnvironments(envs));
  folder.write("b.jsonl", at(kHostB, 1, 0, configLine(kWeb, kHostA)));
  folder.write("c.jsonl", at(kHostC, 1, 0, configLine(kWeb, kHostA)));
  const ProcessResult r = folder.run({"group", "a.jsonl", "b.jsonl", "c.jsonl"});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_EQ(linesOf(r.out).back(),
            std::to_string(envs) + " disagreements on " + std::to_string(envs) + " environments");
  // "not held" is the table's wording for what the JSON report writes as null, and B and C, having
  // the same value, share one line.
  EXPECT_THAT(r.out, HasSubstr("e0000001-0000-4000-8000-000000000001  present  2026-12-25 "
                               "12:00:01.000000  not held  " +
                               kHostB + ", " + kHostC + "\n"));
}

}  // namespace
