// Runs a program as a child process with its standard streams redirected, for
// tests that check a command-line tool's output and exit code.
//
//   QRBTest::ProcessResult r = QRBTest::runProcess({"/path/to/tool", "--help"});
//   EXPECT_EQ(r.exitCode, 0);
//   EXPECT_THAT(r.out, HasSubstr("Usage"));
//
// Standard input comes from a file (default /dev/null); standard output goes
// to a file (a private temporary one unless one is given, such as /dev/full);
// standard error to a temporary file, or, with StderrTo::kTerminal, to a fresh
// pseudo-terminal, so that the program sees a terminal there. Everything it
// wrote is returned once it has exited. exitCode is -1 when the program could
// not be started or did not exit normally (a crash shows as the signal in
// `signal`).
#pragma once

#include <string>
#include <vector>

namespace QRBTest {

struct ProcessResult {
  int exitCode = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

enum class StderrTo { kFile, kTerminal };

struct ProcessOptions {
  std::string stdinPath = "/dev/null";
  // Empty: a temporary file whose content is returned in `out`.
  std::string stdoutPath;
  StderrTo stderrTo = StderrTo::kFile;
};

ProcessResult runProcess(const std::vector<std::string>& args,
                         const ProcessOptions& options = ProcessOptions());

// A program started with its standard input a pipe that the test writes
// (`input`; closing it ends the program's input), its output and error to
// files, and not waited for: for tests that act while it runs (a signal).
// finishProcess closes the pipe when still open, waits, and gives what
// runProcess gives.
struct RunningProcess {
  int pid = -1;
  int input = -1;
  std::string outPath;
  std::string errPath;
};
RunningProcess startProcess(const std::vector<std::string>& args);
ProcessResult finishProcess(RunningProcess& process);

// Whether a pseudo-terminal can be had here (StderrTo::kTerminal needs one): a
// container without /dev/pts has none. When not, `*reason` says why.
bool pseudoTerminalAvailable(std::string* reason);

// A new file under the test temporary directory with this content; its path.
// It is removed when the test program ends.
std::string writeTempFile(const std::string& content, const std::string& suffix = ".txt");

}  // namespace QRBTest
