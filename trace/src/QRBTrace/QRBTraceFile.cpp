#include "QRBTraceFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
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

// Whether a regular file ends inside a line (its last byte is not '\n').
bool endsInsideLine(const std::string& path, off_t size) {
  if (size <= 0) return false;
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (reader < 0) return false;
  char last = '\n';
  const bool read = ::pread(reader, &last, 1, size - 1) == 1;
  ::close(reader);
  return read && last != '\n';
}

int writeAllQuietly(int fd, const char* data, std::size_t size, std::size_t& written) {
  written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

int writeAll(int fd, const char* data, std::size_t size, bool quietPipe, std::size_t& written) {
  QuietPipe quiet(quietPipe);
  const int error = writeAllQuietly(fd, data, size, written);
  quiet.sawError(error);
  return error;
}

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
  // Opened again, the path was a plain file of ours: a link put in its place
  // is not followed (it could send the trace into any file the process may
  // write), and a pipe put there does not block the delivery until a reader
  // comes.
  const int flags = again ? kOpenFlags | O_NOFOLLOW | O_NONBLOCK : kOpenFlags;
  const int opened = ::open(filePath.c_str(), flags, kFileMode);
  if (opened < 0) return errno;
  struct stat st;
  if (::fstat(opened, &st) != 0 ||
      (again && ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK) != 0)) {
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
  pipeLike = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  fileBytes = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  periodStart = 0;
  // A file that an earlier run left inside a line: start on a line of our own.
  needsLineEnd = regular && endsInsideLine(filePath, st.st_size);
  return 0;
}

void QRBTraceFile::append(std::string_view line, QRBTraceFileNotices& notices) {
  const std::uint64_t lineBytes = line.size() + 1;
  if (rotatable && maxBytes > 0 && wouldPass(fileBytes + buffer.size(), lineBytes)) {
    rotate(lineBytes, notices);
  }
  // One reservation, so that the line and its end go in together or not at all.
  buffer.reserve(buffer.size() + line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  ++bufferedLines;
  if (buffer.size() >= kTraceBufferBytes) writeBuffer(notices);
}

bool QRBTraceFile::flush(QRBTraceFileNotices& notices) { return writeBuffer(notices); }

bool QRBTraceFile::pathNamesFile() {
  struct stat st;
  if (::lstat(filePath.c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != fileDevice ||
      static_cast<std::uint64_t>(st.st_ino) != fileInode) {
    return false;
  }
  // Another program may have cut the file short (to free a full disk):
  // rotation goes by the size the file has.
  fileBytes = static_cast<std::uint64_t>(st.st_size);
  if (periodStart > fileBytes) periodStart = 0;
  return true;
}

bool QRBTraceFile::writeBuffer(QRBTraceFileNotices& notices) {
  if (buffer.empty()) return true;
  const char* doing = "write";
  int error = 0;
  if (fd >= 0 && rotatable && !pathNamesFile()) {
    // Removed or moved away by another program: lines written to it now
    // would reach no one, so the name is followed to a file of its own.
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    doing = "open";
    error = open(true);
  }
  std::size_t written = 0;
  if (error == 0 && needsLineEnd) {
    std::size_t one = 0;
    error = writeAll(fd, "\n", 1, pipeLike, one);
    if (error == 0) {
      needsLineEnd = false;
      ++fileBytes;
    }
  }
  if (error == 0) {
    error = writeAll(fd, buffer.data(), buffer.size(), pipeLike, written);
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
    while (whole > 0 && buffer[whole - 1] != '\n') --whole;
    std::uint64_t taken = 0;
    for (std::size_t i = 0; i < whole; ++i) taken += buffer[i] == '\n' ? 1 : 0;
    if (written > whole) cutPartialLine(written - whole);
    const std::uint64_t lost = bufferedLines - taken;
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
  // After a huge line, give its memory back rather than keep it as capacity.
  if (buffer.capacity() > 4 * kTraceBufferBytes) {
    std::string().swap(buffer);
  } else {
    buffer.clear();
  }
  bufferedLines = 0;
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
  writeBuffer(notices);
  // Only a file of ours is moved: not one another program put at the path
  // (its lines went to the file there now), nor anything while none is open.
  if (fd < 0 || !pathNamesFile()) {
    periodStart = fileBytes;
    return;
  }
  // Measured again, the file may have room after all (it was cut short).
  if (!wouldPass(fileBytes, lineBytes)) return;
  std::size_t top = 0;
  while (top + 1 < keepFiles && exists(numbered(filePath, top + 1))) ++top;
  int error = 0;
  for (std::size_t k = top; k >= 1 && error == 0; --k) {
    if (::rename(numbered(filePath, k).c_str(), numbered(filePath, k + 1).c_str()) != 0) {
      error = errno;
    }
  }
  if (error == 0) {
    const int moved = keepFiles == 0 ? ::unlink(filePath.c_str())
                                     : ::rename(filePath.c_str(), numbered(filePath, 1).c_str());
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
                   const QRBTraceFileId& live) {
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
  }
  std::string temporary = target + ".XXXXXX";
  // Everything that may allocate comes before the file is opened.
  std::string chunk;
  chunk.reserve(kTraceBufferBytes);
  const int fd = inPlace ? ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY)
                         : ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  const bool quietPipe = inPlace && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));

  int error = 0;
  std::size_t written = 0;
  auto send = [&](const char* data, std::size_t size) {
    if (error == 0 && size > 0) error = writeAll(fd, data, size, quietPipe, written);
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
