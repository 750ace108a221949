// The trace recorder's lifetimes and threads: recorder, dispatchers and
// subscriptions going in every order (run under ASan), the recorder destroyed
// inside a delivery, and many threads recording at once (run under TSan).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QRBLibCore/QRBEventDispatchers.h"
#include "QRBLibCore/QRBMakeReceiver.h"
#include "QRBTrace/QRBTraceLine.h"
#include "QRBTrace/QRBTraceRecorder.h"
#include "RecorderFixture.h"
#include "StressMode.h"

namespace {

using QRB::QRBTraceRecorder;
using QRB::QRBTraceRecorderOptions;
using QRBTest::linesOf;
using QRBTest::numberedStatusEvent;
using QRBTest::numberOfLine;
using QRBTest::numbersIn;
using QRBTest::optionsFor;
using QRBTest::range;
using QRBTest::ScratchDirectory;

// Run under ASan: no order of going touches what is gone.
TEST(TraceRecorder, OutlivesItsDispatchersAndSubscriptionsAndTheyOutliveIt) {
  ScratchDirectory dir;
  const std::string path = dir.file("agent.jsonl");
  {  // the dispatcher goes first, the subscription after it
    QRBTraceRecorder recorder(optionsFor(path));
    auto gone = std::make_unique<QRB::QRBEventDispatcher>();
    QRB::QRBEventDispatcher stays;
    QRB::QRBSubscription s1 = recorder.attach(*gone);
    QRB::QRBSubscription s2 = recorder.attach(stays);
    gone->handleEvent(numberedStatusEvent(100));
    gone.reset();
    EXPECT_FALSE(s1.active());
    s1.reset();
    stays.handleEvent(numberedStatusEvent(101));
    EXPECT_EQ(recorder.stats().recorded, 2u);
  }
  EXPECT_EQ(numbersIn(path), range(100, 101));
  {  // the recorder goes first: its receiver stays subscribed and records nothing
    QRB::QRBEventDispatcher dispatcher;
    QRB::QRBSubscription s;
    {
      QRBTraceRecorder recorder(optionsFor(path));
      s = recorder.attach(dispatcher);
      dispatcher.handleEvent(numberedStatusEvent(102));
    }
    EXPECT_TRUE(s.active());
    EXPECT_NO_THROW(dispatcher.handleEvent(numberedStatusEvent(103)));
  }
  {  // the subscription outlives both
    QRB::QRBSubscription s;
    {
      auto dispatcher = std::make_unique<QRB::QRBEventDispatcher>();
      auto recorder = std::make_unique<QRBTraceRecorder>(optionsFor(path));
      s = recorder->attach(*dispatcher);
      dispatcher->handleEvent(numberedStatusEvent(104));
      recorder.reset();
      dispatcher->handleEvent(numberedStatusEvent(105));
    }
    EXPECT_FALSE(s.active());
  }
  EXPECT_EQ(numbersIn(path), (std::vector<int>{100, 101, 102, 104}));
  // Destroyed from inside a delivery, by a receiver before it (the event is
  // not recorded) or after it (it is, and the file is flushed).
  for (const int priority : {std::numeric_limits<int>::min(), 0}) {
    SCOPED_TRACE(priority);
    const std::string file = dir.file("inside" + std::to_string(priority) + ".jsonl");
    QRB::QRBEventDispatcher dispatcher;
    auto recorder = std::make_unique<QRBTraceRecorder>(optionsFor(file));
    auto destroyer = dispatcher.subscribeScoped(
        QRB::makeReceiver<QRB::QRBEvent>([&recorder](const QRB::QRBEvent&) { recorder.reset(); }),
        priority);
    QRB::QRBSubscription s = recorder->attach(dispatcher);
    dispatcher.handleEvent(numberedStatusEvent(106));
    EXPECT_EQ(recorder, nullptr);
    dispatcher.handleEvent(numberedStatusEvent(107));
    EXPECT_EQ(numbersIn(file), priority == 0 ? range(106, 106) : std::vector<int>{});
  }
}

// Whether the numbered lines of `lines` are whole, keep each thread's order
// (thread t numbered t * 1000 + i) and never go back in time; `next` is where
// each thread's numbers stand, or null when the lines may skip some (a ring).
void expectInOrder(const std::vector<std::string>& lines, std::vector<int>* next, int threads) {
  std::vector<int> last(threads, -1);
  std::int64_t lastTime = 0;
  for (const std::string& line : lines) {
    const int number = numberOfLine(line);
    ASSERT_GE(number, 0) << line;
    const int thread = number / 1000;
    ASSERT_LT(thread, threads);
    if (next != nullptr) {
      EXPECT_EQ(number % 1000, (*next)[thread]++) << "thread " << thread;
    } else {
      EXPECT_GT(number % 1000, last[thread]) << "thread " << thread;
    }
    last[thread] = number % 1000;
    const std::int64_t time = QRB::parseTraceLine(line).time.value_or(0);
    EXPECT_GE(time, lastTime);
    lastTime = time;
  }
}

// Run under TSan. Eight threads publish numbered events, four through one
// dispatcher and four through dispatchers of their own, while another
// flushes, dumps and reads the counts; the files rotate meanwhile, inside
// the writes of the lines that waited, and several lines fill one chunk at
// once. Every line is whole, each thread's lines keep its order, times never
// decrease, in the files and in every dump, and the counts add up. Longer
// with QRB_STRESS=1.
TEST(TraceRecorder, LinesFromManyThreadsAreWholeAndInEachThreadsOrder) {
  // QRB_STRESS=1: sixteen threads of 900 events (numbers stay below 1000).
  const int kThreads = QRBTest::stressScale(8, 16);
  const int kEvents = QRBTest::stressScale(400, 900);
  ScratchDirectory dir;
  QRBTraceRecorderOptions options = optionsFor(dir.file("agent.jsonl"));
  options.clock = nullptr;
  options.maxFileBytes = 16 * 1024;
  options.keepFiles = 1000;
  options.ringLines = 100;
  {
    QRBTraceRecorder recorder(options);
    QRB::QRBEventDispatcher shared;
    std::vector<std::unique_ptr<QRB::QRBEventDispatcher>> own;
    std::vector<QRB::QRBSubscription> subscriptions;
    subscriptions.push_back(recorder.attach(shared));
    for (int t = kThreads / 2; t < kThreads; ++t) {
      own.push_back(std::make_unique<QRB::QRBEventDispatcher>());
      subscriptions.push_back(recorder.attach(*own.back()));
    }
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      QRB::QRBEventDispatcher& dispatcher = t < kThreads / 2 ? shared : *own[t - kThreads / 2];
      threads.emplace_back([&dispatcher, &running, t, kEvents] {
        for (int i = 0; i < kEvents; ++i) dispatcher.handleEvent(numberedStatusEvent(t * 1000 + i));
        running.fetch_sub(1);
      });
    }
    threads.emplace_back([&] {
      for (int round = 0; running.load() > 0; ++round) {
        recorder.flush();
        EXPECT_LE(recorder.stats().recorded, static_cast<std::uint64_t>(kThreads * kEvents));
        const std::string dump = dir.file("last" + std::to_string(round % 2) + ".jsonl");
        ASSERT_EQ(recorder.dump(dump), 0);
        const std::vector<std::string> dumped = linesOf(dump);
        EXPECT_LE(dumped.size(), 100u);
        expectInOrder(dumped, nullptr, kThreads);
      }
    });
    for (std::thread& thread : threads) thread.join();
    const QRB::QRBTraceRecorderStats stats = recorder.stats();
    EXPECT_EQ(stats.recorded, static_cast<std::uint64_t>(kThreads * kEvents));
    EXPECT_EQ(stats.lost, 0u);
    EXPECT_EQ(stats.skipped, 0u);
    ASSERT_EQ(recorder.dump(dir.file("last.jsonl")), 0);
    EXPECT_EQ(linesOf(dir.file("last.jsonl")).size(), 100u);
  }
  std::vector<std::string> lines;
  std::size_t files = 0;
  for (int k = 1000; k >= 0; --k) {
    const std::string path = options.path + (k == 0 ? "" : "." + std::to_string(k));
    if (::access(path.c_str(), F_OK) != 0) continue;
    ++files;
    EXPECT_LE(QRBTest::contentOf(path).size(), options.maxFileBytes) << path;
    for (std::string& line : linesOf(path)) lines.push_back(std::move(line));
  }
  EXPECT_GT(files, 10u);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEvents));
  std::vector<int> next(kThreads, 0);
  expectInOrder(lines, &next, kThreads);
}

}  // namespace
