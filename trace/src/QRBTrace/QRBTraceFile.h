// QRBTraceFile: the recorder's file. It writes batches of whole lines in
// order, rotates between lines, and counts every line that a failed write did
// not take. Not exported; the recorder calls it under its file lock, one
// thread at a time, and keeps the lines waiting for it itself.
//
//   Details::QRBTraceFile file("agent.jsonl", 64 << 20, 4);  // std::system_error
//   Details::QRBTraceFileNotices notices;
//   file.write(lines, 3, notices);  // three lines, each ending in '\n'
//   notices.lost                    // lines that did not reach the file
//
// A write that fails (or stops short) loses the lines it did not take
// completely, and a piece of a line that reached a regular file is cut off
// again, so the file ends with a whole line; where that cannot be done, the
// next write starts with a line end, so only that one line is broken. The
// first failure after a success and the first success after a failure are
// reported once each (a notice), so the caller logs a failing disk once, not
// once per line.
//
// Rotation, for a path that names a regular file itself (not through a
// symbolic link) and a non-zero maxBytes: a line that would take the file past
// maxBytes goes into a new file, unless the file is empty (a line longer than
// maxBytes is alone in its file). path.(k-1) becomes path.k for k = keepFiles
// down to 2, then path becomes path.1 (with keepFiles 0 it is removed) and
// path is created anew. A rename that fails leaves the file where it is and
// growing; the next attempt comes after another maxBytes. Other files (a
// device, a pipe, a file reached through a link) are written as they are and
// never rotated.
//
// Pipes: opening one never waits for a reader (ENXIO when there is none).
// Lines go into a pipe in pieces of whole lines of at most PIPE_BUF bytes,
// which a pipe takes whole or not at all, so a reader that falls behind sees
// lines go missing, never a broken one (but for a line longer than PIPE_BUF).
// A write waits at most kPipeWait in all for the reader to make room; what it
// could not write by then is lost, and while writes keep failing they do not
// wait. Writes to a pipe or a socket do not raise SIGPIPE in the process.
//
// Another program at the path, before each write: a file that rotates is
// looked at by name (one lstat), any other regular file through the open file
// (one fstat). A file removed or moved away is followed by name: the path is
// created anew (so lines do not go into a file no one will read, and an
// outside rotation that moves the file works). A file whose size is not the
// one this class left is measured again: rotation goes by the size it has, a
// piece of a line is cut from its real end, and when it now ends inside a
// line (cut short in the middle of one) the next line starts on a line of its
// own, as at open. Opened again, the path is not followed through a symbolic
// link put there (ELOOP: the lines are lost meanwhile), nor waited on when a
// pipe is put there.
//
// Not supported: another writer appending to the same file (the size this
// class keeps is wrong until the next write measures it).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace QRB {
namespace Details {

/// Lines waiting to be written pass this, and they are written.
constexpr std::size_t kTraceBufferBytes = 64 * 1024;

/// The longest a write to a pipe (or a dump into one) waits for its reader.
constexpr std::chrono::milliseconds kPipeWait{1000};

/// What calls into a QRBTraceFile did that its owner counts or logs.
struct QRBTraceFileNotices {
  /// Lines that did not reach the file.
  std::uint64_t lost = 0;
  /// errno of the failure that began a run of failures (0: none began), and what failed.
  int failedWith = 0;
  const char* failedDoing = "";
  /// A write succeeded after a run of failures, which lost this many lines.
  bool recovered = false;
  std::uint64_t lostWhileFailing = 0;
  /// Whether writes were failing when the last call ended.
  bool failingAtEnd = false;
  /// errno of a rotation that failed (0: none).
  int rotationFailedWith = 0;
};

/// Which file a QRBTraceFile writes: device and inode.
struct QRBTraceFileId {
  bool valid = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

class QRBTraceFile {
 public:
  /// Opens `path` (made absolute) for appending, creating it (mode 0600) when
  /// it is missing. Throws std::system_error when it cannot be opened (a
  /// pipe without a reader: ENXIO).
  QRBTraceFile(const std::string& path, std::uint64_t maxBytes, std::size_t keepFiles);
  ~QRBTraceFile();
  QRBTraceFile(const QRBTraceFile&) = delete;
  QRBTraceFile& operator=(const QRBTraceFile&) = delete;

  /// Writes `lines`, `count` whole lines each ending in '\n', rotating between
  /// them as needed; false when a write failed. Never throws: a rotation
  /// without memory for its file names fails as a rename would (ENOMEM).
  bool write(std::string_view lines, std::uint64_t count, QRBTraceFileNotices& notices);

  const std::string& path() const { return filePath; }
  /// The file written now; not valid while none is open.
  QRBTraceFileId id() const;

 private:
  // Opens the path; 0, or the errno of the failure. `again`: after a
  // rotation, or once the file was gone (see the file comment).
  int open(bool again);
  // Looks at the path (or the open file) again before a write; see the file
  // comment.
  void lookAgain();
  // Whether the path still names the file open, its size taken again when it
  // does; true when that cannot be told.
  bool pathNamesFile();
  // The file as another program may have left it (its stat).
  void measured(const struct stat& st);
  // Writes `count` whole lines into the current file.
  bool writeRun(std::string_view lines, std::uint64_t count, QRBTraceFileNotices& notices);
  // Whether a line of `lineBytes` takes a file of `size` past maxBytes
  // (never an empty one, nor one where a failed rotation left it).
  bool wouldPass(std::uint64_t size, std::uint64_t lineBytes) const;
  // Rotates before a line of `lineBytes`.
  void rotate(std::uint64_t lineBytes, QRBTraceFileNotices& notices);
  void cutPartialLine(std::size_t extra);

  std::string filePath;
  std::uint64_t maxBytes;
  std::size_t keepFiles;
  int fd = -1;
  std::uint64_t fileDevice = 0;
  std::uint64_t fileInode = 0;
  bool regular = false;
  bool rotatable = false;
  bool pipeLike = false;
  // The file's size as this class wrote it, and the size at which the
  // current rotation period began (0, or where a failed rotation left it).
  std::uint64_t fileBytes = 0;
  std::uint64_t periodStart = 0;
  // The file may end inside a line: the next write begins with '\n'.
  bool needsLineEnd = false;
  bool failing = false;
  std::uint64_t lostSinceFailure = 0;
};

/// Writes `lines`, each followed by '\n', as the whole content of `path`: a
/// regular file (or a missing one) is replaced at once by a complete new file
/// (mode 0600) that was written beside it, so a failure never leaves it half
/// written; another kind of file (a device, a pipe) is written as it is. A
/// pipe is opened without waiting for a reader (none: -1) and its reader is
/// waited on for at most kPipeWait in all. The file `live` (when valid) is
/// refused, whatever name reaches it, and so is a file at `livePath` (the
/// recorder's path, which a rotation may have given a new file). 0, or -1
/// when the file cannot be written.
int writeLinesFile(const std::string& path, const std::vector<std::string>& lines,
                   const QRBTraceFileId& live, const std::string& livePath);

}  // namespace Details
}  // namespace QRB
