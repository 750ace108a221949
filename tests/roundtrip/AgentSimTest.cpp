// agent-sim: its command line (numbers by qrbreplay's rule, names that must
// be given and canonical), the trace files it readies before a run (an old
// trace and its rotated files are removed unless the run appends, and none of
// them may be a scenario the run reads, by any name), and the program's exit
// codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <cstdint>
#include <vector>

#include "AgentSim.h"
#include "ProcessRunner.h"
#include "SimCommandLine.h"

namespace {

// Exercises agent-sim both from inside the test process, by calling its parsing, trace preparation
// and group naming functions, and from outside, by running the built program and judging its exit
// code, output and files. The larger tests are tables walked by a loop, with a scoped trace that
// tells which row failed. Tests that need files work in a temporary directory that lives as long
// as its object, and small helpers fill it and look at what is left. No state passes from one test
// to another, so they can run in any order.
class Folder {
 public:
  Folder() {
    std::string pattern = testing::TempDir() + "qrb-agent-sim-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer, and the pattern holds the real directory name only afterwards. A constructor cannot
    // use the ASSERT macros, so a failure is recorded and the test goes on.
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << pattern;
    root = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error. An exception leaving
    // a destructor would end the whole test program.
    std::filesystem::remove_all(root, ignored);
  }
  std::string file(const std::string& name) const { return root + "/" + name; }

 private:
  std::string root;
};

void writeFile(const std::string& path, const std::string& content) {
  // The temporary stream is closed at the end of this statement, so the content is on file before
  // the caller's next step. An existing file is replaced, not extended.
  std::ofstream(path, std::ios::binary) << content;
}

std::string contentOf(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so a scenario that was deleted fails
  // the content comparisons just as an altered one does.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& path) {
  std::error_code ignored;
  // Looks at the name itself and does not follow a symbolic link, so a link whose target is gone
  // still counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// What a command line gives: the options, or the one line that refuses it.
struct Parsed {
  QRB::Sim::SimCommandLine line;
  std::string err;
};

Parsed parse(std::vector<std::string> args) {
  // The parser expects the program name at index 0. It must go in before the pointers are
  // gathered, because an insertion can move the strings they point into.
  args.insert(args.begin(), "agent-sim");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out;
  std::ostringstream err;
  Parsed parsed;
  // The array has no closing null pointer, so its size is what bounds it. What the parser writes
  // to out is dropped; only the refusal text is kept.
  parsed.line = QRB::Sim::parseSimCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
  parsed.err = err.str();
  return parsed;
}

// Numbers as qrbreplay takes them, a trace that is named, a host in its
// canonical text; what is accepted lands in the options.
TEST(AgentSimCommandLine, RefusesWhatQrbreplayWouldAndTakesTheRest) {
  using Options = QRB::Sim::SimOptions;
  // Fills the last column of refused rows, where the loop never calls it.
  const auto none = [](const Options&) {};
  // The number rows sit on the edges of the ranges and on texts that a lenient conversion would
  // let through. For example, -18446744073709551615 wraps to 1 in unsigned 64-bit arithmetic,
  // which is inside 0 to 1000, so the sign has to be refused before any range check.
  // 18446744073709551616 is 2^64, one more than 64 bits can hold.
  const struct {
    std::vector<std::string> args;
    const char* refusal;  // "" when accepted
    std::function<void(const Options&)> accepted;
  } cases[] = {
      {{"--max-file-bytes", "-1"},
       "--max-file-bytes: \"-1\" is not a number from 0 to 1099511627776", none},
      {{"--max-file-bytes", "18446744073709551616"},
       "--max-file-bytes: \"18446744073709551616\" is not a number from 0 to 1099511627776", none},
      {{"--max-file-bytes", "1099511627777"}, "is not a number from 0 to 1099511627776", none},
      {{"--keep-files", "-18446744073709551615"},
       "--keep-files: \"-18446744073709551615\" is not a number from 0 to 1000", none},
      {{"--keep-files", "1001"}, "--keep-files: \"1001\" is not a number from 0 to 1000", none},
      {{"--keep-files", "0x10"}, "--keep-files: \"0x10\" is not a number from 0 to 1000", none},
      {{"--pace-ms", "1e3"}, "--pace-ms: \"1e3\" is not a number from 0 to 10000", none},
      {{"--pace-ms", "+5"}, "--pace-ms: \"+5\" is not a number from 0 to 10000", none},
      {{"--pace-ms", " 5"}, "--pace-ms: \" 5\" is not a number from 0 to 10000", none},
      {{"--housekeeping", ""}, "--housekeeping: \"\" is not a number from 0 to 1000000", none},
      {{"--housekeeping="}, "--housekeeping: \"\" is not a number from 0 to 1000000", none},
      {{"--max-file-bytes", "1099511627776", "--keep-files", "010", "--pace-ms", "0",
        "--housekeeping", "1000000"},
       "",
       [](const Options& options) {
         // 2^40 is 1099511627776, the upper limit itself, so the range includes its end; the row
         // with one more is refused. The shift needs the 64-bit type because an int is too narrow
         // for it.
         EXPECT_EQ(options.maxFileBytes, std::uint64_t(1) << 40);
         EXPECT_EQ(options.keepFiles, 10u) << "decimal, not octal";
         EXPECT_EQ(options.pace.count(), 0);
         EXPECT_EQ(options.housekeeping, 1000000);
       }},
      {{"--trace", ""}, "--trace: the file name is empty", none},
      // Not the next argument taken for the trace (the scenario recorded over).
      {{"--trace="}, "--trace: the file name is empty", none},
      {{"--host", "AAAAAAAA-0000-4000-8000-00000000000A"},
       "--host: \"AAAAAAAA-0000-4000-8000-00000000000A\" is not an EID in its canonical text",
       none},
      {{"--host", "00000000-0000-0000-0000-000000000000"},
       "--host: \"00000000-0000-0000-0000-000000000000\" is not an EID in its canonical text",
       none},
      {{"--host", "host-a"}, "--host: \"host-a\" is not an EID in its canonical text", none},
      {{"--host", "bbbbbbbb-0000-4000-8000-00000000000b", "--trace=agent.jsonl"},
       "",
       [](const Options& options) {
         EXPECT_EQ(options.host.toString(), "bbbbbbbb-0000-4000-8000-00000000000b");
         EXPECT_EQ(options.trace, "agent.jsonl");
       }},
      {{},
       "",
       [](const Options& options) {
         EXPECT_EQ(options.host.toString(), "aaaaaaaa-0000-4000-8000-00000000000a");
         EXPECT_EQ(options.trace, "agent-sim.jsonl");
         // Zero can only mean that --hosts was not given, since the option itself takes 1 to 1000.
         EXPECT_EQ(options.hosts, 0u) << "one agent";
       }},
      // A group.
      {{"--hosts", "3", "--seed", "9223372036854775807", "--drop",
        "cccccccc-0000-4000-8000-00000000000c:12"},
       "",
       [](const Options& options) {
         EXPECT_EQ(options.hosts, 3u);
         // This is 2^63 - 1, the largest seed taken; a refused row below gives the next number.
         EXPECT_EQ(options.seed, 9223372036854775807u);
         // Stops before an empty optional is read. An ASSERT returns only from this lambda, not
         // from the test, so the loop still goes on to the next row.
         ASSERT_TRUE(options.drop.has_value());
         EXPECT_EQ(options.drop->host.toString(), "cccccccc-0000-4000-8000-00000000000c");
         EXPECT_EQ(options.drop->event, 12u);
       }},
      {{"--hosts", "0"}, "--hosts: \"0\" is not a number from 1 to 1000", none},
      {{"--hosts", "1001"}, "--hosts: \"1001\" is not a number from 1 to 1000", none},
      {{"--hosts", "2", "--seed", "9223372036854775808"}, "--seed: \"9223372036854775808\"", none},
      {{"--drop", "cccccccc-0000-4000-8000-00000000000c:1"}, "--drop: it needs --hosts", none},
      {{"--seed", "1"}, "--seed: it needs --hosts", none},
      {{"--hosts", "2", "--host", "bbbbbbbb-0000-4000-8000-00000000000b"},
       "--host: the agents of --hosts have hosts of their own",
       none},
      {{"--hosts", "2", "--concurrent"}, "--concurrent: --hosts plays the scenarios in turn", none},
      {{"--hosts", "2", "--drop", "cccccccc-0000-4000-8000-00000000000c:1"},
       "--drop: \"cccccccc-0000-4000-8000-00000000000c\" is not the host of an agent of the group",
       none},
      {{"--hosts", "3", "--drop", "cccccccc-0000-4000-8000-00000000000c:0"}, "is not HOST:N", none},
      {{"--hosts", "3", "--drop", "cccccccc-0000-4000-8000-00000000000c"}, "is not HOST:N", none},
      {{"--hosts", "3", "--drop", "CCCCCCCC-0000-4000-8000-00000000000C:1"}, "is not HOST:N", none},
      {{"--hosts", "3", "--drop", "cccccccc-0000-4000-8000-00000000000c:0x1"}, "is not HOST:N",
       none},
  };
  const std::string scenario = std::string(QRB_EXAMPLES_DIR) + "/migration.jsonl";
  for (const auto& c : cases) {
    // The table is const, so each row's arguments are copied before the scenario is added at the
    // end.
    std::vector<std::string> args = c.args;
    args.push_back(scenario);
    SCOPED_TRACE(testing::PrintToString(args));
    const Parsed parsed = parse(args);
    if (*c.refusal == '\0') {
      ASSERT_EQ(parsed.line.action, QRB::Sim::SimCommandLine::kRun) << parsed.err;
      // Exactly one scenario shows that no option left its value behind as a scenario and none
      // swallowed the real one.
      EXPECT_EQ(parsed.line.options.scenarios, std::vector<std::string>{scenario});
      c.accepted(parsed.line.options);
    } else {
      EXPECT_EQ(parsed.line.action, QRB::Sim::SimCommandLine::kExit);
      EXPECT_EQ(parsed.line.exitCode, 2);
      // A substring is compared because several rows give only the part of the message that
      // matters to them.
      EXPECT_THAT(parsed.err, testing::HasSubstr(c.refusal));
    }
  }
}

TEST(AgentSimTrace, ATraceThatIsAScenarioByAnyNameIsRefusedAndTheScenarioKept) {
  const struct {
    const char* name;
    const char* trace;  // in the folder, where the scenario is "scenario.jsonl"
    const char* alias;  // made to name the scenario first: "" none, "link:" or "hard:" a name
    bool append;
  } cases[] = {
      {"the same name", "scenario.jsonl", "", false},
      {"the same name, appending", "scenario.jsonl", "", true},
      {"a symbolic link to it", "agent.jsonl", "link:agent.jsonl", false},
      {"a rotated file hard-linked to it", "agent.jsonl", "hard:agent.jsonl.2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    const std::string scenario = folder.file("scenario.jsonl");
    writeFile(scenario, "# the scenario\n");
    const std::string alias = c.alias;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Both prefixes are five characters long, so substr(5) turns "link:agent.jsonl" into
    // "agent.jsonl".
    if (alias.rfind("link:", 0) == 0) {
      ASSERT_EQ(::symlink(scenario.c_str(), folder.file(alias.substr(5)).c_str()), 0);
    } else if (alias.rfind("hard:", 0) == 0) {
      ASSERT_EQ(::link(scenario.c_str(), folder.file(alias.substr(5)).c_str()), 0);
    }
    try {
      // With 2 rotated files kept, the names at stake are agent.jsonl, agent.jsonl.1 and
      // agent.jsonl.2. The hard-linked row uses the last of them, so the check has to reach the
      // end of that range.
      QRB::Sim::startTrace(folder.file(c.trace), 2, {scenario}, c.append);
      // Reached only if nothing was thrown. It records a failure without throwing, so the handler
      // below does not catch it.
      ADD_FAILURE() << "not refused";
    } catch (const std::runtime_error& e) {
      // The message must give the scenario's path as it was passed in, also where the trace
      // reached it through another name.
      EXPECT_THAT(e.what(), testing::HasSubstr(" is the scenario " + scenario));
    }
    EXPECT_EQ(contentOf(scenario), "# the scenario\n");
  }
}

TEST(AgentSimTrace, AFreshRunRemovesTheOldTraceAndItsRotatedFilesOnly) {
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "appending" : "afresh");
    Folder folder;
    const std::string trace = folder.file("agent.jsonl");
    for (const char* name :
         {"agent.jsonl", "agent.jsonl.1", "agent.jsonl.2", "agent.jsonl.3", "scenario.jsonl"}) {
      writeFile(folder.file(name), "x\n");
    }
    QRB::Sim::startTrace(trace, 2, {folder.file("scenario.jsonl")}, append);
    // The flag doubles as the expected result: a fresh run leaves none of these three names, an
    // appending run leaves all of them.
    EXPECT_EQ(exists(trace), append);
    EXPECT_EQ(exists(trace + ".1"), append);
    EXPECT_EQ(exists(trace + ".2"), append);
    EXPECT_TRUE(exists(trace + ".3")) << "past --keep-files: not the run's";
    EXPECT_TRUE(exists(folder.file("scenario.jsonl")));
  }
  // A trace sent to a device stays one.
  EXPECT_NO_THROW(QRB::Sim::startTrace("/dev/null", 2, {}, false));
  // A fresh start normally removes the old trace, and a process with enough rights could really
  // delete the device node.
  EXPECT_TRUE(exists("/dev/null"));
}

// Usage errors and output that cannot be written give 2, as the program
// says; a scenario given as the trace is refused and kept.
TEST(AgentSimProgram, ExitCodes) {
  Folder folder;
  const std::string scenario = folder.file("scenario.jsonl");
  const std::string original = contentOf(std::string(QRB_EXAMPLES_DIR) + "/migration.jsonl");
  // The program is given a copy, so a failing case cannot damage the shared example.
  writeFile(scenario, original);
  const std::string trace = folder.file("agent.jsonl");
  // Named as the second agent's trace of group.jsonl.
  const std::string agentNamed = folder.file("group-bbbbbbbb.jsonl");
  // This file collides only with a name derived from --trace, never with the --trace argument
  // itself, so its row shows that the check covers each agent's file.
  writeFile(agentNamed, original);
  const struct {
    const char* name;
    std::vector<std::string> args;
    // /dev/full can be opened but fails every write as if no space were left, which provokes
    // output errors without filling a disk.
    std::string stdoutPath;
    int exitCode;
    std::string err;
  } cases[] = {
      {"a run", {"--pace-ms", "0", "--trace", trace, scenario}, "", 0, ""},
      {"an unknown option", {"--bogus", scenario}, "", 2, "--bogus"},
      {"no scenario", {"--trace", trace}, "", 2, "SCENARIO"},
      {"a range", {"--keep-files", "-1", scenario}, "", 2, "--keep-files"},
      {"a number that wrapped", {"--max-file-bytes", "-1", scenario}, "", 2, "--max-file-bytes"},
      {"no trace", {"--trace", "", scenario}, "", 2, "--trace: the file name is empty"},
      {"an upper-case host",
       {"--host", "AAAAAAAA-0000-4000-8000-00000000000A", scenario},
       "",
       2,
       "canonical text"},
      {"the scenario as the trace",
       {"--pace-ms", "0", "--trace", scenario, scenario},
       "",
       2,
       "is the scenario"},
      {"the help to a full disk", {"--help"}, "/dev/full", 2, ""},
      {"a group", {"--hosts", "2", "--trace", trace, scenario}, "", 0, ""},
      {"a group whose traces include a scenario",
       {"--hosts", "2", "--trace", folder.file("group.jsonl"), agentNamed},
       "",
       2,
       "is the scenario"},
      {"a group to a full disk",
       {"--hosts", "2", "--trace", trace, scenario},
       "/dev/full",
       2,
       "cannot write the output"},
      {"a run to a full disk",
       {"--pace-ms", "0", "--trace", trace, scenario},
       "/dev/full",
       2,
       "cannot write the output"},
  };
  // The folder outlives the rows, so traces from earlier runs are still there when later ones
  // start.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), AGENT_SIM_PATH);
    QRBTest::ProcessOptions options;
    options.stdoutPath = c.stdoutPath;
    const QRBTest::ProcessResult r = QRBTest::runProcess(args, options);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_THAT(r.err, testing::HasSubstr(c.err));
    // Checked after every row, whatever its exit code, since later rows read the same files.
    EXPECT_EQ(contentOf(scenario), original);
    EXPECT_EQ(contentOf(agentNamed), original);
  }
}

// The agents of a group: their hosts and the names of their traces.
TEST(AgentSimGroup, AgentsHaveHostsAndTracesOfTheirOwn) {
  const struct {
    std::size_t agent;
    const char* host;
  } hosts[] = {{0, "aaaaaaaa-0000-4000-8000-00000000000a"},
               {2, "cccccccc-0000-4000-8000-00000000000c"},
               {5, "ffffffff-0000-4000-8000-00000000000f"},
               {6, "00000007-0000-4000-8000-000000000007"},
               {999, "000003e8-0000-4000-8000-0000000003e8"}};
  // In these rows agents 0 to 5 get a repeated letter from a to f, and later ones their index plus
  // one in hexadecimal: 6 gives 00000007, and 999 gives 1000, which is 3e8. Index 999 is the last
  // agent that --hosts allows.
  for (const auto& h : hosts) EXPECT_EQ(QRB::Sim::groupHost(h.agent).toString(), h.host);
  const QRB::QRBEID host = QRB::Sim::groupHost(1);
  const struct {
    const char* trace;
    const char* agent;
  } names[] = {{"group.jsonl", "group-bbbbbbbb.jsonl"},
               {"dir.d/group.jsonl", "dir.d/group-bbbbbbbb.jsonl"},
               {"dir.d/group", "dir.d/group-bbbbbbbb"},
               {".hidden", ".hidden-bbbbbbbb"},
               {"a.b.c", "a.b-bbbbbbbb.c"}};
  // The first eight characters of the host go before the last extension. A dot in a directory name
  // or at the start of the file name does not begin an extension, so those names get the suffix at
  // the end.
  for (const auto& n : names) EXPECT_EQ(QRB::Sim::agentTrace(n.trace, host), n.agent) << n.trace;
}

// The program: what each agent recorded, and each live cache; the agent
// that misses an event is named with it.
TEST(AgentSimGroup, TheProgramSaysWhatEachAgentRecordedAndHolds) {
  Folder folder;
  const std::string trace = folder.file("group.jsonl");
  // The host in --drop is that of agent 1, so one agent of three misses event 12 and the other two
  // receive it.
  const QRBTest::ProcessResult r = QRBTest::runProcess(
      {AGENT_SIM_PATH, "--hosts", "3", "--trace", trace, "--drop",
       "bbbbbbbb-0000-4000-8000-00000000000b:12",
       std::string(QRB_EXAMPLES_DIR) + "/migration.jsonl"});
  // A dropped event was asked for, so the run still counts as a success.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, testing::HasSubstr(
                         "agent-sim: a group of 3 agents played 1 scenario (14 events), each "
                         "agent in an order of its own (seed 0)\n"
                         "agent-sim: host bbbbbbbb-0000-4000-8000-00000000000b missed event 12: "
                         "Environment e0000000-0000-4000-8000-000000000001 status changed from 3 "
                         "paused(0) to 5 absent(0) (from aaaaaaaa-0000-4000-8000-00000000000a)\n"));
  EXPECT_THAT(r.out, testing::HasSubstr("agent-sim: host bbbbbbbb-0000-4000-8000-00000000000b "
                                        "recorded 19 lines into " +
                                        folder.file("group-bbbbbbbb.jsonl") +
                                        " (0 skipped, 0 lost)\n"));
  // Only the start of the table is matched, so this shows that the cache is printed for that host,
  // not what it holds.
  EXPECT_THAT(r.out, testing::HasSubstr("agent-sim: the live cache of host "
                                        "cccccccc-0000-4000-8000-00000000000c\nEID  "));
  for (const char* agent : {"aaaaaaaa", "bbbbbbbb", "cccccccc"}) {
    EXPECT_TRUE(exists(folder.file(std::string("group-") + agent + ".jsonl")));
  }
  // The --trace name serves a group only as the pattern for its agents' file names.
  EXPECT_FALSE(exists(trace)) << "no trace of the group's own";
}

}  // namespace
