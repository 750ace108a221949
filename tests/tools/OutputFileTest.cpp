// The files qrbreplay writes (--timeline, generate -o): never over its own
// input by any name, and never half-written or emptied by a run that fails.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ToolTestSupport.h"
#include "qrbreplay/cli/ReplayTool.h"
#include "qrbreplay/io/OutputFile.h"

namespace {

using namespace QRBTest;
using testing::HasSubstr;

// A fresh folder, removed with everything in it at the end of the test.
class Folder {
 public:
  Folder() {
    std::string pattern = testing::TempDir() + "qrbreplay-out-XXXXXX";
    path = ::mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
    EXPECT_FALSE(path.empty());
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  std::string path;
};

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The trace reached by another name, or the output file another stream
// already writes to: refused before anything is written, and the file is as
// it was.
TEST(OutputFile, NoOutputReplacesTheTraceOrAStandardStreamByAnyName) {
  Folder folder;
  const std::string trace = folder / "t.jsonl";
  const std::string original = readFile(example("migration"));
  writeFile(trace, original);
  ASSERT_EQ(::symlink(trace.c_str(), (folder / "link.svg").c_str()), 0);
  ASSERT_EQ(::link(trace.c_str(), (folder / "hard.svg").c_str()), 0);
  ASSERT_EQ(::link(trace.c_str(), (folder / "hard.html").c_str()), 0);
  ASSERT_EQ(::symlink(trace.c_str(), (folder / "trace-link.jsonl").c_str()), 0);
  const std::string report = folder / "report.txt";

  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string stdinPath;
    std::string stdoutPath;
    std::string reason;
  } cases[] = {
      {"the trace on standard input", {"--timeline", trace}, trace, "", "is the standard input"},
      {"/dev/stdin", {"--timeline", "/dev/stdin"}, trace, "", "is the standard input"},
      {"/proc/self/fd/0", {"--timeline", "/proc/self/fd/0"}, trace, "", "is the standard input"},
      {"the trace file", {"--timeline", trace, trace}, "/dev/null", "", "is the trace itself"},
      {"a symbolic link to it",
       {"--timeline", folder / "link.svg", trace},
       "/dev/null",
       "",
       "is the trace itself"},
      {"a hard link to it",
       {"--timeline", folder / "hard.svg", trace},
       "/dev/null",
       "",
       "is the trace itself"},
      {"a hard link to it, as a page",
       {"--timeline", folder / "hard.html", trace},
       "/dev/null",
       "",
       "is the trace itself"},
      // The trace is the file a link names, not the link.
      {"the file a trace given by a link names",
       {"--timeline", trace, folder / "trace-link.jsonl"},
       "/dev/null",
       "",
       "is the trace itself"},
      {"the file standard output writes",
       {"--timeline", report, trace},
       "/dev/null",
       report,
       "is the standard output"},
      {"generate over standard input",
       {"generate", "-o", trace},
       trace,
       "",
       "is the standard input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options;
    options.stdinPath = c.stdinPath;
    options.stdoutPath = c.stdoutPath;
    const ProcessResult r = tool(c.args, options);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.rfind("qrbreplay: ", 0), 0u) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.reason));
    EXPECT_EQ(readFile(trace), original);
    if (!c.stdoutPath.empty()) {
      EXPECT_EQ(readFile(report), "") << "emptied by the redirection, as a shell does; no picture";
    }
  }
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"hard.html", "hard.svg", "link.svg",
                                                      "report.txt", "t.jsonl", "trace-link.jsonl"}))
      << "no temporary file left behind";
}

// The trace coming through a pipe (standard input, or a named pipe): an
// output that names that pipe by any name is refused like a file, since the
// tool writing into the pipe it reads would wait for the pipe's end for ever.
TEST(OutputFile, NoOutputIsThePipeTheTraceComesThrough) {
  Folder folder;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string fifo = folder / "trace.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int fifoReader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifoReader, 0);
  const std::string readEnd = "/proc/self/fd/" + std::to_string(ends[0]);

  const struct {
    const char* name;
    std::string output;
    std::vector<QRB::Replay::ProtectedFile> inputs;
    std::string reason;
  } cases[] = {
      {"standard input by its descriptor", readEnd,
       QRB::Replay::protectedFd(ends[0], "the standard input"), "is the standard input"},
      {"standard input through its write end", "/proc/self/fd/" + std::to_string(ends[1]),
       QRB::Replay::protectedFd(ends[0], "the standard input"), "is the standard input"},
      {"a named pipe as the trace", fifo, QRB::Replay::protectedPath(fifo, "the trace itself"),
       "is the trace itself"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QRB::Replay::OutputFile output(c.output, c.inputs);
    std::string reason;
    EXPECT_FALSE(output.open(reason));
    EXPECT_THAT(reason, HasSubstr(c.reason));
  }
  ::close(fifoReader);
  ::close(ends[0]);
  ::close(ends[1]);
}

// A run that fails leaves the old file whole; one that succeeds replaces it
// at once, keeping its mode, and through a link replaces the file it names.
TEST(OutputFile, AFailedRunKeepsTheOldFileAndASuccessReplacesIt) {
  Folder folder;
  const std::string svg = folder / "picture.svg";
  const std::string trace = folder / "trace.jsonl";
  writeFile(svg, "old picture");
  ASSERT_EQ(::chmod(svg.c_str(), 0640), 0);
  ASSERT_EQ(::symlink(svg.c_str(), (folder / "link.svg").c_str()), 0);
  writeFile(trace, "old trace");

  ProcessOptions full;
  full.stdoutPath = "/dev/full";
  const ProcessResult failed = tool({"--timeline", svg, example("migration")}, full);
  EXPECT_EQ(failed.exitCode, 2);
  EXPECT_EQ(readFile(svg), "old picture");
  const ProcessResult generated = tool({"generate", "--events", "20", "-o", trace});
  ASSERT_EQ(generated.exitCode, 0) << generated.err;
  EXPECT_EQ(readFile(trace), tool({"generate", "--events", "20"}).out);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"link.svg", "picture.svg", "trace.jsonl"}));

  const ProcessResult drawn =
      tool({"--quiet", "--timeline", folder / "link.svg", example("migration")});
  ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
  EXPECT_THAT(readFile(svg), testing::StartsWith("<?xml"));
  struct stat info;
  ASSERT_EQ(::lstat((folder / "link.svg").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
  ASSERT_EQ(::stat(svg.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"link.svg", "picture.svg", "trace.jsonl"}));
}

// Standard input is a pipe: an output named by the pipe's descriptor is
// refused like the file a redirection gives (the tool in-process, so that
// the pipe is the test's own).
TEST(OutputFile, AnOutputIsNeverThePipeStandardInputIs) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
  const std::string readEnd = "/proc/self/fd/" + std::to_string(ends[0]);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"qrbreplay", "--quiet", "--timeline", readEnd},
        {"qrbreplay", "generate", "--events", "20", "-o", readEnd}}) {
    SCOPED_TRACE(args[1]);
    std::istringstream in(readFile(example("migration")));
    std::ostringstream out;
    std::ostringstream err;
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    const int status = QRB::Replay::runReplayTool(static_cast<int>(argv.size()), argv.data(),
                                                  {in, out, err, false, false, ends[0], -1});
    EXPECT_EQ(status, 2);
    EXPECT_THAT(err.str(), HasSubstr(readEnd + " is the standard input"));
    char byte;
    EXPECT_EQ(::read(ends[0], &byte, 1), -1) << "nothing was written into the pipe";
    EXPECT_EQ(errno, EAGAIN);
  }
  ::close(ends[0]);
  ::close(ends[1]);
}

// A folder where no temporary file can be made, holding a file that may be
// written: the file is refused before the replay starts and kept as it was,
// since writing it in place would empty it first. The user must be one that
// permissions apply to: as root, the run is made as nobody (setpriv).
TEST(OutputFile, AFileWhoseFolderRefusesATemporaryFileIsRefusedAndKept) {
  std::vector<std::string> asUser;
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "root passes permission checks, and setpriv (util-linux), which would "
                      "run the tool as another user, is not installed";
    }
    asUser = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  Folder folder;
  ASSERT_EQ(::chmod(folder.path.c_str(), 0755), 0);
  const std::string trace = folder / "trace.jsonl";
  writeFile(trace, readFile(example("migration")));
  ASSERT_EQ(::chmod(trace.c_str(), 0644), 0);
  const std::string locked = folder / "locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
  const std::string svg = locked + "/t.svg";
  writeFile(svg, "old");
  ASSERT_EQ(::chmod(svg.c_str(), 0666), 0);
  // Not writable by whoever runs the tool: by nobody, or by its owner.
  ASSERT_EQ(::chmod(locked.c_str(), ::geteuid() == 0 ? 0755 : 0555), 0);

  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"--timeline", {"--quiet", "--timeline", svg, trace}},
      {"generate -o", {"generate", "--events", "20", "-o", svg}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = asUser;
    args.push_back(kTool);
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = runProcess(args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.out, "") << "refused before the replay started";
    EXPECT_EQ(r.err, std::string("qrbreplay: ") +
                         (c.args[0] == "generate" ? "--output: " : "--timeline: ") +
                         "cannot write " + svg + ": cannot create a temporary file in " + locked +
                         " to replace it whole: Permission denied\n");
    EXPECT_EQ(readFile(svg), "old");
  }
  ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(locked)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"t.svg"});

  // A folder anyone may write, with the sticky bit (as /tmp), and a file of
  // another user in it that anyone may write: the file cannot be replaced,
  // which the rename would find only after the replay.
  if (asUser.empty()) return;  // this user cannot make another's file
  const std::string sticky = folder / "sticky";
  ASSERT_EQ(::mkdir(sticky.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const std::string theirs = sticky + "/t.svg";
  writeFile(theirs, "old");
  ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
  std::vector<std::string> args = asUser;
  args.insert(args.end(), {kTool, "--quiet", "--timeline", theirs, trace});
  const ProcessResult r = runProcess(args);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "") << "refused before the replay started";
  EXPECT_EQ(r.err, "qrbreplay: --timeline: cannot write " + theirs +
                       ": it belongs to another user, and in " + sticky +
                       " (a folder with the sticky bit) only a file's owner may replace it\n");
  EXPECT_EQ(readFile(theirs), "old");
}

// A link whose target does not exist is refused: the tool neither creates a
// file where someone else's link points nor replaces the link.
TEST(OutputFile, ALinkToAFileThatDoesNotExistIsRefused) {
  Folder folder;
  const std::string link = folder / "t.svg";
  ASSERT_EQ(::symlink("missing/target.svg", link.c_str()), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--quiet", "--timeline", link, example("migration")},
        {"generate", "-o", link}}) {
    SCOPED_TRACE(args[0]);
    const ProcessResult r = tool(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("cannot write " + link +
                                 ": it is a symbolic link to \"missing/target.svg\", which does "
                                 "not exist; name the file itself to create it\n"));
    struct stat info;
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
  }
  EXPECT_EQ(folder.names(), std::vector<std::string>{"t.svg"});
}

// The temporary file of a run that a signal ends: SIGINT, SIGTERM and SIGHUP
// remove it, and the process still ends by the signal; SIGKILL leaves it,
// named as the help says. A replay reads a pipe the test holds open, so it
// is surely midway when the signal comes; generate is busy writing.
TEST(OutputFile, ASignalRemovesTheTemporaryFileAndSigkillLeavesItNamed) {
  const struct {
    bool generate;
    int signal;
    int times;  // sent at once, as timeout(1) sends to the process and its group
    bool left;
    int tries;
    const char* name = "t.svg";  // of the replay's output
  } cases[] = {{false, SIGINT, 1, false, 1},
               {false, SIGTERM, 1, false, 1, "t.html"},
               {false, SIGTERM, 1, false, 1},
               {false, SIGHUP, 1, false, 1},
               {false, SIGKILL, 1, true, 1},
               {true, SIGINT, 1, false, 1},
               {true, SIGKILL, 1, true, 1},
               // A second signal before the handler ran once ended a busy
               // process without it, now and then: many tries.
               {true, SIGINT, 2, false, 20},
               {true, SIGTERM, 2, false, 20}};
  for (const auto& c : cases) {
    for (int attempt = 0; attempt < c.tries; ++attempt) {
      SCOPED_TRACE(std::string(c.generate ? "generate, " : "replay, ") + "signal " +
                   std::to_string(c.signal) + " x" + std::to_string(c.times) + ", try " +
                   std::to_string(attempt));
      Folder folder;
      const std::string output = folder / (c.generate ? "t.jsonl" : c.name);
      writeFile(output, "old");
      RunningProcess run =
          c.generate ? startProcess({kTool, "generate", "--events", "100000000", "-o", output})
                     : startProcess({kTool, "--quiet", "--timeline", output});
      ASSERT_GT(run.pid, 0);
      const std::string lines = readFile(example("migration"));
      ASSERT_EQ(::write(run.input, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
      // The temporary file is made before the first line is read or written.
      std::vector<std::string> names;
      for (int wait = 0; wait < 2000 && (names = folder.names()).size() < 2; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_EQ(names.size(), 2u) << "the run made no temporary file";
      EXPECT_TRUE(
          std::regex_match(names[0], std::regex(c.generate ? "\\.t\\.jsonl\\.[0-9]+\\.0\\.tmp"
                                                           : "\\." + std::string(c.name) +
                                                                 "\\.[0-9]+\\.0\\.tmp")))
          << names[0];
      if (c.generate) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (int time = 0; time < c.times; ++time) ASSERT_EQ(::kill(run.pid, c.signal), 0);
      const ProcessResult r = finishProcess(run);
      EXPECT_EQ(r.signal, c.signal) << "ended by the signal itself; exit code " << r.exitCode;
      EXPECT_EQ(readFile(output), "old");
      ASSERT_EQ(folder.names().size(), c.left ? 2u : 1u);
    }
  }
}

// "generate -o /dev/stdout > file": the file standard output writes, where it
// writes; "-o FILE" naming the same file by its own name too.
TEST(OutputFile, GenerateToStandardOutputByNameWritesWhereItWrites) {
  Folder folder;
  const std::string trace = folder / "trace.jsonl";
  const std::string expected = tool({"generate", "--events", "20"}).out;
  ASSERT_FALSE(expected.empty());
  const struct {
    const char* name;
    std::string command;
    std::string before;
    std::string after;
  } cases[] = {
      {"> file", "exec \"$0\" generate --events 20 -o /dev/stdout > \"$1\"", "old", expected},
      {">> file", "exec \"$0\" generate --events 20 -o /dev/stdout >> \"$1\"", "old\n",
       "old\n" + expected},
      {"its own name", "exec \"$0\" generate --events 20 -o \"$1\" >> \"$1\"", "old\n",
       "old\n" + expected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(trace, c.before);
    const ProcessResult r = runProcess({"/bin/sh", "-c", c.command, kTool, trace});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(trace), c.after);
  }
  EXPECT_EQ(folder.names(), std::vector<std::string>{"trace.jsonl"});
}

}  // namespace
