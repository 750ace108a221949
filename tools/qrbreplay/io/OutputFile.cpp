#include "qrbreplay/io/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "QRBTrace/QRBPrintable.h"
#include "qrbreplay/io/TemporaryFiles.h"

namespace QRB {
namespace Replay {
namespace {

// A temporary name must stay within a file name's limit (NAME_MAX, 255).
constexpr std::size_t kMaxBaseInTemporary = 200;
constexpr int kTemporaryAttempts = 100;

// A pipe is protected too: writing the one the tool reads would keep its end
// from ever coming (the tool holds a writer), and mix the output into it.
std::vector<ProtectedFile> ifFileOrPipe(int result, const struct stat& info,
                                        const std::string& role,
                                        Protect what = Protect::filesAndPipes) {
  const bool pipe = what == Protect::filesAndPipes && S_ISFIFO(info.st_mode);
  if (result != 0 || !(S_ISREG(info.st_mode) || pipe)) return {};
  return {ProtectedFile{info.st_dev, info.st_ino, role}};
}

}  // namespace

std::vector<ProtectedFile> protectedFd(int fd, const std::string& role, Protect what) {
  if (fd < 0) return {};
  struct stat info;
  const int result = ::fstat(fd, &info);
  return ifFileOrPipe(result, info, role, what);
}

std::vector<ProtectedFile> protectedPath(const std::string& path, const std::string& role) {
  struct stat info;
  const int result = ::stat(path.c_str(), &info);
  return ifFileOrPipe(result, info, role);
}

bool namesFileOf(const std::string& path, int fd) {
  struct stat open;
  struct stat named;
  return fd >= 0 && ::fstat(fd, &open) == 0 && S_ISREG(open.st_mode) &&
         ::stat(path.c_str(), &named) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

OutputFile::OutputFile(std::string name_, std::vector<ProtectedFile> protectedFiles_)
    : name(std::move(name_)), protectedFiles(std::move(protectedFiles_)) {}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  if (file.is_open()) file.close();
  if (temporary.empty()) return;
  const TemporaryFiles::Held held;
  ::unlink(temporary.c_str());
  TemporaryFiles::unlist(slot);
  slot = -1;
  temporary.clear();
}

bool OutputFile::open(std::string& reason) {
  const std::string shown = printableText(name, 200);
  const auto failed = [&](int error) {
    reason = "cannot write " + shown + ": " + std::strerror(error);
    return false;
  };
  struct stat info;
  const bool exists = ::stat(name.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) return failed(errno);
  struct stat link;
  if (!exists && ::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // Writing through would create a file wherever the link points, which
    // whoever made the link chose; replacing the link would break it.
    char pointed[512];
    const ssize_t length = ::readlink(name.c_str(), pointed, sizeof pointed - 1);
    reason =
        "cannot write " + shown + ": it is a symbolic link to " +
        (length > 0 ? printableQuoted(std::string(pointed, static_cast<std::size_t>(length)), 200)
                    : std::string("a file")) +
        ", which does not exist; name the file itself to create it";
    return false;
  }
  if (exists && S_ISDIR(info.st_mode)) {
    reason = "cannot write " + shown + ": it is a directory";
    return false;
  }
  if (exists) {
    for (const ProtectedFile& other : protectedFiles) {
      if (other.device == info.st_dev && other.inode == info.st_ino) {
        reason = shown + " is " + other.role;
        return false;
      }
    }
  }
  if (exists && !S_ISREG(info.st_mode)) {
    // A device or a pipe: nothing to replace, and no folder of its own.
    file.open(name, std::ios::out | std::ios::binary);
    return file ? true : failed(errno);
  }

  target = name;
  if (exists) {
    // Through a link, the file it names is replaced and the link stays.
    if (char* real = ::realpath(name.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const std::size_t slash = target.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : target.substr(0, slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  struct stat parent;
  if (exists && ::geteuid() != 0 && info.st_uid != ::geteuid() &&
      ::stat(folder.c_str(), &parent) == 0 && (parent.st_mode & S_ISVTX) != 0 &&
      parent.st_uid != ::geteuid()) {
    // The rename would fail at the end of the run, after all the work.
    reason = "cannot write " + shown + ": it belongs to another user, and in " +
             printableText(folder, 200) +
             " (a folder with the sticky bit) only a file's owner may replace it";
    return false;
  }
  const mode_t mode = exists ? static_cast<mode_t>(info.st_mode & 0777) : 0666;
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    const std::string candidate = folder + "/." + base.substr(0, kMaxBaseInTemporary) + "." +
                                  std::to_string(::getpid()) + "." + std::to_string(attempt) +
                                  ".tmp";
    int fd = -1;
    {
      // Made and listed in one step: a signal removes it from its first
      // moment on (TemporaryFiles.h).
      const TemporaryFiles::Held held;
      // O_EXCL: never a file someone else made; a new file's mode gets the umask.
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) {
        temporary = candidate;
        slot = TemporaryFiles::list(candidate);
      }
    }
    if (fd < 0) {
      if (errno == EEXIST) continue;
      const int error = errno;
      if (exists) {
        // Writing the file in place would empty it first, and a run that
        // then fails or is killed would leave it so.
        reason = "cannot write " + shown + ": cannot create a temporary file in " +
                 printableText(folder, 200) + " to replace it whole: " + std::strerror(error);
        return false;
      }
      return failed(error);
    }
    // The umask may have taken bits the old file had.
    if (exists) (void)::fchmod(fd, mode);
    ::close(fd);
    file.open(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file) {
      const int error = errno;
      discard();
      return failed(error);
    }
    return true;
  }
  return failed(EEXIST);
}

bool OutputFile::commit(std::string& reason) {
  file.flush();
  int error = file ? 0 : errno;
  if (error == 0) {
    file.close();
    if (!file) error = errno;
  }
  if (!file && error == 0) error = EIO;
  if (error == 0 && !temporary.empty()) {
    const TemporaryFiles::Held held;
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      error = errno;
    } else {
      TemporaryFiles::unlist(slot);
      slot = -1;
      temporary.clear();
    }
  }
  failure = error;
  if (error != 0) {
    discard();
    reason = "cannot write " + printableText(name, 200) + ": " + std::strerror(error);
    return false;
  }
  return true;
}

}  // namespace Replay
}  // namespace QRB
