// The trace recorder on files that fail: a full device, a file that cannot
// grow past a limit (RLIMIT_FSIZE, as a disk that fills), a pipe whose reader
// is gone, a rotation that cannot rename, and files that another program
// removes, moves, replaces or cuts short while the recorder writes. Lines are
// lost and counted, a run of failures is logged once, the file keeps whole
// lines, and nothing is thrown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QRBCommon/QRBLog.h"
#include "QRBLibCore/QRBEventDispatchers.h"
#include "QRBTrace/QRBTraceRecorder.h"
#include "RecorderFixture.h"

namespace {

using QRB::QRBTraceRecorder;
using QRB::QRBTraceRecorderOptions;
using QRBTest::numberedStatusEvent;
using QRBTest::numbersIn;
using QRBTest::optionsFor;
using QRBTest::range;
using QRBTest::ScratchDirectory;

// A recorder on `path` with a dispatcher attached.
struct Recording {
  explicit Recording(const QRBTraceRecorderOptions& options)
      : recorder(options), subscription(recorder.attach(dispatcher)) {}
  void record(int first, int last) {
    for (int n = first; n <= last; ++n) {
      EXPECT_NO_THROW(dispatcher.handleEvent(numberedStatusEvent(n)));
    }
  }

  QRB::QRBEventDispatcher dispatcher;
  QRBTraceRecorder recorder;
  QRB::QRBSubscription subscription;
};

TEST(TraceRecorderFailure, AFullDeviceLosesEveryLineLogsOnceAndNeverThrows) {
  QRB::LogCapture log;
  ScratchDirectory dir;
  QRBTraceRecorderOptions options = optionsFor("/dev/full");
  options.ringLines = 10;
  Recording r(options);
  r.record(100, 102);
  EXPECT_EQ(r.recorder.flush(), -1);
  r.record(103, 104);
  EXPECT_EQ(r.recorder.flush(), -1);
  EXPECT_EQ(r.recorder.stats().lost, 5u);
  EXPECT_EQ(r.recorder.stats().recorded, 5u);
  EXPECT_EQ(log.texts(),
            std::vector<std::string>{
                "Trace recorder cannot write /dev/full: No space left on device; lines "
                "are lost until a write succeeds"});
  // The ring has what the file did not get.
  ASSERT_EQ(r.recorder.dump(dir.file("last.jsonl")), 0);
  EXPECT_EQ(numbersIn(dir.file("last.jsonl")), (std::vector<int>{100, 101, 102, 103, 104}));
}

// Once 64 KiB of lines wait, they are written inside the delivery whose line
// does not fit any more: the failure is counted there, logged once, and the
// delivery goes on.
TEST(TraceRecorderFailure, AWriteThatFailsInsideADeliveryIsCountedThere) {
  QRB::LogCapture log;
  Recording r(optionsFor("/dev/full"));
  int n = 100;
  for (; r.recorder.stats().lost == 0 && n < 1000; ++n) r.record(n, n);
  const QRB::QRBTraceRecorderStats stats = r.recorder.stats();
  EXPECT_EQ(stats.lost, stats.recorded - 1) << "every line but the one that did not fit";
  EXPECT_GT(stats.lost, 100u);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].function, "QRB::QRBTraceRecorder::record");
}

// Sets the limit on the size of files this process writes while it lives;
// SIGXFSZ is ignored meanwhile, so a write past it fails with EFBIG.
class FileSizeLimit {
 public:
  FileSizeLimit() {
    getrlimit(RLIMIT_FSIZE, &saved);
    previousHandler = signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previousHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  void set(rlim_t bytes) {
    rlimit limit = saved;
    limit.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  void lift() { ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0); }

 private:
  rlimit saved{};
  sighandler_t previousHandler = SIG_DFL;
};

// The limit falls in the middle of a line: the piece written is cut off again,
// the lines after it are lost, and once the limit is lifted writing goes on.
TEST(TraceRecorderFailure, AFileThatStopsGrowingKeepsWholeLinesAndRecovers) {
  QRB::LogCapture log;
  ScratchDirectory dir;
  const std::string path = dir.file("agent.jsonl");
  FileSizeLimit limit;
  Recording r(optionsFor(path));
  r.record(100, 101);
  ASSERT_EQ(r.recorder.flush(), 0);
  const std::size_t line = QRBTest::contentOf(path).size() / 2;

  limit.set(3 * line + line / 2);  // room for one line and a half
  r.record(102, 104);
  EXPECT_EQ(r.recorder.flush(), -1);
  EXPECT_EQ(numbersIn(path), (std::vector<int>{100, 101, 102}));
  EXPECT_EQ(QRBTest::contentOf(path).size(), 3 * line);
  r.record(105, 105);
  EXPECT_EQ(r.recorder.flush(), -1);
  EXPECT_EQ(QRBTest::contentOf(path).size(), 3 * line);

  limit.lift();
  r.record(106, 107);
  EXPECT_EQ(r.recorder.flush(), 0);
  EXPECT_EQ(numbersIn(path), (std::vector<int>{100, 101, 102, 106, 107}));
  EXPECT_EQ(r.recorder.stats().lost, 3u);
  EXPECT_EQ(r.recorder.stats().recorded, 8u);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "Trace recorder cannot write " + path +
                                 ": File too large; lines are lost until a write succeeds",
                             "Trace recorder writes " + path + " again; 3 lines were lost"}));
  for (const QRB::LogEntry& entry : log.entries()) {
    EXPECT_EQ(entry.function, "QRB::QRBTraceRecorder::flush");
  }
}

// Without the guard, the write would end the test process with SIGPIPE.
TEST(TraceRecorderFailure, APipeWhoseReaderIsGoneFailsWithoutASignal) {
  QRB::LogCapture log;
  ScratchDirectory dir;
  const std::string path = dir.file("pipe");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Recording r(optionsFor(path));
  ::close(reader);
  r.record(100, 101);
  EXPECT_EQ(r.recorder.flush(), -1);
  EXPECT_EQ(r.recorder.stats().lost, 2u);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "a SIGPIPE was left pending";
  ASSERT_EQ(log.texts().size(), 1u);
  EXPECT_EQ(log.texts()[0], "Trace recorder cannot write " + path +
                                ": Broken pipe; lines are lost until a write succeeds");
}

// path.1 is a directory, so the current file cannot take its name: nothing is
// lost, the file grows, and the rotation is tried again (and logged) only
// after another maxFileBytes. Each line is flushed, so that each attempt is
// a write of its own (a write logs a failed rotation once).
TEST(TraceRecorderFailure, ARotationThatCannotRenameKeepsWritingTheCurrentFile) {
  QRB::LogCapture log;
  ScratchDirectory dir;
  const std::string path = dir.file("agent.jsonl");
  QRBTest::writeFile(path, "");
  {
    Recording probe(optionsFor(path));
    probe.record(100, 100);
  }
  const std::size_t line = QRBTest::contentOf(path).size();
  QRBTest::writeFile(path, "");
  ASSERT_EQ(::mkdir((path + ".1").c_str(), 0700), 0);
  QRBTest::writeFile(path + ".1/keep", "x");

  QRBTraceRecorderOptions options = optionsFor(path);
  options.maxFileBytes = 2 * line;
  options.keepFiles = 1;
  Recording r(options);
  for (int n = 100; n <= 106; ++n) {
    r.record(n, n);
    EXPECT_EQ(r.recorder.flush(), 0);
  }
  EXPECT_EQ(r.recorder.stats().lost, 0u);
  EXPECT_EQ(numbersIn(path), (std::vector<int>{100, 101, 102, 103, 104, 105, 106}));
  const std::string failed =
      "Trace recorder cannot rotate " + path + ": Is a directory; the file grows on";
  EXPECT_EQ(log.texts(), (std::vector<std::string>{failed, failed, failed}));
}

// Another program at the path between two flushes: the lines that follow
// reach the file the path names then, never one that was removed or moved
// away, and never a file a link put there points to.
TEST(TraceRecorderFailure, AFileRemovedMovedOrReplacedIsFollowedByItsName) {
  const struct {
    const char* name;
    std::function<void(const std::string& path)> meddle;
    // What the path holds at the end: the other file's line first, and the
    // numbers of the recorded lines.
    bool other;
    std::vector<int> inPath;
    std::uint64_t lost;
  } cases[] = {
      {"removed", [](const std::string& path) { ::unlink(path.c_str()); }, false, range(102, 103),
       0},
      {"moved away",
       [](const std::string& path) { ::rename(path.c_str(), (path + ".old").c_str()); }, false,
       range(102, 103), 0},
      {"replaced by another file",
       [](const std::string& path) {
         ::unlink(path.c_str());
         QRBTest::writeFile(path, "# another file\n");
       },
       true, range(102, 103), 0},
      {"replaced by a link to another file",
       [](const std::string& path) {
         ::unlink(path.c_str());
         QRBTest::writeFile(path + ".victim", "# another file\n");
         ASSERT_EQ(::symlink((path + ".victim").c_str(), path.c_str()), 0);
       },
       true,
       {},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QRB::LogCapture log;
    ScratchDirectory dir;
    const std::string path = dir.file("agent.jsonl");
    QRBTraceRecorderOptions options = optionsFor(path);
    options.maxFileBytes = 1 << 20;
    Recording r(options);
    r.record(100, 101);
    ASSERT_EQ(r.recorder.flush(), 0);
    c.meddle(path);
    r.record(102, 103);
    r.recorder.flush();
    std::vector<std::string> lines = QRBTest::linesOf(path);
    const bool other = !lines.empty() && lines.front() == "# another file";
    EXPECT_EQ(other, c.other);
    std::vector<int> numbers;
    for (std::size_t i = other ? 1 : 0; i < lines.size(); ++i) {
      numbers.push_back(QRBTest::numberOfLine(lines[i]));
    }
    EXPECT_EQ(numbers, c.inPath);
    EXPECT_EQ(r.recorder.stats().lost, c.lost);
    if (::access((path + ".old").c_str(), F_OK) == 0) {
      EXPECT_EQ(numbersIn(path + ".old"), range(100, 101));
    }
    if (::access((path + ".victim").c_str(), F_OK) == 0) {
      EXPECT_EQ(QRBTest::contentOf(path + ".victim"), "# another file\n");
      EXPECT_EQ(log.texts(), std::vector<std::string>{
                                 "Trace recorder cannot open " + path +
                                 ": Too many levels of symbolic links; lines are lost until a "
                                 "write succeeds"});
    } else {
      EXPECT_TRUE(log.texts().empty());
    }
  }
}

// Another program empties the file (say, to free a full disk), through its
// own name or through a link: rotation goes by the size the file has, and a
// write that stops short cuts its piece of a line from the file's real end,
// leaving whole lines (not a broken one, nor a run of zero bytes).
TEST(TraceRecorderFailure, AFileCutShortByAnotherProgramKeepsWholeLines) {
  for (const bool throughLink : {false, true}) {
    SCOPED_TRACE(throughLink ? "through a link" : "a plain file");
    QRB::LogCapture log;
    ScratchDirectory dir;
    const std::string path = dir.file("agent.jsonl");
    std::string named = path;
    if (throughLink) {
      named = dir.file("link.jsonl");
      QRBTest::writeFile(path, "");
      ASSERT_EQ(::symlink(path.c_str(), named.c_str()), 0);
    }
    FileSizeLimit limit;
    QRBTraceRecorderOptions options = optionsFor(named);
    Recording probe(optionsFor(""));
    probe.record(100, 100);
    ASSERT_EQ(probe.recorder.dump(dir.file("probe.jsonl")), 0);
    const std::size_t line = QRBTest::contentOf(dir.file("probe.jsonl")).size();
    options.maxFileBytes = 3 * line;
    options.keepFiles = 1;
    Recording r(options);
    r.record(100, 101);
    ASSERT_EQ(r.recorder.flush(), 0);

    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    r.record(102, 104);
    ASSERT_EQ(r.recorder.flush(), 0);
    EXPECT_EQ(numbersIn(path), range(102, 104)) << "three lines fit in a file of three";
    EXPECT_NE(::access((named + ".1").c_str(), F_OK), 0) << "rotated too early";

    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    limit.set(line + line / 2);
    r.record(105, 106);
    EXPECT_EQ(r.recorder.flush(), -1);
    limit.lift();
    EXPECT_EQ(QRBTest::contentOf(path).size(), line);
    EXPECT_EQ(numbersIn(path), range(105, 105));
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Trace recorder cannot write " + named +
                                                    ": File too large; lines are lost until a "
                                                    "write succeeds"});
  }
}

// Another program cuts the live file in the middle of a line (truncate -s
// 100): the next line starts on a line of its own, so only the cut line is
// broken and a replay reads on; cut between two lines, nothing is added.
TEST(TraceRecorderFailure, AFileCutInsideALineGetsALineEndBeforeTheNextLine) {
  const struct {
    const char* name;
    bool throughLink;
    bool atLineEnd;  // cut after the first line, else 100 bytes into it
  } cases[] = {
      {"a plain file cut inside a line", false, false},
      {"a file through a link cut inside a line", true, false},
      {"a plain file cut between lines", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    const std::string path = dir.file("agent.jsonl");
    std::string named = path;
    if (c.throughLink) {
      named = dir.file("link.jsonl");
      QRBTest::writeFile(path, "");
      ASSERT_EQ(::symlink(path.c_str(), named.c_str()), 0);
    }
    Recording r(optionsFor(named));
    r.record(100, 101);
    ASSERT_EQ(r.recorder.flush(), 0);
    const std::vector<std::string> before = QRBTest::linesOf(path);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_GT(before[0].size(), 100u);
    const std::size_t cut = c.atLineEnd ? before[0].size() + 1 : 100;
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
    r.record(102, 103);
    ASSERT_EQ(r.recorder.flush(), 0);
    const std::vector<std::string> lines = QRBTest::linesOf(path);
    ASSERT_EQ(lines.size(), 3u) << QRBTest::contentOf(path);
    EXPECT_EQ(lines[0], before[0].substr(0, cut - (c.atLineEnd ? 1 : 0)));
    EXPECT_EQ(QRBTest::numberOfLine(lines[1]), 102);
    EXPECT_EQ(QRBTest::numberOfLine(lines[2]), 103);
    EXPECT_EQ(r.recorder.stats().lost, 0u);
  }
}

}  // namespace
