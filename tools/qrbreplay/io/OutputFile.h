// OutputFile: a file the tool writes (--timeline, generate -o) without ever
// destroying one: neither its own input, reached by any name, nor an existing
// file when the run fails.
//
//   QRB::Replay::OutputFile svg(name, {traceFile, standardInput, standardOutput});
//   std::string reason;
//   if (!svg.open(reason)) return usageError("--timeline: " + reason);
//   ... long work ...
//   write(svg.stream());
//   if (!svg.commit(reason)) return ioError(reason);
//
// open refuses a name that is, as a file (device and inode, whatever the
// path: a symbolic or hard link, /dev/stdin, /proc/self/fd/0), one of the
// protected ones: the trace, standard input and standard output when they are
// regular files, and the trace and standard input when they are pipes
// (writing the pipe the trace comes through would hold its end off for ever,
// the tool itself keeping a writer open; standard output's pipe may be named,
// as in "-o /dev/stdout | head"). A regular file, or a name that does not
// exist yet, is written under a temporary name in the same folder,
// ".NAME.PID.N.tmp" (N from 0), created with the mode the file has (or 0666
// less the umask for a new one), and renamed over the name by commit, so a
// reader sees the old file or the whole new one. A symbolic link stays a
// link: the file it points to is replaced. Anything else (a device such as
// /dev/null or /dev/full, a pipe, a terminal) is written directly, as there
// is nothing to replace.
//
// Refused too, before anything is written:
//   - an existing file in a folder that refuses the temporary file (no write
//     permission there, a read-only mount), although the file itself may be
//     writable: writing it in place would empty it first, and a run that
//     failed or was killed would leave it so;
//   - a file of another user in a folder with the sticky bit (/tmp), which
//     only its owner may replace: the rename would fail after the whole run;
//   - a symbolic link whose target does not exist: the tool neither creates a
//     file where a link points (whoever made the link chose the place) nor
//     replaces the link.
//
// The destructor removes the temporary file unless commit renamed it;
// SIGINT, SIGTERM and SIGHUP remove it too, once main has called
// removeTemporariesOnSignals (TemporaryFiles.h). Only a run killed by
// SIGKILL leaves it behind, and it may be deleted. One thread, like the tool.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>
#include <vector>

namespace QRB {
namespace Replay {

// A file the tool must not write over, and how to say so.
struct ProtectedFile {
  dev_t device;
  ino_t inode;
  std::string role;  // "the trace itself", "the standard input", ...
};

// The regular file open on `fd`, or at `path`, and the pipe unless
// `filesOnly`; nothing for anything else (or when it cannot be examined).
enum class Protect { filesAndPipes, filesOnly };
std::vector<ProtectedFile> protectedFd(int fd, const std::string& role,
                                       Protect what = Protect::filesAndPipes);
std::vector<ProtectedFile> protectedPath(const std::string& path, const std::string& role);
// Whether `path` names the regular file open on `fd` (false for -1, or when
// either cannot be examined).
bool namesFileOf(const std::string& path, int fd);

class OutputFile {
 public:
  OutputFile(std::string name, std::vector<ProtectedFile> protectedFiles);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False with `reason` ("X is the trace itself", "cannot write X: ...").
  // Names in reasons are quoted printably.
  bool open(std::string& reason);
  std::ostream& stream() { return file; }
  // Flushes and closes the file, and renames it into place. False with
  // `reason` when any write failed; then the temporary file is gone and the
  // old file is as it was.
  bool commit(std::string& reason);
  // The errno of the failure commit reported (EPIPE: a pipe's reader left).
  int error() const { return failure; }

 private:
  void discard();

  std::string name;
  std::vector<ProtectedFile> protectedFiles;
  std::string target;     // where the rename goes: `name`, or the file a link names
  std::string temporary;  // empty when written directly
  int slot = -1;          // its place in the list of TemporaryFiles.h
  std::ofstream file;
  int failure = 0;
};

}  // namespace Replay
}  // namespace QRB
