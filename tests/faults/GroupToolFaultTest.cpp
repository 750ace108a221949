// qrbreplay group in-process with allocation failing at one position of the
// thread that checks the files, merges the hosts and compares them, after
// another: it either gives the whole report, or ends with status 2 and one
// line that says it ran out of memory. Never another status, a crash, a
// thread left running or a report reached after a failure. (The threads
// that replay the hosts allocate as they please: the allocator fails only on
// the thread it is armed on.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FailingAllocator.h"
#include "StressMode.h"
#include "qrbreplay/cli/ReplayTool.h"

namespace {

using QRBTest::FailingAllocator;

struct ToolRun {
  bool failed = false;
  int status = -1;
  std::string out;
  std::string err;
};

ToolRun group(const std::vector<std::string>& files, long failAt) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  std::vector<const char*> argv = {"qrbreplay", "group", "--jobs", "7"};
  for (const std::string& file : files) argv.push_back(file.c_str());
  ToolRun run;
  {
    FailingAllocator::ScopedFailure fail(failAt);
    run.status =
        QRB::Replay::runReplayTool(static_cast<int>(argv.size()), argv.data(), {in, out, err});
    run.failed = FailingAllocator::failed();
  }
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Host A's and host B's recordings of the migration, B's without the
// release of web: they disagree.
std::vector<std::string> recordings() {
  std::ifstream file(QRB_EXAMPLES_DIR "/migration.jsonl", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line[0] == '{') lines.push_back(line);
  }
  std::vector<std::string> paths;
  for (const char* host :
       {"aaaaaaaa-0000-4000-8000-00000000000a", "bbbbbbbb-0000-4000-8000-00000000000b"}) {
    // The process's own: the builds' suites may run this at the same time.
    const std::string path = testing::TempDir() + "qrb-group-fault-" +
                             std::to_string(::getpid()) + "-" + host + ".jsonl";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (host[0] == 'b' && i == 11) continue;
      out << "{\"time\":\"2026-12-25T12:00:" << (i < 10 ? "0" : "") << i << "Z\",\"host\":\""
          << host << "\"," << lines[i].substr(1) << "\n";
    }
    paths.push_back(path);
  }
  return paths;
}

TEST(GroupToolFault, OutOfMemoryAnywhereOnTheMergingThreadEndsWithStatusTwo) {
  const std::vector<std::string> files = recordings();
  const ToolRun whole = group(files, -1);
  ASSERT_EQ(whole.status, 3) << whole.err;
  const long stride = QRBTest::stressScale(3L, 1L);
  long k = 0;
  for (;; k += stride) {
    SCOPED_TRACE(k);
    const ToolRun run = group(files, k);
    if (!run.failed) break;
    if (run.status == 3) {
      EXPECT_EQ(run.out, whole.out);
      EXPECT_EQ(run.err, "");
      continue;
    }
    ASSERT_EQ(run.status, 2) << run.err << "\nOUT:\n" << run.out;
    EXPECT_THAT(run.err, testing::MatchesRegex("qrbreplay: out of memory\n|"
                                               "qrbreplay: cannot write the output\n"));
  }
  EXPECT_GT(k, 100) << "the run was reached far into";
  for (const std::string& file : files) std::remove(file.c_str());
}

}  // namespace
