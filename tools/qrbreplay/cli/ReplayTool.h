// The qrbreplay command line: argument parsing, the replay and the generator,
// with the streams passed in, so that tests can run it in-process too.
//
//   int main(int argc, char** argv) {
//     return QRB::Replay::runReplayTool(argc, argv,
//         {std::cin, std::cout, std::cerr, isatty(1) == 1, isatty(2) == 1, 0, 1});
//   }
//
// Usage (see --help for every option, its range and default; "qrbreplay
// help" is the same; ToolCommandLine.h gives the grammar):
//   qrbreplay [--events | --quiet] [--format table|json|jsonl] [--keep-going]
//             [--max-line-bytes N] [--time-precision s|ms|us|ns] [--explain EID]
//             [--timeline FILE [--timeline-env EID]... [--timeline-host EID]...]
//             [TRACE...]
//   qrbreplay group [--format table|json] [--keep-going] [--jobs N] [--settle DURATION]
//             [--max-line-bytes N] [--time-precision s|ms|us|ns] [--explain EID] TRACE...
//   qrbreplay generate [--envs N] [--hosts H] [--events M] [--seed S] [-o FILE]
//   qrbreplay --version
// TRACE is a file of trace lines (QRBTrace/QRBTraceLine.h); without one, or
// with "-", the trace is read from `in`. An empty name ("") is a usage error,
// not standard input; so is an option of the replay given with generate.
// Several TRACE files are one host's (a recorder's rotated files, in any
// order), replayed oldest first as one trace (group/TraceScan.h: planOneHost);
// files of two hosts are refused with a hint to use group. group replays
// each host of a group into its own cache and compares them
// (group/GroupReplay.h, group/GroupReport.h); with --explain EID it tells
// that environment's story across the hosts instead (group/GroupExplain.h).
//
// Output: the Replayer's log and event lines (Replayer.h), then the report:
// the cache (CacheReport.h) or, with --explain, the story of one environment
// (Explain.h), written as the replay goes (--explain implies --quiet).
// --format json prints the report alone, as one JSON document: it implies
// --quiet, and --events with it is a usage error. --format jsonl prints the
// log and event lines and the refused lines as JSON objects, then the report
// as one. --timeline draws the replay (Timeline.h) into a file, in every
// format: the viewer page when its name ends in ".html" (TimelinePage.h,
// ViewerPage.h), the SVG otherwise. An output file (--timeline, generate -o) is never the trace, the
// standard input or the standard output by another name, and replaces an
// existing file only once it is complete (OutputFile.h); one that could not
// be replaced so is refused before the replay starts.
//
// Lines longer than --max-line-bytes (default 64 MiB) are refused as soon as
// they pass it ("FILE:LINE: the line is longer than N bytes ..."): without
// --keep-going the rest is never read, so even an endless line ends the
// replay; with it, the rest of the line is skipped and its length said. So no
// line can take more memory than about 18 times the limit (the parsers'
// worst case, bench/MessageTextBench.cpp).
//
// Exit codes:
//   0  every line replayed (or the trace was generated);
//   1  a line was refused: "FILE:LINE: reason" on `err`. Without --keep-going
//      the replay stops there, and the report shows the cache as it stood
//      before that line; with it, every refused line is reported and skipped;
//   2  usage or I/O errors, with one line "qrbreplay: reason" on `err` (an
//      error of the system is named, "cannot write the output: No space left
//      on device"), a failed write to `err` itself, and a line the process
//      has no memory for ("FILE:LINE: out of memory reading this line");
//   3  group only: the hosts disagree at the end (and no line was refused:
//      a refused line makes the comparison partial, and 1 comes first).
// A closed pipe (EPIPE: the reader of `out` or `err` went away, as head does)
// ends the run quietly with the status of what was replayed so far, 0 or 1:
// the reader had what it wanted, which is no failure of the replay (ToolIo.h).
// With --timeline the replay goes on to the end of the trace for the
// picture, writing nothing more to the closed stream, and the status is that
// of the whole trace (2 when the picture cannot be written). Warnings
// ("qrbreplay: warning: ..." on `err`: a --timeline-env or --timeline-host
// that names nothing, times that go back) leave the status as it is. The
// final report goes to `out` in every case but status 2. Everything the
// tool writes that comes from its input (file names, trace texts) is escaped
// to printable ASCII.
//
// When errIsTerminal is set, a progress line ("qrbreplay: N lines replayed",
// with the bytes read and a percentage when the trace is a regular file) is
// redrawn on `err` at most ten times a second and wiped at the end
// (ProgressLine.h); when outIsTerminal is set too, it is wiped before each
// line written to `out`, so the two never share a terminal line.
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
constexpr int kExitDisagree = 3;  // qrbreplay group: the hosts disagree at the end

// The trace line that --help and the README show.
constexpr char kTraceExample[] =
    "{\"type\": \"env:status_event\", \"message\": {\"children\": [[1866, {\"values\": [[1, "
    "\"e0000000-0000-4000-8000-000000000001\"]]}], [1870, {\"values\": [[1, "
    "\"aaaaaaaa-0000-4000-8000-00000000000a\"]]}], [1312, {\"values\": [[1313, 1], [1314, "
    "0]]}], [1311, {\"values\": [[1313, 0], [1314, 0]]}]]}}";

struct ToolStreams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool outIsTerminal = false;
  bool errIsTerminal = false;
  // The descriptors behind `in` and `out`, or -1: an output file (--timeline,
  // generate -o) that is the same file as either is refused (OutputFile.h).
  int inFd = -1;
  int outFd = -1;
};

int runReplayTool(int argc, const char* const* argv, const ToolStreams& streams);

}  // namespace Replay
}  // namespace QRB
