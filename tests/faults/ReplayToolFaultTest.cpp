// qrbreplay in-process with allocation failing at one position of the run
// after another: it either gives the whole report, or ends with status 2 and
// one line that says it ran out of memory, naming the trace line when it was
// reading or replaying one. Never another status, a crash, or a report
// reached after a failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "FailingAllocator.h"
#include "StressMode.h"
#include "qrbreplay/cli/ReplayTool.h"

namespace {

using QRBTest::FailingAllocator;

struct ToolRun {
  bool failed = false;  // the armed allocation failed
  int status = -1;
  std::string out;
  std::string err;
};

ToolRun replay(const std::string& trace, long failAt) {
  std::istringstream in(trace);
  std::ostringstream out;
  std::ostringstream err;
  const char* const argv[] = {"qrbreplay", "--keep-going", "-"};
  ToolRun run;
  {
    FailingAllocator::ScopedFailure fail(failAt);
    run.status = QRB::Replay::runReplayTool(3, argv, {in, out, err});
    run.failed = FailingAllocator::failed();
  }
  run.out = out.str();
  run.err = err.str();
  return run;
}

TEST(ReplayToolFault, OutOfMemoryAnywhereEndsWithStatusTwoAndSaysWhere) {
  std::ifstream file(QRB_EXAMPLES_DIR "/migration.jsonl", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  const std::string trace = text.str();
  const ToolRun whole = replay(trace, -1);
  ASSERT_EQ(whole.status, 0) << whole.err;

  // Every position in the long mode; a spread of them otherwise.
  const long stride = QRBTest::stressScale(5L, 1L);
  std::set<std::string> messages;
  long k = 0;
  for (;; k += stride) {
    SCOPED_TRACE(k);
    const ToolRun run = replay(trace, k);
    if (!run.failed) break;  // no allocation was left to fail
    if (run.status == 0) {
      // The library may do without an allocation (a dispatcher's table that
      // cannot grow); then the run is whole.
      EXPECT_EQ(run.out, whole.out);
      EXPECT_EQ(run.err, "");
      continue;
    }
    ASSERT_EQ(run.status, 2) << run.err << "\nOUT:\n" << run.out;
    // A string stream that cannot grow fails like a full disk.
    EXPECT_THAT(run.err, testing::MatchesRegex("qrbreplay: out of memory\n|"
                                               "qrbreplay: cannot write the output\n|"
                                               "<stdin>:([1-9]|[12][0-9]|3[01]): "
                                               "out of memory reading this line\n"));
    messages.insert(run.err.substr(0, run.err.find(':', 1)));
  }
  // About 380 allocations in all: trace lines are parsed into the memory of
  // the line before, so most of them are the library's.
  EXPECT_GT(k, 250) << "the run was reached far into";
  EXPECT_EQ(messages.count("<stdin>"), 1u) << "a failure inside a line names it";
}

}  // namespace
