#include "qrbreplay/io/TraceFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "QRBTrace/QRBPrintable.h"

namespace QRB {
namespace Replay {

std::string shownFileName(const std::string& path) { return printableText(path, 200); }

bool checkTraceFiles(const std::vector<std::string>& paths, std::vector<TraceFile>& files,
                     std::vector<std::string>& warnings, std::string& reason,
                     const char* regularOnly) {
  files.clear();
  for (const std::string& path : paths) {
    if (path.empty()) {
      reason = "a TRACE file name is empty";
      return false;
    }
    const std::string shown = shownFileName(path);
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
      reason = "cannot open " + shown + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISDIR(info.st_mode)) {
      reason = "cannot read " + shown + ": it is a directory";
      return false;
    }
    // Before it is opened: opening a pipe without a writer would wait.
    if (regularOnly != nullptr && !S_ISREG(info.st_mode)) {
      reason = shown + " is not a regular file: " + regularOnly;
      return false;
    }
    std::ifstream probe(path, std::ios::in | std::ios::binary);
    if (!probe) {
      reason = "cannot open " + shown + ": " + std::strerror(errno);
      return false;
    }
    bool again = false;
    for (const TraceFile& seen : files) {
      if (seen.device == info.st_dev && seen.inode == info.st_ino) {
        warnings.push_back(shown + " is " + seen.shown + " again (the same file): it is read once");
        again = true;
        break;
      }
    }
    if (again) continue;
    TraceFile file;
    file.path = path;
    file.shown = shown;
    file.device = info.st_dev;
    file.inode = info.st_ino;
    file.type = info.st_mode & S_IFMT;
    file.size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
    files.push_back(std::move(file));
  }
  return true;
}

TraceFileReader::TraceFileReader(std::vector<TraceFile> files_, std::size_t maxLineBytes)
    : files(std::move(files_)), limit(maxLineBytes) {}

TraceFileReader::~TraceFileReader() = default;

std::size_t TraceFileReader::fileLine() const {
  return skipped + (reader ? reader->lineNumber() : 0);
}

QRBTraceReader::Status TraceFileReader::fail(const std::string& what, int error) {
  failure = what + " " + files[current].shown + ": " + std::strerror(error);
  reader.reset();
  in.close();
  return QRBTraceReader::kError;
}

QRBTraceReader::Status TraceFileReader::changed() {
  failure = "cannot read " + files[current].shown + ": it changed while it was read";
  reader.reset();
  in.close();
  return QRBTraceReader::kError;
}

bool TraceFileReader::open() {
  // The file read is the file checked: one put in its place since (another
  // file, a directory, or a pipe, whose opening would wait for a writer) is
  // refused before it is opened.
  const TraceFile& file = files[current];
  struct stat info;
  if (::stat(file.path.c_str(), &info) != 0) {
    fail("cannot open", errno);
    return false;
  }
  if (info.st_dev != file.device || info.st_ino != file.inode ||
      (info.st_mode & S_IFMT) != file.type) {
    changed();
    return false;
  }
  in.clear();
  in.open(file.path, std::ios::in | std::ios::binary);
  if (!in) {
    fail("cannot open", errno);
    return false;
  }
  reader = std::make_unique<QRBTraceReader>(in, limit);
  return true;
}

bool TraceFileReader::cutShort() {
  const TraceFile& file = files[current];
  if (file.size == 0) return false;
  in.clear();
  const std::streamoff at = in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
  return at >= 0 && static_cast<std::uint64_t>(at) < file.size;
}

QRBTraceReader::Status TraceFileReader::next(std::string& line) {
  if (!started) {
    started = true;
    if (files.empty()) return QRBTraceReader::kEnd;
    if (!open()) return QRBTraceReader::kError;
  }
  if (suspended) {
    suspended = false;
    const std::size_t at = fileLine();
    if (!open()) return QRBTraceReader::kError;
    struct stat info;
    if (place > 0) {
      // From the line end before the place, so that the reader's start
      // (where it drops a byte-order mark) is that empty piece, and the line
      // at the place is read as it stands.
      if (::stat(files[current].path.c_str(), &info) != 0 ||
          static_cast<std::uint64_t>(info.st_size) < place) {
        return changed();
      }
      in.seekg(static_cast<std::streamoff>(place - 1));
      std::string piece;
      if (!in || reader->next(piece) != QRBTraceReader::kLine || !piece.empty()) {
        return changed();
      }
      skipped = at - 1;
    }
  }
  for (;;) {
    if (!reader) return QRBTraceReader::kEnd;
    const QRBTraceReader::Status status = reader->next(line);
    if (status == QRBTraceReader::kError) return fail("cannot read", errno);
    if (status != QRBTraceReader::kEnd) return status;
    // A file that ends before the size it had when it was checked was cut
    // short meanwhile: its lines (and the hosts and times the scan found in
    // them) are not all there. One that grew is read to its new end.
    if (cutShort()) return changed();
    if (current + 1 >= files.size()) return QRBTraceReader::kEnd;
    leaveFile();
    if (!open()) return QRBTraceReader::kError;
  }
}

void TraceFileReader::leaveFile() {
  before += fileLine();
  skipped = 0;
  doneBytes += files[current].size;
  reader.reset();
  in.close();
  ++current;
}

std::uint64_t TraceFileReader::skipLine() { return reader ? reader->skipLine() : 0; }

void TraceFileReader::suspend() {
  if (!reader || suspended) return;
  const bool atEnd = in.eof();
  in.clear();
  const std::streamoff at = in.tellg();
  if (atEnd || at < 0) {
    // The file is read to its end: the next next() goes on with the next
    // file, which the reader opens then, or ends.
    if (current + 1 >= files.size()) {
      skipped = fileLine();
      reader.reset();
      in.close();
      return;
    }
    leaveFile();
    place = 0;
    suspended = true;
    return;
  }
  place = static_cast<std::uint64_t>(at);
  skipped = fileLine();
  reader.reset();
  in.close();
  suspended = true;
}

std::uint64_t TraceFileReader::bytesRead() {
  std::uint64_t read = doneBytes;
  if (in.is_open()) {
    // The buffer's own position, which asks the stream for nothing else.
    const std::streamoff at = in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
    if (at > 0) read += static_cast<std::uint64_t>(at);
  } else if (suspended) {
    read += place;
  }
  return read;
}

std::uint64_t TraceFileReader::totalBytes() const {
  std::uint64_t total = 0;
  for (const TraceFile& file : files) total += file.size;
  return total;
}

}  // namespace Replay
}  // namespace QRB
