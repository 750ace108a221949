// agent-sim: the trace files it readies before a run (an old trace and its
// rotated files are removed unless the run appends, and none of them may be a
// scenario the run reads, by any name), and the program's exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "AgentSim.h"
#include "ProcessRunner.h"

namespace {

// A temporary directory of its own for a test, deleted with all its contents when the object goes
// out of scope.
class Folder {
 public:
  Folder() {
    std::string pattern = testing::TempDir() + "qrb-agent-sim-XXXXXX";
    // mkdtemp replaces the X characters in place, so the path may be copied to root only after the
    // call.
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << pattern;
    root = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    // The overload with an error code keeps a failed cleanup from throwing out of the destructor.
    std::filesystem::remove_all(root, ignored);
  }
  std::string file(const std::string& name) const { return root + "/" + name; }

 private:
  std::string root;
};

void writeFile(const std::string& path, const std::string& content) {
  // The temporary stream is closed at the end of the statement, so the content can be read back at
  // once. An existing file is overwritten.
  std::ofstream(path, std::ios::binary) << content;
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Looks at the name itself without following a link, so a symbolic link counts as existing even
// when its target is gone.
bool exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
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
    // rfind with position 0 tests for a prefix. Both prefixes are five characters long, so
    // "hard:agent.jsonl.2" leaves the name agent.jsonl.2.
    if (alias.rfind("link:", 0) == 0) {
      ASSERT_EQ(::symlink(scenario.c_str(), folder.file(alias.substr(5)).c_str()), 0);
    } else if (alias.rfind("hard:", 0) == 0) {
      ASSERT_EQ(::link(scenario.c_str(), folder.file(alias.substr(5)).c_str()), 0);
    }
    try {
      // With two files kept, agent.jsonl.2 is one of the run's rotated files, so the hard-link
      // case must be refused although agent.jsonl itself does not exist.
      QRB::Sim::startTrace(folder.file(c.trace), 2, {scenario}, c.append);
      ADD_FAILURE() << "not refused";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr(" is the scenario " + scenario));
    }
    // Checked after the refusal: the scenario must not have been removed or emptied before the
    // conflict was noticed.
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
    // Two kept files make .1 and .2 the run's own. Starting afresh removes them together with the
    // trace, appending leaves them, and .3 survives either way.
    QRB::Sim::startTrace(trace, 2, {folder.file("scenario.jsonl")}, append);
    EXPECT_EQ(exists(trace), append);
    EXPECT_EQ(exists(trace + ".1"), append);
    EXPECT_EQ(exists(trace + ".2"), append);
    EXPECT_TRUE(exists(trace + ".3")) << "past --keep-files: not the run's";
    EXPECT_TRUE(exists(folder.file("scenario.jsonl")));
  }
  // A trace sent to a device stays one.
  EXPECT_NO_THROW(QRB::Sim::startTrace("/dev/null", 2, {}, false));
  EXPECT_TRUE(exists("/dev/null"));
}

// Usage errors and output that cannot be written give 2, as the program
// says; a scenario given as the trace is refused and kept.
TEST(AgentSimProgram, ExitCodes) {
  Folder folder;
  const std::string scenario = folder.file("scenario.jsonl");
  const std::string original = contentOf(std::string(QRB_EXAMPLES_DIR) + "/migration.jsonl");
  // The program works on a copy of the example, so a case that damaged its scenario could not harm
  // the original.
  writeFile(scenario, original);
  const std::string trace = folder.file("agent.jsonl");
  const struct {
    const char* name;
    std::vector<std::string> args;
    // Where the program's standard output goes. Writes to /dev/full fail as on a full disk, which
    // brings out the output error.
    std::string stdoutPath;
    int exitCode;
    // Text that must occur in the error output; an empty one matches anything.
    std::string err;
  } cases[] = {
      {"a run", {"--pace-ms", "0", "--trace", trace, scenario}, "", 0, ""},
      {"an unknown option", {"--bogus", scenario}, "", 2, "--bogus"},
      {"no scenario", {"--trace", trace}, "", 2, "SCENARIO"},
      {"a range", {"--keep-files", "-1", scenario}, "", 2, "--keep-files"},
      {"the scenario as the trace",
       {"--pace-ms", "0", "--trace", scenario, scenario},
       "",
       2,
       "is the scenario"},
      {"the help to a full disk", {"--help"}, "/dev/full", 2, ""},
      {"a run to a full disk",
       {"--pace-ms", "0", "--trace", trace, scenario},
       "/dev/full",
       2,
       "cannot write the output"},
  };
  // The cases share one folder and run in order, so a trace written by an earlier run may still be
  // there when a later one starts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    // The program's path goes in front of the options, as the first element of the command line.
    args.insert(args.begin(), AGENT_SIM_PATH);
    QRBTest::ProcessOptions options;
    options.stdoutPath = c.stdoutPath;
    const QRBTest::ProcessResult r = QRBTest::runProcess(args, options);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_THAT(r.err, testing::HasSubstr(c.err));
    // Repeated after every case, since a damaged scenario would also spoil the cases after it.
    EXPECT_EQ(contentOf(scenario), original);
  }
}

}  // namespace
