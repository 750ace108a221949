/*
 * Starts child programs through posix_spawn, with file actions redirecting their standard streams,
 * and collects exit code, signal and output. runProcess does it in one call: output goes to files
 * read back after the child ends, or standard error comes through a pseudo-terminal drained while
 * it runs. startProcess and finishProcess split that work, so a test can write input or send
 * signals in between; RunningProcess carries the pid, the pipe's write end and the file paths from
 * one to the other.
 */
#include "ProcessRunner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace QRBTest {
namespace {

// mkstemps replaces the six X's and creates the file, which reserves the name. It finds them by
// the suffix length, 4 for ".out". The descriptor is closed because the file is opened again by
// path.
std::string tempPath(const std::string& suffix) {
  std::string pattern = testing::TempDir() + "qrbtest-XXXXXX" + suffix;
  const int fd = ::mkstemps(&pattern[0], static_cast<int>(suffix.size()));
  EXPECT_GE(fd, 0) << pattern;
  if (fd >= 0) ::close(fd);
  return pattern;
}

// Files made by writeTempFile, removed when the test program ends so that
// repeated runs do not fill the temporary directory.
class TempFiles {
 public:
  ~TempFiles() {
    for (const std::string& path : paths) ::unlink(path.c_str());
  }
  void keep(const std::string& path) { paths.push_back(path); }

 private:
  std::vector<std::string> paths;
};

// Built at first use and destroyed at normal program exit, which is when the files go; a crash
// leaves them behind.
TempFiles& tempFiles() {
  static TempFiles files;
  return files;
}

// A file that cannot be opened gives the same empty text as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Reads the master side until the child's side is closed for good.
std::string drain(int master) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return text;  // EIO: every slave descriptor is closed
    }
  }
}

// A new pseudo-terminal's master side, with the path of its slave side, or
// -1 and the reason.
int openTerminal(std::string& slavePath, std::string& reason) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    reason = std::string("posix_openpt: ") + std::strerror(errno);
    return -1;
  }
  const char* name = nullptr;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || (name = ::ptsname(master)) == nullptr) {
    // The text is made before close, which may change errno.
    reason = std::string("grantpt/unlockpt/ptsname: ") + std::strerror(errno);
    ::close(master);
    return -1;
  }
  slavePath = name;
  return master;
}

// Starts `args` with `actions`, which it destroys; the pid, or -1 after a
// failure of the test.
pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t& actions) {
  // The pointers refer to the strings in args, and a null pointer ends the list. args[0] must be a
  // path, since posix_spawn does not search PATH.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno.
  if (spawned == 0) return pid;
  ADD_FAILURE() << "cannot start " << args[0] << ": error " << spawned;
  return -1;
}

}  // namespace

bool pseudoTerminalAvailable(std::string* reason) {
  std::string slavePath;
  std::string why;
  const int master = openTerminal(slavePath, why);
  if (master >= 0) {
    // Having a master does not prove that the slave's path can be opened, so both are tried.
    const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    if (slave >= 0) {
      ::close(slave);
      ::close(master);
      return true;
    }
    why = "cannot open " + slavePath + ": " + std::strerror(errno);
    ::close(master);
  }
  if (reason != nullptr) *reason = why;
  return false;
}

std::string writeTempFile(const std::string& content, const std::string& suffix) {
  const std::string path = tempPath(suffix);
  tempFiles().keep(path);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  return path;
}

ProcessResult runProcess(const std::vector<std::string>& args, const ProcessOptions& options) {
  ProcessResult result;
  // A path given by the caller, such as /dev/full, is neither read back nor removed below.
  const std::string outPath = options.stdoutPath.empty() ? tempPath(".out") : options.stdoutPath;
  const std::string errPath = tempPath(".err");

  int master = -1;
  std::string terminalPath;
  if (options.stderrTo == StderrTo::kTerminal) {
    std::string reason;
    master = openTerminal(terminalPath, reason);
    if (master < 0) {
      ADD_FAILURE() << "no pseudo-terminal (" << reason << "); see pseudoTerminalAvailable";
      return result;
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, options.stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (master >= 0) {
    posix_spawn_file_actions_addopen(&actions, 2, terminalPath.c_str(), O_RDWR | O_NOCTTY, 0);
    // The master was opened without close-on-exec, so the child would otherwise keep a copy of it.
    posix_spawn_file_actions_addclose(&actions, master);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }

  const pid_t pid = spawn(args, actions);
  if (pid < 0) {
    if (master >= 0) ::close(master);
    return result;
  }

  // Draining comes before waitpid: a terminal buffers little, and a child that fills it blocks
  // until someone reads, so waiting first could hang both.
  if (master >= 0) {
    result.err = drain(master);
    ::close(master);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (options.stdoutPath.empty()) result.out = readFile(outPath);
  if (master < 0) result.err = readFile(errPath);
  ::unlink(errPath.c_str());
  if (options.stdoutPath.empty()) ::unlink(outPath.c_str());
  return result;
}

RunningProcess startProcess(const std::vector<std::string>& args) {
  RunningProcess process;
  int ends[2];
  // Close-on-exec keeps the write end out of the child; holding it, the child would never see its
  // own input end. The copy that dup2 puts on descriptor 0 stays open across exec.
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return process;
  }
  process.outPath = tempPath(".out");
  process.errPath = tempPath(".err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, process.outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, process.errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = spawn(args, actions);
  ::close(ends[0]);
  if (pid < 0) {
    ::close(ends[1]);
    return process;
  }
  process.pid = pid;
  process.input = ends[1];
  return process;
}

ProcessResult finishProcess(RunningProcess& process) {
  ProcessResult result;
  // Closed before the wait, since a program that reads to the end of its input would otherwise not
  // exit.
  if (process.input >= 0) ::close(process.input);
  process.input = -1;
  if (process.pid < 0) return result;
  int status = 0;
  while (::waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // With pid and input both at -1, a second call returns a default result instead of waiting for a
  // process already reaped.
  process.pid = -1;
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = readFile(process.outPath);
  result.err = readFile(process.errPath);
  ::unlink(process.outPath.c_str());
  ::unlink(process.errPath.c_str());
  return result;
}

}  // namespace QRBTest
