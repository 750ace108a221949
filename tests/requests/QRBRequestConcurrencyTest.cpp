// Reports, time-outs and queries on one context from several threads at once.
// Meant for the ThreadSanitizer build; the counts checked at the end also catch
// a lost or doubled callback in any build.
#include <gtest/gtest.h>

#include <atomic>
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
      context->setMainHandler(
          QRBTest::HandlerHandle(new CountingHandler(counts, *context)));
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

}  // namespace
