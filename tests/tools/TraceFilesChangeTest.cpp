// Trace files that change between the check (and the scan of a group or of
// several files) and their replay: deleted, cut short, grown, or replaced by
// another file, a directory or a pipe. The replay reads what was checked or
// says that it changed; it never waits on a pipe nor reads fewer lines than
// were there without saying so.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qrbreplay/group/GroupReplay.h"
#include "qrbreplay/group/TraceScan.h"
#include "qrbreplay/io/TraceFiles.h"

namespace {

namespace fs = std::filesystem;
using QRB::QRBTraceReader;
using QRB::Replay::TraceFile;
using QRB::Replay::TraceFileReader;

constexpr char kChanged[] = "it changed while it was read";

class TraceFilesChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("qrb-trace-change-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }

  static std::vector<TraceFile> checked(const std::vector<std::string>& paths) {
    std::vector<TraceFile> files;
    std::vector<std::string> warnings;
    std::string reason;
    EXPECT_TRUE(QRB::Replay::checkTraceFiles(paths, files, warnings, reason)) << reason;
    return files;
  }

  fs::path dir;
};

// Runs `read` on a thread of its own; a read that waits on the pipe at
// `fifo` is let go (a writer comes and leaves) and fails the test.
void withoutWaiting(const std::string& fifo, const std::function<void()>& read) {
  std::future<void> done = std::async(std::launch::async, read);
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    done.wait();
    FAIL() << "the reader waited for a writer of the pipe put in the file's place";
  }
}

std::string lines(int from, int count) {
  std::string text;
  for (int i = from; i < from + count; ++i) text += "{\"n\":" + std::to_string(i) + "}\n";
  return text;
}

TEST_F(TraceFilesChangeTest, AFileChangedAfterItsCheckIsRefusedOrReadWhole) {
  struct Case {
    const char* name;
    // What happens to the second of two files after they were checked.
    std::function<void(const std::string& path)> change;
    // The lines read before the end or the failure, and the failure's end
    // ("" for none).
    int lines;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"deleted", [](const std::string& p) { fs::remove(p); }, 3,
       "No such file or directory"},
      {"cut short",
       [](const std::string& p) { fs::resize_file(p, fs::file_size(p) - 8); }, 5, kChanged},
      {"replaced by another file",
       [](const std::string& p) {
         std::ofstream(p + ".new") << lines(100, 3);
         fs::rename(p + ".new", p);
       },
       3, kChanged},
      {"replaced by a directory",
       [](const std::string& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       3, kChanged},
      {"replaced by a pipe",
       [](const std::string& p) {
         fs::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       },
       3, kChanged},
      {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << lines(6, 2); }, 8,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first = write("first.jsonl", lines(0, 3));
    const std::string second = write("second.jsonl", lines(3, 3));
    TraceFileReader reader(checked({first, second}), 1 << 20);
    c.change(second);
    int read = 0;
    QRBTraceReader::Status status = QRBTraceReader::kEnd;
    withoutWaiting(second, [&] {
      std::string line;
      while ((status = reader.next(line)) == QRBTraceReader::kLine) ++read;
    });
    EXPECT_EQ(read, c.lines);
    if (c.failure.empty()) {
      EXPECT_EQ(status, QRBTraceReader::kEnd) << reader.error();
    } else {
      EXPECT_EQ(status, QRBTraceReader::kError);
      EXPECT_NE(reader.error().find("second.jsonl"), std::string::npos) << reader.error();
      EXPECT_NE(reader.error().find(c.failure), std::string::npos) << reader.error();
    }
    fs::remove_all(second);
  }
}

// A reader suspended in a file (as a group of many hosts suspends each) opens
// it again: a pipe put there meanwhile is refused, not waited on.
TEST_F(TraceFilesChangeTest, ASuspendedFileReplacedByAPipeIsRefused) {
  const std::string path = write("host.jsonl", lines(0, 4));
  TraceFileReader reader(checked({path}), 1 << 20);
  std::string line;
  ASSERT_EQ(reader.next(line), QRBTraceReader::kLine);
  reader.suspend();
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  QRBTraceReader::Status status = QRBTraceReader::kLine;
  withoutWaiting(path, [&] { status = reader.next(line); });
  EXPECT_EQ(status, QRBTraceReader::kError);
  EXPECT_NE(reader.error().find(kChanged), std::string::npos) << reader.error();
}

// The group replay reads its files after it has scanned them all: a host
// whose file was cut short in between fails the run, rather than comparing
// a part of its lines as if they were all.
TEST_F(TraceFilesChangeTest, AGroupWhoseFileIsCutShortAfterTheScanFails) {
  const auto hostLines = [](const std::string& host) {
    const std::string line = "{\"type\":\"agent:audit_event\",\"time\":\"2026-12-25T12:00:00Z\","
                             "\"host\":\"" + host + "\",\"message\":{\"ns\":280,\"type\":1}}\n";
    return line + line + line;
  };
  const std::string a = write("a.jsonl", hostLines("aaaaaaaa-0000-4000-8000-00000000000a"));
  const std::string b = write("b.jsonl", hostLines("bbbbbbbb-0000-4000-8000-00000000000b"));
  const std::vector<TraceFile> files = checked({a, b});
  std::vector<QRB::Replay::FileScan> scans;
  std::string reason;
  ASSERT_TRUE(QRB::Replay::scanTraceFiles(files, 1 << 20, 2, scans, reason)) << reason;
  QRB::Replay::GroupPlan plan;
  ASSERT_TRUE(QRB::Replay::planGroup(files, scans, plan, reason)) << reason;
  fs::resize_file(b, fs::file_size(b) / 3);  // its first line alone
  QRB::Replay::GroupOptions options;
  options.jobs = 2;
  options.host.keepGoing = true;  // the lines' messages are refused; their reading is the point
  QRB::Replay::GroupReplay group(std::move(plan), options);
  group.setRefusalHandler([](std::size_t, const QRB::Replay::StreamRefusal&) { return true; });
  EXPECT_FALSE(group.run(reason));
  EXPECT_NE(reason.find("b.jsonl"), std::string::npos) << reason;
  EXPECT_NE(reason.find(kChanged), std::string::npos) << reason;
}

}  // namespace
