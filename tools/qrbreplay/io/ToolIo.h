// ToolIo: the standard output and error of a qrbreplay run, with the first
// failure of each remembered, so that no failed write ends as a success.
//
//   QRB::Replay::ToolIo io(streams);
//   io.out() << line << '\n';
//   if (io.mustStop()) break;
//   io.diagnose(name + ":" + std::to_string(n) + ": " + reason);
//   return io.finish(refused > 0 ? kExitRefused : kExitOk);
//
// finish gives the status of the run:
//   - when standard output failed: a closed pipe (EPIPE, a reader such as
//     head that has all it wants) ends the run quietly with the status it had
//     so far; any other failure is reported on standard error as "qrbreplay:
//     cannot write the output: REASON" and gives 2;
//   - when standard error failed (its diagnostics are lost): a closed pipe
//     again ends quietly with the status so far, and anything else gives 2,
//     so that the exit code still tells;
//   - else the status given.
// A run that writes a file too (--timeline) goes on after a closed pipe,
// writing nothing more to that stream, and gives the status of the whole
// run (onlyPipesClosed). main ignores SIGPIPE, so that a closed pipe shows here as EPIPE instead of
// killing the tool with status 141. The errno of a failure is read right
// after the write that failed.
//
// One thread, like the tool.
#pragma once

#include <ostream>
#include <string>

#include "qrbreplay/cli/ReplayTool.h"

namespace QRB {
namespace Replay {

class ToolIo {
 public:
  explicit ToolIo(const ToolStreams& streams_) : streams(streams_) {}

  std::ostream& out() { return streams.out; }
  std::ostream& err() { return streams.err; }

  // Writes one line (the '\n' added) on standard error.
  void diagnose(const std::string& line);
  // "qrbreplay: REASON" on standard error; the status of a usage or I/O error.
  int usageError(const std::string& reason);

  // Whether the output is still good, noting the failure when it is not.
  bool outOk();
  bool errOk();
  // The output failed, or either stream met a closed pipe: nothing more is
  // worth writing to them.
  bool mustStop();
  // Every failure so far is a closed pipe (EPIPE): the reader had what it
  // wanted, and the files the run writes (--timeline) are still worth the
  // rest of the replay.
  bool onlyPipesClosed();

  int finish(int status);

 private:
  const ToolStreams& streams;
  int outError = 0;
  int errError = 0;
};

// "cannot write WHAT: REASON" for a failed call's errno (nothing after WHAT
// when there is none).
std::string writeFailure(const std::string& what, int error);

}  // namespace Replay
}  // namespace QRB
