// TraceFiles: the trace files a run was given, checked before anything is
// replayed, and read one after the other as one trace.
//
//   std::vector<QRB::Replay::TraceFile> files;
//   std::string reason;
//   if (!QRB::Replay::checkTraceFiles(paths, files, warnings, reason)) fail(reason);  // exit 2
//   QRB::Replay::TraceFileReader reader(files, maxLineBytes);
//   while (reader.next(line) == QRBTraceReader::kLine) replay(line, reader.number());
//   // "FILE:LINE: ..." for a refusal: reader.fileName(), reader.fileLine()
//
// checkTraceFiles refuses, with the reason, a name that is empty, a file that
// does not exist or cannot be opened, and a directory. The same file given
// twice (by the same name or another: a link, "./a" for "a"; the same device
// and inode) is read once, where it was given first, with a warning naming
// both. Names are shown through printableText.
//
// The reader reads each file through a QRBTraceReader (QRBTrace/
// QRBTraceReader.h: the line limit, the byte-order mark of each file's
// start), opening each when the one before ends. Its numbers: fileLine() in
// the file, and number() across the files, as if they were one file read in
// that order (`cat` of them), which is what a replay of several files
// numbers its lines by. suspend() closes the open file, keeping its place,
// and the next next() opens it again there (so that a replay of 10^4 hosts
// keeps few files and buffers open). A file that changed since it was
// checked is an error, "cannot read FILE: it changed while it was read":
// another file, directory or pipe in its place when it is opened or opened
// again (a pipe is never opened, so the reader never waits for a writer);
// shorter than its place after a suspend, or no line end before it; or, at
// its end, shorter than it was when checked (a file that grew is read to
// its new end).
//
// One thread at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QRBTrace/QRBTraceReader.h"

namespace QRB {
namespace Replay {

struct TraceFile {
  std::string path;   // as given
  std::string shown;  // printable
  dev_t device = 0;
  ino_t inode = 0;
  mode_t type = 0;  // S_IFMT's bits: a number can be the inode of what replaced it
  std::uint64_t size = 0;  // a regular file's, else 0
};

// The name as messages show it.
std::string shownFileName(const std::string& path);

// With `regularOnly`, a file that is not a regular file (a pipe, a device) is
// refused too, before it is opened, with that text as the reason's end.
bool checkTraceFiles(const std::vector<std::string>& paths, std::vector<TraceFile>& files,
                     std::vector<std::string>& warnings, std::string& reason,
                     const char* regularOnly = nullptr);

class TraceFileReader {
 public:
  TraceFileReader(std::vector<TraceFile> files, std::size_t maxLineBytes);
  ~TraceFileReader();
  TraceFileReader(const TraceFileReader&) = delete;
  TraceFileReader& operator=(const TraceFileReader&) = delete;

  // kError with error() set when a file cannot be opened or read.
  QRBTraceReader::Status next(std::string& line);
  // After kTooLong: QRBTraceReader::skipLine.
  std::uint64_t skipLine();
  void suspend();

  std::size_t fileIndex() const { return current; }
  const std::string& fileName() const { return files[current].shown; }
  std::size_t fileLine() const;
  std::size_t number() const { return before + fileLine(); }
  const std::string& error() const { return failure; }
  const std::vector<TraceFile>& traceFiles() const { return files; }
  // How much of the files is read, in bytes (for a progress line).
  std::uint64_t bytesRead();
  std::uint64_t totalBytes() const;

 private:
  // False with the failure set: a file that cannot be opened, or is no
  // longer the file checked.
  bool open();
  QRBTraceReader::Status changed();
  // At the current file's end: it is shorter than when it was checked.
  bool cutShort();
  // Closes the current file, read to its end, for the next one.
  void leaveFile();
  QRBTraceReader::Status fail(const std::string& what, int error);

  std::vector<TraceFile> files;
  std::size_t limit;
  std::size_t current = 0;
  bool started = false;
  std::ifstream in;
  std::unique_ptr<QRBTraceReader> reader;
  // Lines of the files before the current one, and of the current one before
  // the reader was made (after a suspend).
  std::size_t before = 0;
  std::size_t skipped = 0;
  std::uint64_t doneBytes = 0;
  // Where the suspended file goes on; 0 when it is not suspended.
  std::uint64_t place = 0;
  bool suspended = false;
  std::string failure;
};

}  // namespace Replay
}  // namespace QRB
