// One request context driven from several threads at once: handlers attached
// and replaced, progress, errors, time-outs, finishes and queries.
//
// Every handler is destroyed exactly once, finishes at most once, hears no
// time-out after its finish, and only ever sees its own context; each thread's last error is its
// own; the context ends finished with no handler.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "LiveCounter.h"
#include "QRBConnection/QRBTimeoutHandlerPrototype.h"
#include "QRBLibCore/QRBErrors.h"
#include "QRBLibCore/QRBRequestContextPrototype.h"
#include "QRBLibCore/QRBRequestHandlerPrototype.h"
#include "StressMode.h"

namespace {

std::atomic<int> liveHandlers{0};
std::atomic<int> finishedTwice{0};
std::atomic<int> timeoutsAfterFinish{0};

class Context : public QRB::QRBRequestContextPrototype {
 public:
  void fireTimeout() { static_cast<QRB::QRBTimeoutHandlerPrototype*>(this)->timeoutEvent(1, 2); }
};

class Handler : public QRB::QRBRequestHandlerPrototype {
 public:
  explicit Handler(Context& context_) : context(context_) {}

  int cancel() override { return 0; }
  void handleOk() override {}
  void handleError(const QRB::QRBRequestErrorData& error) override {
    if (error.code == -2) {
      timeouts.fetch_add(1);
      // handleFinish is the last callback, also when a clear meets a time-out.
      if (finishes.load() > 0) timeoutsAfterFinish.fetch_add(1);
    }
    context.setLastError(error);  // back into the context, without its lock held
  }
  void handleProgress(const QRB::QRBRequestProgressData& progress) override {
    if (progress.getText().rfind("step ", 0) != 0) badProgress.fetch_add(1);
  }
  void handleFinish() override {
    // Runs under the context's lock, which is re-entrant.
    finishes.fetch_add(1);
    (void)context.isFinished();
    (void)context.getLastError();
  }

  std::atomic<int> finishes{0};
  static std::atomic<int> timeouts;
  static std::atomic<int> badProgress;

 protected:
  ~Handler() override {
    if (finishes.load() > 1) finishedTwice.fetch_add(1);
  }

 private:
  Context& context;
  QRBTest::LiveCounter live{liveHandlers};
};
std::atomic<int> Handler::timeouts{0};
std::atomic<int> Handler::badProgress{0};

TEST(RequestContextStressTest, ReportsFinishesAndQueriesFromManyThreads) {
  const int rounds = QRBTest::stressScale(5000, 100000);
  boost::intrusive_ptr<Context> context(new Context);
  std::atomic<int> attachersDone{0};
  std::vector<std::thread> threads;
  constexpr int kAttachers = 2;
  auto running = [&] { return attachersDone.load() < kAttachers; };

  for (int a = 0; a < kAttachers; ++a) {
    threads.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        boost::intrusive_ptr<Handler> handler(new Handler(*context));
        context->setMainHandler(handler);
        if (i % 3 == 0) context->clearContext();
        handler.reset();
      }
      attachersDone.fetch_add(1);
    });
  }
  threads.emplace_back([&] {
    while (running()) context->fireTimeout();
  });
  threads.emplace_back([&] {
    while (running()) context->clearContext();
  });
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      for (int i = 0; running(); ++i) context->freportProgress("step %d of %d", i, r);
    });
  }
  for (int e = 0; e < 2; ++e) {
    threads.emplace_back([&, e] {
      for (int i = 0; running(); ++i) {
        context->fsetLastError(-100 - e, "writer %d error %d", e, i);
        ASSERT_EQ(QRB::getLastErrorData().code, -100 - e) << "another thread's last error";
      }
    });
  }
  threads.emplace_back([&] {
    while (running()) {
      const QRB::QRBRequestErrorData last = context->getLastError();
      ASSERT_TRUE(last.code == 0 || last.code == -2 || last.code == -100 || last.code == -101)
          << last.code;
      (void)context->getMainHandler();
      (void)context->isFinished();
      (void)context->getTaskId();
      (void)context->getConnection();
    }
  });
  for (auto& t : threads) t.join();

  context->clearContext();
  EXPECT_TRUE(context->isFinished());
  EXPECT_FALSE(context->getMainHandler());
  EXPECT_EQ(Handler::badProgress.load(), 0);
  context.reset();
  EXPECT_EQ(liveHandlers.load(), 0) << "every handler destroyed exactly once";
  EXPECT_EQ(finishedTwice.load(), 0) << "no handler finished twice";
  EXPECT_EQ(timeoutsAfterFinish.load(), 0) << "a time-out's callback came after handleFinish";
  RecordProperty("timeouts", Handler::timeouts.load());
}

}  // namespace
