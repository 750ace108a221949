// Logging of the common runtime: an entry and its place, the macros and their
// levels, the process-wide sink and its captures, a discarding sink that
// formats nothing, and sinks of a thread's own that take that thread's
// entries while other threads log at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FailingAllocator.h"
#include "QRBCommon/QRBLog.h"

namespace {

TEST(QRBLogTest, PutFormatsOneEntryWithItsPlace) {
  QRB::LogCapture capture;
  QRB::Log2("QRBLibCore", "src/file.cpp", 42, "QRB::Foo::bar", "void QRB::Foo::bar()")
      .put(3, "env %s status %d", "abc", -7);
  auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].module, "QRBLibCore");
  EXPECT_EQ(entries[0].file, "src/file.cpp");
  EXPECT_EQ(entries[0].line, 42);
  EXPECT_EQ(entries[0].function, "QRB::Foo::bar");
  EXPECT_EQ(entries[0].level, 3);
  EXPECT_EQ(entries[0].text, "env abc status -7");
  EXPECT_EQ(QRB::formatLogEntry(entries[0]),
            "QRBLibCore src/file.cpp:42 QRB::Foo::bar [3] env abc status -7");
}

TEST(QRBLogTest, CaptureRestoresThePreviousSink) {
  QRB::LogCapture outer;
  {
    QRB::LogCapture inner;
    QRB::Log2("m", "f", 1, "fn", "fn").put(3, "inner");
    EXPECT_EQ(inner.texts(), std::vector<std::string>{"inner"});
  }
  QRB::Log2("m", "f", 1, "fn", "fn").put(3, "outer");
  EXPECT_EQ(outer.texts(), std::vector<std::string>{"outer"});
}

// A discarding sink is told apart from other sinks also when it comes back
// as the previous one; while it is in place put() formats nothing (so it
// cannot fail for want of memory), and any other sink gets every entry again.
TEST(QRBLogTest, ADiscardingSinkSkipsFormattingUntilAnotherIsInstalled) {
  const QRB::LogSink before = QRB::setLogSink(QRB::QRBLogDiscard());
  bool allocatedFirst = false;
  {
    QRBTest::FailingAllocator::ScopedFailure fail(0);
    QRB::Log2("m", "f", 1, "fn", "fn").put(3, "dropped %s", "unformatted");
    allocatedFirst = QRBTest::FailingAllocator::failed();
  }
  EXPECT_FALSE(allocatedFirst);
  {
    QRB::LogCapture capture;
    QRB::Log2("m", "f", 1, "fn", "fn").put(3, "wanted %d", 1);
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"wanted 1"});
  }
  bool allocatedAgain = false;
  {
    QRBTest::FailingAllocator::ScopedFailure fail(0);
    QRB::Log2("m", "f", 1, "fn", "fn").put(3, "dropped again");
    allocatedAgain = QRBTest::FailingAllocator::failed();
  }
  EXPECT_FALSE(allocatedAgain);
  std::vector<std::string> seen;
  QRB::setLogSink([&seen](const QRB::LogEntry& entry) { seen.push_back(entry.text); });
  QRB::Log2("m", "f", 1, "fn", "fn").put(3, "wanted %d", 2);
  QRB::setLogSink(before);
  EXPECT_EQ(seen, std::vector<std::string>{"wanted 2"});
}

// Each macro writes one entry of its level at the calling place, named by
// the calling function; QRB_LOG_AS by the name it is given.
TEST(QRBLogTest, MacrosWriteTheirLevelAtTheCallingPlace) {
  QRB::LogCapture capture;
  const int line = __LINE__;
  QRB_LOG_ERROR("Mod", "error %d", 1);
  QRB_LOG_WARNING("Mod", "warning %s", "two");
  QRB_LOG_INFO("Mod", "info");
  QRB_LOG_DEBUG("Mod", "debug %c", '4');
  QRB_LOG_AS("QRB::Fixed::name", QRB::kLogInfo, "Other", "as %d", 5);
  const struct {
    int level;
    const char* module;
    const char* function;
    const char* text;
  } expected[] = {
      {1, "Mod", __func__, "error 1"},
      {2, "Mod", __func__, "warning two"},
      {3, "Mod", __func__, "info"},
      {4, "Mod", __func__, "debug 4"},
      {3, "Other", "QRB::Fixed::name", "as 5"},
  };
  const std::vector<QRB::LogEntry> entries = capture.entries();
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(entries[i].level, expected[i].level);
    EXPECT_EQ(entries[i].module, expected[i].module);
    EXPECT_EQ(entries[i].function, expected[i].function);
    EXPECT_EQ(entries[i].text, expected[i].text);
    EXPECT_EQ(entries[i].file, __FILE__);
    EXPECT_EQ(entries[i].line, line + 1 + static_cast<int>(i));
  }
}

// Threads that log at the same time, most with a sink of their own (a
// thread-scoped capture, or a ScopedThreadLogSink), a few without: every
// entry reaches the sink of the thread that wrote it, once, in its order,
// and the process-wide sink gets those of the threads without one.
TEST(QRBThreadLogSinkTest, EachThreadsEntriesReachItsOwnSinkAndNoOther) {
  constexpr int kThreads = 8;
  constexpr int kWithoutSink = 2;
  constexpr int kEntries = 2000;
  QRB::LogCapture processWide;
  std::vector<std::vector<std::string>> received(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ready, &received] {
      auto logAll = [t, &ready] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int i = 0; i < kEntries; ++i) QRB_LOG_INFO("Mod", "thread %d entry %d", t, i);
      };
      if (t < kWithoutSink) {
        logAll();
      } else if (t % 2 == 0) {
        QRB::LogCapture own(QRB::LogCapture::kThisThread);
        logAll();
        received[t] = own.texts();
      } else {
        std::vector<std::string> texts;
        {
          QRB::ScopedThreadLogSink own(
              [&texts](const QRB::LogEntry& entry) { texts.push_back(entry.text); });
          logAll();
        }
        received[t] = std::move(texts);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<std::vector<std::string>> processByThread(kThreads);
  for (const std::string& text : processWide.texts()) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "thread %d entry %d", &t, &i), 2) << text;
    ASSERT_LT(t, kWithoutSink) << "an entry of a thread with its own sink: " << text;
    processByThread[t].push_back(text);
  }
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    std::vector<std::string> expected;
    for (int i = 0; i < kEntries; ++i) {
      expected.push_back("thread " + std::to_string(t) + " entry " + std::to_string(i));
    }
    EXPECT_EQ(t < kWithoutSink ? processByThread[t] : received[t], expected);
  }
}

// A thread's discarding sink drops that thread's entries without formatting
// them, whatever the process-wide sink wants; a thread's real sink gets its
// entries while the process-wide sink discards.
TEST(QRBThreadLogSinkTest, DiscardingAndWantingAreEachThreadsOwn) {
  QRB::LogCapture processWide;
  {
    QRB::ScopedThreadLogSink quiet{QRB::QRBLogDiscard()};
    bool allocated = false;
    {
      QRBTest::FailingAllocator::ScopedFailure fail(0);
      QRB_LOG_INFO("Mod", "dropped %s", "unformatted");
      allocated = QRBTest::FailingAllocator::failed();
    }
    EXPECT_FALSE(allocated) << "a quiet thread formatted an entry";
    std::thread other([] { QRB_LOG_INFO("Mod", "from a thread without a sink"); });
    other.join();
  }
  QRB_LOG_INFO("Mod", "after the quiet scope");
  EXPECT_EQ(processWide.texts(),
            (std::vector<std::string>{"from a thread without a sink", "after the quiet scope"}));

  const QRB::LogSink before = QRB::setLogSink(QRB::QRBLogDiscard());
  std::vector<std::string> own;
  {
    QRB::ScopedThreadLogSink wanting(
        [&own](const QRB::LogEntry& entry) { own.push_back(entry.text); });
    QRB_LOG_INFO("Mod", "wanted %d", 1);
  }
  QRB_LOG_INFO("Mod", "discarded again");
  QRB::setLogSink(before);
  EXPECT_EQ(own, std::vector<std::string>{"wanted 1"});
  EXPECT_EQ(processWide.texts().size(), 2u);
}

// Scoped thread sinks nest, each giving back the one before; an empty one
// sends the thread's entries to the process-wide sink. A thread that ends
// with a sink still installed releases it.
TEST(QRBThreadLogSinkTest, ThreadSinksNestAndAreReleasedWithTheirThread) {
  QRB::LogCapture processWide;
  {
    QRB::LogCapture outer(QRB::LogCapture::kThisThread);
    {
      QRB::LogCapture inner(QRB::LogCapture::kThisThread);
      QRB_LOG_INFO("Mod", "inner");
      {
        QRB::ScopedThreadLogSink none{QRB::LogSink()};
        QRB_LOG_INFO("Mod", "to the process");
      }
      EXPECT_EQ(inner.texts(), std::vector<std::string>{"inner"});
    }
    QRB_LOG_INFO("Mod", "outer");
    EXPECT_EQ(outer.texts(), std::vector<std::string>{"outer"});
  }
  EXPECT_EQ(processWide.texts(), std::vector<std::string>{"to the process"});

  auto held = std::make_shared<int>(0);
  std::thread leaving([held] {
    QRB::setThreadLogSink([held](const QRB::LogEntry&) { ++*held; });
    QRB_LOG_INFO("Mod", "kept");
  });
  leaving.join();
  EXPECT_EQ(*held, 1);
  EXPECT_EQ(held.use_count(), 1) << "the ended thread's sink was not released";
  QRB_LOG_INFO("Mod", "still the process");
  EXPECT_EQ(processWide.texts().size(), 2u);
}

}  // namespace
