// Reports, time-outs and queries on one context from several threads at once.
// Meant for the ThreadSanitizer build; the counts checked at the end also catch
// a lost or doubled callback in any build.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "QRBLibCore/QRBErrors.h"
#include "QRBLibCore/QRBRequestContextPrototype.h"
#include "RequestFixtures.h"

namespace {

struct Counts {
  std::atomic<int> progress{0};
  std::atomic<int> timeouts{0};
  std::atomic<int> finishes{0};
  std::atomic<int> live{0};
};

// Calls back into its context from both of the context's own callbacks: from
// handleError (reached without the lock) and from handleFinish (under it).
class CountingHandler : public QRB::QRBRequestHandlerPrototype {
 public:
  CountingHandler(Counts& counts, QRB::QRBRequestContextPrototype& context)
      : counts(counts), context(context), live(counts.live) {}

  int cancel() override { return 0; }
  void handleOk() override {}
  void handleError(const QRB::QRBRequestErrorData& error) override {
    if (error.code == -2) counts.timeouts.fetch_add(1);
    context.setLastError(error);
  }
  void handleProgress(const QRB::QRBRequestProgressData&) override { counts.progress.fetch_add(1); }
  void handleFinish() override {
    counts.finishes.fetch_add(1);
    context.getLastError();
    context.isFinished();
  }

 private:
  Counts& counts;
  QRB::QRBRequestContextPrototype& context;
  QRBTest::LiveCounter live;
};

TEST(RequestContextConcurrencyTest, ReportsTimeoutsAndQueriesFromSeveralThreads) {
  constexpr int kRounds = 10000;
  Counts counts;
  auto context = QRBTest::makeContext();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;

  // Attaches a fresh handler and times it out, round after round.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      context->setMainHandler(QRBTest::HandlerHandle(new CountingHandler(counts, *context)));
      context->fireTimeout();
    }
    stop.store(true);
  });
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      for (int i = 0; !stop.load(); ++i) context->freportProgress("reporter %d step %d", r, i);
    });
  }
  for (int e = 0; e < 2; ++e) {
    threads.emplace_back([&, e] {
      for (int i = 0; !stop.load(); ++i) {
        context->fsetLastError(-100 - e, "writer %d error %d", e, i);
        // The thread's own last error is never another thread's.
        ASSERT_EQ(QRB::getLastErrorData().code, -100 - e);
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop.load()) {
      context->isFinished();
      QRB::QRBRequestErrorData last = context->getLastError();
      ASSERT_TRUE(last.code == 0 || last.code == -2 || last.code == -100 || last.code == -101)
          << last.code;
      context->getTaskId();
      context->getConnection();
      context->getMainHandler();
      context->isCancelled();
      context->getSession();
      context->getTimeout();
    }
  });
  for (auto& t : threads) t.join();

  EXPECT_EQ(counts.timeouts.load(), kRounds);
  EXPECT_EQ(counts.finishes.load(), kRounds);
  EXPECT_EQ(counts.live.load(), 0) << "every handler went with its finish";
  EXPECT_TRUE(context->isFinished());
  EXPECT_FALSE(context->getMainHandler());
}

// A wait that fails the test instead of hanging it.
bool arrives(std::future<void>& signal) {
  return signal.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// The reply comes on the connection layer's thread while the time-out's
// callback runs on another: handleFinish still comes last, once, after
// handleTimeout has returned, and the outcome it sees is the final one.
TEST(RequestContextConcurrencyTest, AReplyDuringTheTimeoutCallbackIsFinishedByTheTimeout) {
  QRBTest::Journal journal;
  auto context = QRBTest::makeContext();
  QRBTest::TestContext* raw = context.get();
  auto handler = QRBTest::makeHandler(journal);
  std::promise<void> inTimeout, replied;
  std::future<void> inTimeoutSeen = inTimeout.get_future(), repliedSeen = replied.get_future();
  handler->onTimeout = [&] {
    inTimeout.set_value();
    ASSERT_TRUE(arrives(repliedSeen));
  };
  handler->onError = [&](const QRB::QRBRequestErrorData& error) { raw->setLastError(error); };
  std::atomic<int> outcomeAtFinish{1};
  handler->onFinish = [&] { outcomeAtFinish.store(raw->getLastError().code); };
  context->setMainHandler(handler);

  std::thread timer([&] { context->fireTimeout(); });
  ASSERT_TRUE(arrives(inTimeoutSeen));
  // The reply: its outcome, then the finish.
  handler->handleOk();
  raw->setLastError(QRB::QRBRequestErrorData(0, ""));
  context->clearContext();
  const bool finishedByReply = context->isFinished();
  replied.set_value();
  timer.join();

  EXPECT_FALSE(finishedByReply) << "finished while the time-out's callback still ran";
  EXPECT_EQ(journal.take(),
            (std::vector<std::string>{"h ok", "h error -2 The request was timed out", "h finish"}));
  EXPECT_EQ(outcomeAtFinish.load(), -2);
  EXPECT_EQ(context->getLastError().code, -2);
  EXPECT_TRUE(context->isFinished());
  EXPECT_FALSE(context->getMainHandler());
}

// Two time-outs at once, and a clear from a third thread: one finish, after
// both callbacks.
TEST(RequestContextConcurrencyTest, OverlappingTimeoutsFinishOnceAfterBothCallbacks) {
  QRBTest::Journal journal;
  auto context = QRBTest::makeContext();
  auto handler = QRBTest::makeHandler(journal);
  std::promise<void> entered[2], release[2];
  std::future<void> enteredSeen[2] = {entered[0].get_future(), entered[1].get_future()};
  std::future<void> releaseSeen[2] = {release[0].get_future(), release[1].get_future()};
  std::atomic<int> calls{0};
  handler->onTimeout = [&] {
    const int mine = calls.fetch_add(1);
    entered[mine].set_value();
    ASSERT_TRUE(arrives(releaseSeen[mine]));
  };
  context->setMainHandler(handler);

  std::thread first([&] { context->fireTimeout(); });
  ASSERT_TRUE(arrives(enteredSeen[0]));
  std::thread second([&] { context->fireTimeout(); });
  ASSERT_TRUE(arrives(enteredSeen[1]));
  context->clearContext();
  release[1].set_value();  // the later one returns first
  second.join();
  const bool finishedEarly = context->isFinished();
  release[0].set_value();
  first.join();

  EXPECT_FALSE(finishedEarly) << "finished while a time-out's callback still ran";
  EXPECT_EQ(journal.take(),
            (std::vector<std::string>{"h error -2 The request was timed out",
                                      "h error -2 The request was timed out", "h finish"}));
  EXPECT_TRUE(context->isFinished());
}

}  // namespace
