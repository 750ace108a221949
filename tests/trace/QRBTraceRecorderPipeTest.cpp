// The trace recorder and its dump on a named pipe: one that nobody reads is
// refused at once instead of blocking the caller (a delivery, perhaps) until
// a reader comes, and one whose reader does not keep up costs lines, whole
// ones, after a bounded wait. A call that would block is released by the
// test (it opens the pipe, or empties it) and reported, so that the suite
// fails instead of hanging.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <atomic>
#include <thread>
#include <string>
#include <system_error>
#include <vector>

#include "QRBCommon/QRBLog.h"
#include "QRBLibCore/QRBEventDispatchers.h"
#include "QRBTrace/QRBTraceLine.h"
#include "QRBTrace/QRBTraceRecorder.h"
#include "RecorderFixture.h"

namespace {

using QRB::QRBTraceRecorder;
using QRBTest::numberedStatusEvent;
using QRBTest::optionsFor;
using QRBTest::ScratchDirectory;

// Runs `call` on a thread; when it has not returned after `limit`, fails,
// and runs `release` (which lets it go on) until it returns.
template <class Call>
auto returnsWithin(std::chrono::seconds limit, Call call, const std::function<void()>& release) {
  auto running = std::async(std::launch::async, call);
  if (running.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "blocked for more than " << limit.count() << " s";
    do {
      release();
    } while (running.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
  }
  return running.get();
}

std::string fifoIn(const ScratchDirectory& dir) {
  const std::string path = dir.file("pipe");
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  return path;
}

// Whatever a pipe holds now, read without blocking.
std::string drain(int reader) {
  std::string content;
  char buffer[4096];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) content.append(buffer, n);
  return content;
}

// Every line of `content` is a whole record line, and it ends with one.
void expectWholeLines(const std::string& content) {
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.back(), '\n');
  std::size_t at = 0;
  for (std::size_t end; (end = content.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = content.substr(at, end - at);
    EXPECT_EQ(QRB::parseTraceLine(line).kind, QRB::QRBTraceLine::kRecord) << line;
  }
}

// A named pipe with a reader that reads only when the test says, and a
// recorder with a dispatcher: on the pipe, or with its ring only.
struct PipeRecording {
  explicit PipeRecording(bool onThePipe, std::size_t ringLines = 10000)
      : path(fifoIn(dir)),
        reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK)),
        recorder(options(onThePipe ? path : "", ringLines)),
        subscription(recorder.attach(dispatcher)) {
    EXPECT_GE(reader, 0);
  }
  ~PipeRecording() { ::close(reader); }
  PipeRecording(const PipeRecording&) = delete;
  PipeRecording& operator=(const PipeRecording&) = delete;

  void record(int first, int last) {
    for (int n = first; n <= last; ++n) dispatcher.handleEvent(numberedStatusEvent(n));
  }
  std::string read() { return drain(reader); }

  static QRB::QRBTraceRecorderOptions options(const std::string& path, std::size_t ringLines) {
    QRB::QRBTraceRecorderOptions options = optionsFor(path);
    options.ringLines = ringLines;
    return options;
  }

  QRB::LogCapture log;
  ScratchDirectory dir;
  const std::string path;
  const int reader;
  QRB::QRBEventDispatcher dispatcher;
  QRBTraceRecorder recorder;
  QRB::QRBSubscription subscription;
};

TEST(TraceRecorderPipe, APipeWithoutAReaderIsRefusedAtOnce) {
  ScratchDirectory dir;
  const std::string path = fifoIn(dir);
  // Opening the pipe for reading lets a writer that waits for a reader go.
  const auto openReader = [&] { ::close(::open(path.c_str(), O_RDONLY | O_NONBLOCK)); };
  const int error = returnsWithin(
      std::chrono::seconds(5),
      [&] {
        try {
          QRBTraceRecorder recorder(optionsFor(path));
        } catch (const std::system_error& e) {
          return e.code().value();
        }
        return 0;
      },
      openReader);
  EXPECT_EQ(error, ENXIO);

  QRBTraceRecorder recorder(optionsFor(""));
  QRB::QRBEventDispatcher dispatcher;
  QRB::QRBSubscription s = recorder.attach(dispatcher);
  dispatcher.handleEvent(numberedStatusEvent(100));
  EXPECT_EQ(
      returnsWithin(std::chrono::seconds(5), [&] { return recorder.dump(path); }, openReader), -1);
}

// The pipe holds 64 KiB and its reader takes nothing: the recorder's write
// waits a while, then loses what does not fit and logs it once. The reader
// then takes a few lines' worth (ending inside a line): the next write fills
// that room with whole lines only. Once the reader has read all, writing goes
// on and says how much was lost; every line the reader got is whole.
TEST(TraceRecorderPipe, AReaderThatFallsBehindCostsWholeLinesOnly) {
  PipeRecording r(true);
  const auto readSome = [&] { r.read(); };
  r.record(100, 999);  // about 300 KiB of lines
  EXPECT_EQ(returnsWithin(std::chrono::seconds(10), [&] { return r.recorder.flush(); }, readSome),
            -1);
  const std::uint64_t lost = r.recorder.stats().lost;
  EXPECT_GT(lost, 0u);
  EXPECT_LT(lost, 900u);

  std::string stream(10000, '\0');
  ASSERT_EQ(::read(r.reader, stream.data(), stream.size()), 10000);
  r.record(1000, 1099);
  EXPECT_EQ(returnsWithin(std::chrono::seconds(10), [&] { return r.recorder.flush(); }, readSome),
            -1);
  EXPECT_LT(r.recorder.stats().lost, lost + 100) << "some lines fit";
  EXPECT_GT(r.recorder.stats().lost, lost + 50) << "far from all";

  stream += r.read();
  r.record(1100, 1101);
  EXPECT_EQ(r.recorder.flush(), 0);
  const std::string after = r.read();
  EXPECT_EQ(QRBTest::numberOfLine(after.substr(0, after.find('\n'))), 1100);
  stream += after;
  expectWholeLines(stream);
  const QRB::QRBTraceRecorderStats stats = r.recorder.stats();
  EXPECT_EQ(static_cast<std::uint64_t>(std::count(stream.begin(), stream.end(), '\n')),
            stats.recorded - stats.lost);
  EXPECT_EQ(r.log.texts(),
            (std::vector<std::string>{
                "Trace recorder cannot write " + r.path +
                    ": Resource temporarily unavailable; lines are lost until a write succeeds",
                "Trace recorder writes " + r.path + " again; " + std::to_string(stats.lost) +
                    " lines were lost"}));
}

// A reader that takes what the pipe holds every 100 ms, slower than the
// recorder writes but well within the wait: nothing is lost.
TEST(TraceRecorderPipe, AReaderThatKeepsUpSlowlyLosesNothing) {
  PipeRecording r(true);
  std::atomic<bool> done{false};
  std::string content;
  auto reading = std::async(std::launch::async, [&] {
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      content += r.read();
    }
  });
  r.record(100, 399);  // 100 KiB
  EXPECT_EQ(r.recorder.flush(), 0);
  done.store(true);
  reading.get();
  content += r.read();
  EXPECT_EQ(r.recorder.stats().lost, 0u);
  expectWholeLines(content);
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 300);
}

// While a write waits for the reader, the lines that follow fill the chunk
// being filled and two more, then wait too: memory does not grow with them.
TEST(TraceRecorderPipe, LinesWaitingForAStuckFileAreBounded) {
  PipeRecording r(true);
  r.record(100, 249);
  ASSERT_EQ(r.recorder.flush(), 0) << "the pipe has room for these";
  const std::uint64_t before = r.recorder.stats().recorded;
  // Two threads: while one waits in a write, the other goes on.
  const auto recordMany = [&] {
    for (int n = 0; n < 4000; ++n) r.dispatcher.handleEvent(numberedStatusEvent(100 + n % 800));
  };
  auto one = std::async(std::launch::async, recordMany);
  auto other = std::async(std::launch::async, recordMany);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Lines of about 330 bytes: four chunks of 64 KiB hold some 800.
  EXPECT_LT(r.recorder.stats().recorded - before, 1200u);
  one.get();
  other.get();
  EXPECT_EQ(r.recorder.stats().recorded - before, 8000u);
}

TEST(TraceRecorderPipe, ADumpIntoAPipeWaitsForItsReaderABoundedTime) {
  PipeRecording r(false, 1000);  // the ring only, about 300 KiB of lines
  r.record(100, 1099);

  // A reader that takes nothing: the dump gives up.
  EXPECT_EQ(returnsWithin(
                std::chrono::seconds(10), [&] { return r.recorder.dump(r.path); },
                [&] { r.read(); }),
            -1);
  r.read();
  // A reader that reads as it goes gets the whole ring.
  std::string content;
  auto reading = std::async(std::launch::async, [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (std::size_t lines = 0; lines < 1000 && std::chrono::steady_clock::now() < until;) {
      const std::string more = r.read();
      lines += static_cast<std::size_t>(std::count(more.begin(), more.end(), '\n'));
      content += more;
    }
  });
  EXPECT_EQ(r.recorder.dump(r.path), 0);
  reading.get();
  expectWholeLines(content);
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1000);
}

}  // namespace
