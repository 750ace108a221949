// The files qrbreplay writes (--timeline, generate -o): never over its own
// input by any name, and never half-written or emptied by a run that fails.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ToolTestSupport.h"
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
  EXPECT_EQ(folder.names(),
            (std::vector<std::string>{"hard.svg", "link.svg", "report.txt", "t.jsonl"}))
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

}  // namespace
