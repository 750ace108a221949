// The qrbreplay command line: argument parsing, the replay and the generator,
// with the streams passed in, so that tests can run it in-process too.
//
//   int main(int argc, char** argv) {
//     return QRB::Replay::runReplayTool(argc, argv,
//         {std::cin, std::cout, std::cerr, isatty(1) == 1, isatty(2) == 1});
//   }
//
// Usage (see --help for every option):
//   qrbreplay [--events | --quiet] [--format table|json] [--keep-going] [TRACE]
//   qrbreplay generate [--envs N] [--hosts H] [--events M] [--seed S] [-o FILE]
// TRACE is a file of trace lines (TraceLine.h); without one, or with "-", the
// trace is read from `in`.
//
// Exit codes:
//   0  every line replayed (or the trace was generated);
//   1  a line was refused: "FILE:LINE: reason" on `err`. Without --keep-going
//      the replay stops there, and the cache is reported as it stood before
//      that line; with it, every refused line is reported and skipped;
//   2  usage or I/O errors, with one line "qrbreplay: reason" on `err`.
// The final report goes to `out` in every case but a usage or I/O error.
//
// When errIsTerminal is set, a progress line ("qrbreplay: N lines replayed")
// is redrawn on `err` every 1000 lines and wiped at the end; when outIsTerminal
// is set too, it is wiped before each line written to `out`, so the two never
// share a terminal line.
//
// No exception escapes: an unexpected one exits 2 with its message. Like the
// Replayer, one run at a time per process.
#pragma once

#include <istream>
#include <ostream>

namespace QRB {
namespace Replay {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

struct ToolStreams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool outIsTerminal = false;
  bool errIsTerminal = false;
};

int runReplayTool(int argc, const char* const* argv, const ToolStreams& streams);

}  // namespace Replay
}  // namespace QRB
