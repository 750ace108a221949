/*
 * Checks the life of a request context: what it answers when new, how it holds its main handler,
 * where it records errors, and how a clear, a time-out or its destruction ends the request. A
 * typical test attaches a handler that writes its callbacks to the fixture's journal, drives the
 * context, and compares the lines taken. Taking empties the journal, so an expectation covers only
 * the calls since the previous take. Handler lifetimes are followed through a shared live count,
 * which must be back at zero when a test ends.
 */
#include "QRBLibCore/QRBRequestContextPrototype.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QRBCommon/QRBErrorMessage.h"
#include "QRBLibCore/QRBErrors.h"
#include "RequestFixtures.h"

namespace {

using QRB::QRBRequestErrorData;
using QRBTest::ContextHandle;
using QRBTest::HandlerHandle;
using QRBTest::Journal;
using QRBTest::liveHandlers;
using QRBTest::makeContext;
using QRBTest::makeHandler;
using Lines = std::vector<std::string>;

class RequestContextTest : public ::testing::Test {
 protected:
  // Runs once the test body's own handles are gone, so a count above zero means that something
  // still holds a handler, for instance a context and a handler that hold each other.
  void TearDown() override { EXPECT_EQ(liveHandlers().load(), 0) << "a handler was leaked"; }

  Journal journal;
};

TEST_F(RequestContextTest, ANewContextIsRunningAndEmpty) {
  ContextHandle context(new QRB::QRBRequestContextPrototype);
  EXPECT_FALSE(context->isFinished());
  EXPECT_FALSE(context->isCancelled());
  EXPECT_FALSE(context->isAsync());
  // Progress is the one flag here that starts true; the next test turns it off to show that the
  // query follows its setting.
  EXPECT_TRUE(context->getProgress());
  EXPECT_FALSE(context->getLog());
  EXPECT_FALSE(context->isExclusive());
  EXPECT_FALSE(context->isInTransaction());
  EXPECT_FALSE(context->isStored());
  EXPECT_EQ(context->getTimeout(), 0);
  EXPECT_EQ(context->getTaskId(), "");
  EXPECT_EQ(context->getSession(), "");
  EXPECT_EQ(context->getRemote().host, "");
  EXPECT_EQ(context->getRemote().port, 0);
  EXPECT_FALSE(context->getConnection());
  EXPECT_FALSE(context->getMainHandler());
  EXPECT_EQ(context->getLastError().code, 0);
  EXPECT_EQ(context->getLastError().message, "");
  EXPECT_EQ(context->useCount(), 1) << "one count through both counted bases";
}

// The values expected here all differ from those of a new context in the test above, so a query
// that ignored its field would fail.
TEST_F(RequestContextTest, QueriesAnswerWhatADerivedContextSet) {
  auto context = makeContext();
  context->setProperties();
  context->setTaskId("task-9");
  // Kept only to compare addresses. The local handle goes at the end of the block, and from then
  // on the context's own reference has to keep the connection alive.
  QRB::QRBConnectionPrototype* raw = nullptr;
  {
    struct Connection : QRB::QRBConnectionPrototype {};
    boost::intrusive_ptr<QRB::QRBConnectionPrototype> connection(new Connection);
    raw = connection.get();
    context->setConnection(connection);
  }
  EXPECT_TRUE(context->isExclusive());
  EXPECT_FALSE(context->getProgress());
  EXPECT_TRUE(context->getLog());
  EXPECT_EQ(context->getTimeout(), 30000);
  EXPECT_EQ(context->getRemote().host, "agent.example");
  EXPECT_EQ(context->getRemote().port, 4433);
  EXPECT_EQ(context->getSession(), "s-1");
  EXPECT_TRUE(context->isInTransaction());
  EXPECT_TRUE(context->isAsync());
  EXPECT_TRUE(context->isStored());
  EXPECT_EQ(context->getTaskId(), "task-9");
  EXPECT_EQ(context->getConnection().get(), raw);
}

TEST_F(RequestContextTest, ClearContextFinishesOnceAndDetachesTheHandler) {
  auto context = makeContext();
  auto handler = makeHandler(journal);
  context->setMainHandler(handler);
  EXPECT_EQ(context->getMainHandler().get(), handler.get());

  context->clearContext();
  EXPECT_EQ(journal.take(), Lines{"h finish"});
  EXPECT_TRUE(context->isFinished());
  EXPECT_FALSE(context->getMainHandler());
  EXPECT_EQ(handler->useCount(), 1) << "the context released its reference";

  // The first clear detached the handler, so a repeated one has nobody to finish and leaves the
  // state as it is.
  context->clearContext();
  EXPECT_EQ(journal.take(), Lines{});
  EXPECT_TRUE(context->isFinished());
}

// A negative status counts as running, zero or more as finished. Clearing turns a negative status
// into 1 and leaves the others alone: -2 becomes 1, while 0 and 42 stay, so a result stored before
// the clear is not overwritten.
TEST_F(RequestContextTest, ClearContextKeepsANonNegativeStatus) {
  const struct {
    std::int32_t status;
    bool finishedBefore;
    std::int32_t after;
  } cases[] = {{-2, false, 1}, {-1, false, 1}, {0, true, 0}, {1, true, 1}, {42, true, 42}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto context = makeContext();
    context->setStatus(c.status);
    EXPECT_EQ(context->isFinished(), c.finishedBefore);
    context->clearContext();
    EXPECT_TRUE(context->isFinished());
    EXPECT_EQ(context->getStatus(), c.after);
  }
}

// Its destructor tries the context's lock from another thread, and takes it
// to be held when that thread is still blocked a while later (a lock wrongly
// free lets it through at once). The prober is joined by the test, once the
// call that destroyed the handler has returned and the lock is free.
class LockProbingHandler : public QRBTest::RecordingHandler {
 public:
  // Keeps references to the test's locals, which must outlive the handler because its destructor
  // writes to prober and lockHeld.
  LockProbingHandler(Journal& journal, const QRB::QRBRequestContextPrototype& context,
                     std::thread& prober, bool& lockHeld)
      : RecordingHandler(journal), context(context), prober(prober), lockHeld(lockHeld) {}

 protected:
  ~LockProbingHandler() override {
    // Shared with the thread, which may set the value after this destructor has returned, when a
    // promise on this stack would be gone.
    auto took = std::make_shared<std::promise<void>>();
    std::future<void> tookIt = took->get_future();
    // The thread outlives this object: it takes copies, never `this`.
    prober = std::thread([probed = &context, took] {
      (void)probed->isFinished();  // takes contextLock
      took->set_value();
    });
    // The wait needs its limit: the thread running this destructor is the one expected to hold the
    // lock, so joining the prober here, or waiting without end, would deadlock.
    lockHeld = tookIt.wait_for(std::chrono::milliseconds(250)) == std::future_status::timeout;
  }

 private:
  // The prober reaches the context through this address, so the context has to live until the test
  // has joined the prober.
  const QRB::QRBRequestContextPrototype& context;
  std::thread& prober;
  bool& lockHeld;
};

TEST_F(RequestContextTest, TheHandlersLastReferenceGoesInsideTheCallUnderTheLock) {
  const struct {
    const char* name;
    std::function<void(QRBTest::TestContext&)> release;
  } cases[] = {
      {"clearContext", [](QRBTest::TestContext& c) { c.clearContext(); }},
      {"time-out", [](QRBTest::TestContext& c) { c.fireTimeout(); }},
      {"setMainHandler", [](QRBTest::TestContext& c) { c.setMainHandler(HandlerHandle()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = makeContext();
    std::thread prober;
    bool lockHeld = false;
    // The handle is a temporary, so after this statement the context holds the only reference and
    // the release below destroys the handler.
    context->setMainHandler(
        HandlerHandle(new LockProbingHandler(journal, *context, prober, lockHeld)));
    EXPECT_EQ(liveHandlers().load(), 1);
    c.release(*context);
    EXPECT_EQ(liveHandlers().load(), 0) << "gone before the call returned";
    ASSERT_TRUE(prober.joinable());
    // Must come before the loop body ends: the prober still uses the context, and destroying a
    // joinable std::thread terminates the program.
    prober.join();
    EXPECT_TRUE(lockHeld) << "the last reference went after the lock was released";
    // Drops whatever callbacks the release caused, since this test is about lifetime and the rows
    // differ there: a clear finishes the handler, a replacement does not.
    journal.take();
  }
}

// The context's lock is held during handleFinish, so it has to be one that the same thread can
// take again. The status and the detachment are settled before the callback, which is why the hook
// sees "finished" and "detached".
TEST_F(RequestContextTest, AHandlerMayCallBackIntoItsContextFromHandleFinish) {
  auto context = makeContext();
  auto handler = makeHandler(journal);
  // Context and handler now hold each other once the handler is attached; the clear breaks one
  // side of the cycle and the last line of the test the other.
  handler->setContext(context);
  // The hook needs the raw pointer because it captures by reference and the handle is reset before
  // the hook runs.
  QRB::QRBRequestContextPrototype* raw = context.get();
  handler->onFinish = [&] {
    // Every locked operation, taken again on the thread that holds the lock.
    journal.add(raw->isFinished() ? "finished" : "running");
    raw->setLastError(QRBRequestErrorData(-3, "from finish"));
    journal.add(std::to_string(raw->getLastError().code));
    raw->getTaskId();
    raw->getConnection();
    journal.add(raw->getMainHandler() ? "attached" : "detached");
    raw->clearContext();  // finds no handler
    raw->setMainHandler(HandlerHandle());
  };
  context->setMainHandler(handler);
  context.reset();  // the handler's own handle keeps the context alive

  handler->getContext()->clearContext();
  EXPECT_EQ(journal.take(), (Lines{"h finish", "finished", "-3", "detached"}));
  // Gives up the last reference to the context, which is destroyed here with no handler attached
  // and so adds no second finish.
  handler->setContext(ContextHandle());
}

TEST_F(RequestContextTest, SetMainHandlerReleasesThePreviousOneInsideTheCall) {
  auto context = makeContext();
  context->setMainHandler(makeHandler(journal, "first"));
  EXPECT_EQ(liveHandlers().load(), 1);
  // Read before the end of the full expression: an argument that still held
  // the previous handler would keep it alive until then.
  const bool previousAlive =
      (context->setMainHandler(makeHandler(journal, "second")), liveHandlers().load() > 1);
  EXPECT_FALSE(previousAlive);
  EXPECT_EQ(liveHandlers().load(), 1);
  EXPECT_EQ(journal.take(), Lines{}) << "a replaced handler is not finished";
  context->clearContext();
  EXPECT_EQ(journal.take(), Lines{"second finish"});
}

TEST_F(RequestContextTest, TimeoutReportsMinusTwoThenFinishes) {
  auto context = makeContext();
  auto handler = makeHandler(journal);
  context->setMainHandler(handler);
  // The time-out first calls handleTimeout, whose default reports -2 through handleError, and then
  // clears the context, which brings the finish line and detaches the handler.
  context->fireTimeout();
  EXPECT_EQ(journal.take(), (Lines{"h error -2 The request was timed out", "h finish"}));
  EXPECT_TRUE(context->isFinished());
  EXPECT_FALSE(context->getMainHandler());
  // Recording the error is the handler's business, not the time-out path's.
  EXPECT_EQ(context->getLastError().code, 0);
}

// What a connection layer does with a module's plain context: keep its
// time-out handler, and fire it after the module's own handle is gone.
TEST_F(RequestContextTest, APlainContextTimesOutThroughItsTimeoutHandler) {
  ContextHandle context(new QRB::QRBRequestContextPrototype);
  context->setTimeout(2500);
  EXPECT_EQ(context->getTimeout(), 2500) << "milliseconds, kept as given";
  context->setMainHandler(makeHandler(journal));
  boost::intrusive_ptr<QRB::QRBTimeoutHandlerPrototype> timer = context->getTimeoutHandler();
  EXPECT_EQ(context->useCount(), 2) << "the time-out handler holds the context";
  // From here the time-out handler alone keeps the context alive, so the event below has to work
  // without the module's handle.
  context.reset();

  timer->timeoutEvent(1, 1);
  EXPECT_EQ(journal.take(), (Lines{"h error -2 The request was timed out", "h finish"}));
  timer.reset();
  EXPECT_EQ(journal.take(), Lines{}) << "destroyed finished: no second handleFinish";
}

// With nobody attached there is no one to give the -2 to, and the context does not record it by
// itself, so the last error stays 0 although the request is finished.
TEST_F(RequestContextTest, TimeoutWithoutAHandlerOnlyFinishes) {
  auto context = makeContext();
  context->fireTimeout();
  EXPECT_TRUE(context->isFinished());
  EXPECT_EQ(context->getLastError().code, 0);
}

TEST_F(RequestContextTest, TimeoutGoesThroughTheVirtualOperations) {
  struct Overriding : QRBTest::TestContext {
    explicit Overriding(Journal& j) : journal(j) {}
    // The overrides note the call and then delegate by qualified name, so the behaviour stays that
    // of the base.
    HandlerHandle getMainHandler() const override {
      journal.add("getMainHandler");
      return QRB::QRBRequestContextPrototype::getMainHandler();
    }
    void clearContext() override {
      journal.add("clearContext");
      QRB::QRBRequestContextPrototype::clearContext();
    }
    Journal& journal;
  };
  boost::intrusive_ptr<Overriding> context(new Overriding(journal));
  context->setMainHandler(makeHandler(journal));
  context->fireTimeout();
  // One getMainHandler line means that the time-out looks the handler up once, and that neither
  // setMainHandler nor the base's clearContext goes through the virtual getter.
  EXPECT_EQ(journal.take(), (Lines{"getMainHandler", "h error -2 The request was timed out",
                                   "clearContext", "h finish"}));
}

TEST_F(RequestContextTest, AClearDuringTheTimeoutCallbackLeavesTheFinishToTheTimeout) {
  auto context = makeContext();
  QRBTest::TestContext* raw = context.get();
  auto handler = makeHandler(journal);
  // The reply finishes the request while the time-out's callback runs.
  handler->onTimeout = [&] {
    // This clear is only noted, not carried out: finishing now would put handleFinish ahead of the
    // error that the time-out has still to report.
    raw->clearContext();
    journal.add(raw->isFinished() ? "finished" : "running");
    journal.add(raw->getMainHandler() ? "attached" : "detached");
  };
  // The handler itself records the -2, before the finish, so the finish hook can already read it
  // as the outcome.
  handler->onError = [&](const QRBRequestErrorData& error) { raw->setLastError(error); };
  handler->onFinish = [&] { journal.add("outcome " + std::to_string(raw->getLastError().code)); };
  context->setMainHandler(handler);

  context->fireTimeout();
  EXPECT_EQ(journal.take(), (Lines{"running", "attached", "h error -2 The request was timed out",
                                   "h finish", "outcome -2"}));
  EXPECT_TRUE(context->isFinished());
  // The postponed clear ends as a direct one does, turning the negative status into 1.
  EXPECT_EQ(context->getStatus(), 1);
  EXPECT_FALSE(context->getMainHandler());

  // A late time-out finds no handler: nothing is called, the outcome stays.
  context->fireTimeout();
  EXPECT_EQ(journal.take(), Lines{});
  EXPECT_EQ(context->getLastError().code, -2);
}

TEST_F(RequestContextTest, AThrowingTimeoutCallbackLeavesTheContextClearable) {
  auto context = makeContext();
  QRBTest::TestContext* raw = context.get();
  auto handler = makeHandler(journal);
  handler->onTimeout = [&] {
    // Postponed until the time-out ends, but the exception skips that step, so this clear finishes
    // nothing.
    raw->clearContext();
    throw std::runtime_error("module failure");
  };
  context->setMainHandler(handler);
  EXPECT_THROW(context->fireTimeout(), std::runtime_error);
  // The hook throws before the default report is reached, so not even the -2 has been delivered.
  EXPECT_EQ(journal.take(), Lines{});
  EXPECT_FALSE(context->isFinished());
  // The time-out no longer counts as running: the next clear finishes.
  context->clearContext();
  EXPECT_EQ(journal.take(), Lines{"h finish"});
  EXPECT_TRUE(context->isFinished());
}

TEST_F(RequestContextTest, ProgressReachesTheMainHandler) {
  auto context = makeContext();
  // With no main handler both forms of progress are dropped without an error.
  context->reportProgress(QRB::QRBRequestProgressData("nobody listens"));
  context->freportProgress("%s", "nobody listens");

  context->setMainHandler(makeHandler(journal));
  context->reportProgress(QRB::QRBRequestProgressData("step 1"));
  context->freportProgress("%d of %d", 2, 3);
  // The percent sign comes in through an argument; formatting the finished text a second time
  // would misread it.
  context->freportProgress("%s", "100%");
  EXPECT_EQ(journal.take(), (Lines{"h progress step 1", "h progress 2 of 3", "h progress 100%"}));
  EXPECT_EQ(context->getLastError().code, 0) << "progress leaves no record";
  context->clearContext();
  journal.take();
}

TEST_F(RequestContextTest, FormattedTextsAreCutTo4095Characters) {
  auto context = makeContext();
  struct Capturing : QRBTest::RecordingHandler {
    using RecordingHandler::RecordingHandler;
    // Keeps the bare text instead of a journal line, so its length can be compared without a
    // prefix.
    void handleProgress(const QRB::QRBRequestProgressData& progress) override {
      text = progress.getText();
    }
    std::string text;
  };
  boost::intrusive_ptr<Capturing> handler(new Capturing(journal));
  context->setMainHandler(handler);
  const std::string wide(5000, 'p');

  // Of the 5000 characters the first 4095 arrive and the last 905 are dropped without any sign of
  // it.
  context->freportProgress("%s", wide.c_str());
  EXPECT_EQ(handler->text, std::string(4095, 'p'));

  // The same cut applies to error texts, in the context's record and in the library's alike.
  context->fsetLastError(-5, "%s", wide.c_str());
  EXPECT_EQ(context->getLastError().code, -5);
  EXPECT_EQ(context->getLastError().message, std::string(4095, 'p'));
  EXPECT_EQ(QRB::getLastErrorData().message, std::string(4095, 'p'));
  context->clearContext();
  journal.take();
}

// A message set this way is data, not a format. Used as one, "50%% off" would shrink to "50% off"
// and "%s%d%n%x" would read arguments nobody passed. The text must come back unchanged from the
// context, the library's last error and the runtime's message.
TEST_F(RequestContextTest, SetLastErrorRecordsEverywhereAndKeepsPercentSigns) {
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"plain", "Invalid parameters was specified"},
      {"one percent", "disk 100% full"},
      {"conversions", "%s%d%n%x"},
      {"doubled already", "50%% off"},
      {"trailing", "%"},
      {"empty", ""},
  };
  // One context serves all rows, so each text must also replace the one before it; the empty row
  // has to overwrite "%".
  auto context = makeContext();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRBRequestErrorData error(-6, c.message);
    context->setLastError(error);
    EXPECT_EQ(context->getLastError().code, -6);
    EXPECT_EQ(context->getLastError().message, c.message);
    EXPECT_EQ(QRB::getLastErrorData().code, -6);
    EXPECT_EQ(QRB::getLastErrorData().message, c.message);
    EXPECT_EQ(QRB::getErrorMessage(), c.message);
  }
}

TEST_F(RequestContextTest, FsetLastErrorFormatsItsText) {
  auto context = makeContext();
  context->fsetLastError(-6, "Invalid id %d", 42);
  EXPECT_EQ(context->getLastError().code, -6);
  EXPECT_EQ(context->getLastError().message, "Invalid id 42");
  EXPECT_EQ(QRB::getLastErrorData().code, -6);
  EXPECT_EQ(QRB::getLastErrorData().message, "Invalid id 42");
  EXPECT_EQ(QRB::getErrorMessage(), "Invalid id 42");

  // An expanded argument holding "%" survives to the runtime as it is.
  context->fsetLastError(-7, "vocabulary %s", "a%sb");
  EXPECT_EQ(QRB::getErrorMessage(), "vocabulary a%sb");
}

// Clearing ends the request but leaves the error readable, so the outcome can still be asked for
// afterwards.
TEST_F(RequestContextTest, AFinishedContextKeepsItsLastError) {
  auto context = makeContext();
  context->fsetLastError(-4, "closed");
  context->clearContext();
  EXPECT_EQ(context->getLastError().code, -4);
  EXPECT_EQ(context->getLastError().message, "closed");
}

TEST_F(RequestContextTest, DestroyingAContextFinishesItsHandlerFirst) {
  struct Tracking : QRBTest::TestContext {
    explicit Tracking(Journal& j) : journal(j) {}
    ~Tracking() override { journal.add("derived destroyed"); }
    // Would leave a line if it were reached. In the base's destructor the derived part is already
    // gone, so an override cannot take part in the final finish.
    void clearContext() override { journal.add("derived clearContext"); }
    Journal& journal;
  };
  auto handler = makeHandler(journal);
  {
    boost::intrusive_ptr<Tracking> context(new Tracking(journal));
    context->setMainHandler(handler);
  }
  // The base's own clearContext runs, not the derived override.
  EXPECT_EQ(journal.take(), (Lines{"derived destroyed", "h finish"}));
  EXPECT_EQ(handler->useCount(), 1);
}

// Whether handleFinish is called depends on a handler being attached, not on the status: the
// context is already finished when "late" arrives, yet the next clear still finishes it.
TEST_F(RequestContextTest, AHandlerAttachedAfterClearingIsFinishedByTheNextClear) {
  auto context = makeContext();
  context->clearContext();
  context->setMainHandler(makeHandler(journal, "late"));
  context->clearContext();
  EXPECT_EQ(journal.take(), Lines{"late finish"});

  context->setMainHandler(makeHandler(journal, "later"));
  // Destruction counts as a clear too, so the last handler gets its finish without an explicit
  // call.
  context.reset();
  EXPECT_EQ(journal.take(), Lines{"later finish"});
}

}  // namespace
