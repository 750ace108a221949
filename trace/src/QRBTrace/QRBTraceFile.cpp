#include "QRBTraceFile.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

namespace QRB {
namespace Details {
namespace {

constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY;
// A trace holds what the agent knows of its environments: the owner only.
constexpr mode_t kFileMode = 0600;

// Blocks SIGPIPE on this thread while it lives, so that a write to a pipe
// whose reader is gone fails with EPIPE instead of ending the process, and
// takes back the signal such a write left pending (unless one was pending
// before, which is not ours to take).
class QuietPipe {
 public:
  explicit QuietPipe(bool on) : active(on) {
    if (!active) return;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  }
  ~QuietPipe() {
    if (!active) return;
    if (brokePipe && !wasPending) {
      const timespec now{0, 0};
      while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  QuietPipe(const QuietPipe&) = delete;
  QuietPipe& operator=(const QuietPipe&) = delete;

  void sawError(int error) {
    if (error == EPIPE) brokePipe = true;
  }

 private:
  bool active;
  bool wasPending = false;
  bool brokePipe = false;
  sigset_t pipeOnly;
  sigset_t previous;
};

std::string numbered(const std::string& path, std::size_t k) {
  return path + "." + std::to_string(k);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Whether the regular file `file` (its stat) ends inside a line, its last
// byte read through `path`, which must still name it. When that cannot be
// read, it counts as so: a line end too many makes a blank line, which
// readers skip, where one too few would glue two lines into one.
bool endsInsideLine(const std::string& path, const struct stat& file) {
  if (file.st_size <= 0) return false;
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (reader < 0) return true;
  struct stat st;
  char last = 0;
  const bool read = ::fstat(reader, &st) == 0 && st.st_dev == file.st_dev &&
                    st.st_ino == file.st_ino && ::pread(reader, &last, 1, file.st_size - 1) == 1;
  ::close(reader);
  return !read || last != '\n';
}

// Waits until `fd` has room for a write, or `until` passes (false then).
bool waitForRoom(int fd, std::chrono::steady_clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd room{fd, POLLOUT, 0};
    // Room, or an error (the reader gone) that the next write reports.
    const int ready = ::poll(&room, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

int writeAllQuietly(int fd, const char* data, std::size_t size,
                    std::chrono::steady_clock::time_point waitUntil, std::size_t& written) {
  written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (waitForRoom(fd, waitUntil)) continue;
        return EAGAIN;
      }
      return errno;
    }
    if (n == 0) return EIO;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

int writeAll(int fd, const char* data, std::size_t size, bool quietPipe,
             std::chrono::steady_clock::time_point waitUntil, std::size_t& written) {
  QuietPipe quiet(quietPipe);
  const int error = writeAllQuietly(fd, data, size, waitUntil, written);
  quiet.sawError(error);
  return error;
}

// Writes whole lines into a pipe in pieces of at most PIPE_BUF bytes, each
// the most whole lines that fit (or one longer line alone): a pipe takes
// such a piece whole or not at all, so what it took ends with a line end.
int writeLinePieces(int fd, std::string_view lines,
                    std::chrono::steady_clock::time_point waitUntil, std::size_t& written) {
  QuietPipe quiet(true);
  written = 0;
  int error = 0;
  while (error == 0 && written < lines.size()) {
    std::size_t end = written;
    while (end < lines.size()) {
      const std::size_t lineEnd = lines.find('\n', end);
      const std::size_t next = lineEnd == std::string_view::npos ? lines.size() : lineEnd + 1;
      if (end > written && next - written > PIPE_BUF) break;
      end = next;
    }
    std::size_t piece = 0;
    error = writeAllQuietly(fd, lines.data() + written, end - written, waitUntil, piece);
    written += piece;
  }
  quiet.sawError(error);
  return error;
}

}  // namespace

// The path is made absolute first: rotation renames files by name, and a
// process that changes its directory later (as daemons do) must still find
// them.
QRBTraceFile::QRBTraceFile(const std::string& path_, std::uint64_t maxBytes_,
                           std::size_t keepFiles_)
    : filePath(std::filesystem::absolute(path_).string()),
      maxBytes(maxBytes_),
      keepFiles(keepFiles_) {
  if (const int error = open(false); error != 0) {
    throw std::system_error(error, std::generic_category(),
                            "cannot open the trace file " + filePath);
  }
}

QRBTraceFile::~QRBTraceFile() {
  if (fd >= 0) ::close(fd);
}

QRBTraceFileId QRBTraceFile::id() const {
  QRBTraceFileId result;
  if (fd >= 0) result = QRBTraceFileId{true, fileDevice, fileInode};
  return result;
}

int QRBTraceFile::open(bool again) {
  // A pipe with no reader fails at once (ENXIO) instead of blocking the
  // caller until one comes. Opened again, the path was a plain file of ours:
  // a link put in its place is not followed (it could send the trace into
  // any file the process may write).
  const int flags = kOpenFlags | O_NONBLOCK | (again ? O_NOFOLLOW : 0);
  const int opened = ::open(filePath.c_str(), flags, kFileMode);
  if (opened < 0) return errno;
  struct stat st;
  bool pipe = false;
  // Only a pipe stays without blocking (its writes wait a bounded time); a
  // device would give EAGAIN where it means to block.
  if (::fstat(opened, &st) != 0 ||
      (!(pipe = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) &&
       ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK) != 0)) {
    const int error = errno;
    ::close(opened);
    return error;
  }
  fd = opened;
  fileDevice = static_cast<std::uint64_t>(st.st_dev);
  fileInode = static_cast<std::uint64_t>(st.st_ino);
  regular = S_ISREG(st.st_mode);
  // Rotation renames the path itself: a symbolic link (such as /dev/stdout)
  // would be moved, not the file it names, so only a plain file rotates.
  struct stat name;
  rotatable = regular && ::lstat(filePath.c_str(), &name) == 0 && S_ISREG(name.st_mode);
  pipeLike = pipe;
  fileBytes = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  periodStart = 0;
  // A file that an earlier run left inside a line: start on a line of our own.
  needsLineEnd = regular && endsInsideLine(filePath, st);
  return 0;
}

bool QRBTraceFile::pathNamesFile() {
  struct stat st;
  if (::lstat(filePath.c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != fileDevice ||
      static_cast<std::uint64_t>(st.st_ino) != fileInode) {
    return false;
  }
  measured(st);
  return true;
}

void QRBTraceFile::measured(const struct stat& st) {
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == fileBytes) return;
  // Another program cut the file short (to free a full disk, or in the
  // middle of a line): rotation goes by the size it has, and a line it cut
  // is ended before the next one, which would be glued to it otherwise.
  fileBytes = size;
  if (periodStart > fileBytes) periodStart = 0;
  needsLineEnd = endsInsideLine(filePath, st);
}

void QRBTraceFile::lookAgain() {
  if (fd < 0) return;
  if (rotatable) {
    // Removed or moved away by another program: lines written to it now
    // would reach no one, so the name is followed to a file of its own.
    if (!pathNamesFile()) {
      ::close(fd);
      fd = -1;
    }
    return;
  }
  struct stat st;
  if (regular && ::fstat(fd, &st) == 0) measured(st);
}

bool QRBTraceFile::write(std::string_view lines, std::uint64_t count,
                         QRBTraceFileNotices& notices) {
  if (lines.empty()) return true;
  lookAgain();
  if (!rotatable || maxBytes == 0 || fileBytes + lines.size() <= periodStart + maxBytes) {
    return writeRun(lines, count, notices);
  }
  // Some line takes the file past maxBytes: the lines before it go into this
  // file, and it starts the next.
  bool written = true;
  std::size_t runStart = 0;
  std::uint64_t runLines = 0;
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t lineEnd = lines.find('\n', at);
    const std::size_t next = lineEnd == std::string_view::npos ? lines.size() : lineEnd + 1;
    const std::uint64_t lineBytes = next - at;
    if (wouldPass(fileBytes + (at - runStart), lineBytes)) {
      written = writeRun(lines.substr(runStart, at - runStart), runLines, notices) && written;
      rotate(lineBytes, notices);
      runStart = at;
      runLines = 0;
    }
    ++runLines;
    at = next;
  }
  return writeRun(lines.substr(runStart), runLines, notices) && written;
}

bool QRBTraceFile::writeRun(std::string_view lines, std::uint64_t count,
                            QRBTraceFileNotices& notices) {
  if (lines.empty()) return true;
  const char* doing = "write";
  int error = 0;
  if (fd < 0) {
    doing = "open";
    error = open(true);
  }
  // A reader that did not keep up before is not waited for again until it does.
  const auto now = std::chrono::steady_clock::now();
  const auto waitUntil = failing ? now : now + kPipeWait;
  std::size_t written = 0;
  if (error == 0 && needsLineEnd) {
    std::size_t one = 0;
    error = writeAll(fd, "\n", 1, pipeLike, waitUntil, one);
    if (error == 0) {
      needsLineEnd = false;
      ++fileBytes;
    }
  }
  if (error == 0) {
    error = pipeLike ? writeLinePieces(fd, lines, waitUntil, written)
                     : writeAll(fd, lines.data(), lines.size(), false, waitUntil, written);
    fileBytes += written;
  }
  if (error == 0) {
    if (failing) {
      notices.recovered = true;
      notices.lostWhileFailing = lostSinceFailure;
      failing = false;
      lostSinceFailure = 0;
    }
  } else {
    // The lines before the last line end the write took are in the file.
    std::size_t whole = written;
    while (whole > 0 && lines[whole - 1] != '\n') --whole;
    std::uint64_t taken = 0;
    for (std::size_t i = 0; i < whole; ++i) taken += lines[i] == '\n' ? 1 : 0;
    if (written > whole) cutPartialLine(written - whole);
    const std::uint64_t lost = count - taken;
    notices.lost += lost;
    lostSinceFailure += lost;
    if (!failing) {
      failing = true;
      if (notices.failedWith == 0) {
        notices.failedWith = error;
        notices.failedDoing = doing;
      }
    }
  }
  notices.failingAtEnd = failing;
  return error == 0;
}

void QRBTraceFile::cutPartialLine(std::size_t extra) {
  // The piece is at the end of the file as it is (appends go there), which
  // is not where this class counts it when another program cut the file
  // short; cutting by the count would pad the file with zero bytes instead.
  struct stat st;
  if (regular && ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= extra &&
      ::ftruncate(fd, st.st_size - static_cast<off_t>(extra)) == 0) {
    fileBytes = static_cast<std::uint64_t>(st.st_size) - extra;
  } else {
    needsLineEnd = true;
  }
}

bool QRBTraceFile::wouldPass(std::uint64_t size, std::uint64_t lineBytes) const {
  return size > periodStart && size - periodStart + lineBytes > maxBytes;
}

void QRBTraceFile::rotate(std::uint64_t lineBytes, QRBTraceFileNotices& notices) {
  // Only a file of ours is moved: not one another program put at the path
  // (its lines went to the file there now), nor anything while none is open.
  if (fd < 0 || !pathNamesFile()) {
    periodStart = fileBytes;
    return;
  }
  // Measured again, the file may have room after all (it was cut short).
  if (!wouldPass(fileBytes, lineBytes)) return;
  int error = 0;
  // names[k] is path.k: all made before the first rename, so that memory
  // running out leaves the files as they were.
  std::vector<std::string> names;
  // path.1 to path.top exist (and path.keepFiles, the oldest, is dropped).
  std::size_t top = 0;
  try {
    names.push_back(filePath);
    if (keepFiles > 0) names.push_back(numbered(filePath, 1));
    while (top + 1 < keepFiles && exists(names[top + 1])) {
      ++top;
      names.push_back(numbered(filePath, top + 1));
    }
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  for (std::size_t k = top; k >= 1 && error == 0; --k) {
    if (::rename(names[k].c_str(), names[k + 1].c_str()) != 0) error = errno;
  }
  if (error == 0) {
    const int moved = keepFiles == 0 ? ::unlink(filePath.c_str())
                                     : ::rename(filePath.c_str(), names[1].c_str());
    if (moved != 0) error = errno;
  }
  if (error != 0) {
    // Keep writing where we are; try again after another maxBytes.
    if (notices.rotationFailedWith == 0) notices.rotationFailedWith = error;
    periodStart = fileBytes;
    return;
  }
  ::close(fd);
  fd = -1;
  fileBytes = 0;
  periodStart = 0;
  needsLineEnd = false;
  // A file that cannot be created now is tried again, and reported, by the
  // write of the lines that need it.
  open(true);
}

int writeLinesFile(const std::string& path, const std::vector<std::string>& lines,
                   const QRBTraceFileId& live, const std::string& livePath) {
  if (path.empty()) return -1;
  struct stat st;
  const bool found = ::stat(path.c_str(), &st) == 0;
  if (found && live.valid && live.device == static_cast<std::uint64_t>(st.st_dev) &&
      live.inode == static_cast<std::uint64_t>(st.st_ino)) {
    return -1;
  }
  const bool inPlace = found && !S_ISREG(st.st_mode);
  std::string target = path;
  if (found && !inPlace) {
    // Replace the file a symbolic link names, not the link.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
    if (target == livePath) return -1;
  }
  std::string temporary = target + ".XXXXXX";
  // Everything that may allocate comes before the file is opened.
  std::string chunk;
  chunk.reserve(kTraceBufferBytes);
  int fd = -1;
  bool pipe = false;
  if (inPlace) {
    // A pipe without a reader fails at once (ENXIO) instead of blocking the
    // caller, perhaps a delivery, until one comes; one with a reader is
    // written without blocking, waiting for room a bounded time.
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat opened;
    if (fd >= 0 && (::fstat(fd, &opened) != 0 ||
                    (!(pipe = S_ISFIFO(opened.st_mode) || S_ISSOCK(opened.st_mode)) &&
                     ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0))) {
      ::close(fd);
      fd = -1;
    }
  } else {
    fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  }
  if (fd < 0) return -1;
  const auto waitUntil = std::chrono::steady_clock::now() + kPipeWait;

  int error = 0;
  std::size_t written = 0;
  // Into a pipe in whole lines, as the recorder writes its file.
  auto send = [&](const char* data, std::size_t size) {
    if (error != 0 || size == 0) return;
    error = pipe ? writeLinePieces(fd, std::string_view(data, size), waitUntil, written)
                 : writeAll(fd, data, size, false, waitUntil, written);
  };
  for (const std::string& line : lines) {
    if (chunk.size() + line.size() + 1 > kTraceBufferBytes) {
      send(chunk.data(), chunk.size());
      chunk.clear();
    }
    if (line.size() + 1 > kTraceBufferBytes) {
      send(line.data(), line.size());
      send("\n", 1);
    } else {
      chunk.append(line);
      chunk.push_back('\n');
    }
  }
  send(chunk.data(), chunk.size());
  if (::close(fd) != 0 && error == 0) error = errno;
  if (inPlace) return error == 0 ? 0 : -1;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) == 0) return 0;
  ::unlink(temporary.c_str());
  return -1;
}

}  // namespace Details
}  // namespace QRB
