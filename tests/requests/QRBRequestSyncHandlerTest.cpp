/*
 * Exercises a request handler that keeps the outcome of a request in its contexts, so that a
 * caller can read it afterwards. The handler can hold two of them: the context whose main handler
 * it is, and one other, which getContext prefers. Outcomes go in through handleOk, handleError and
 * handleTimeout and come back through getLastError, with a context made on demand when none was
 * given. A main handler and its context hold each other, so a test that links them has to finish
 * or clear the context before it ends, or the fixture's final count of live handlers fails.
 */
#include "QRBLibCore/QRBRequestSyncHandlerPrototype.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QRBLibCore/QRBErrors.h"
#include "RequestFixtures.h"

namespace {

using QRB::QRBRequestErrorData;
using QRBTest::ContextHandle;
using QRBTest::Journal;
using QRBTest::liveHandlers;
using QRBTest::makeContext;
using QRBTest::makeHandler;
using Lines = std::vector<std::string>;

// Makes the protected getContext callable and ties each instance to liveHandlers(), the counter
// TearDown compares with zero.
class SyncHandler : public QRB::QRBRequestSyncHandlerPrototype {
 public:
  SyncHandler() : live(liveHandlers()) {}
  using QRB::QRBRequestSyncHandlerPrototype::getContext;

 private:
  QRBTest::LiveCounter live;
};
using SyncHandle = boost::intrusive_ptr<SyncHandler>;

ContextHandle plainContext() { return ContextHandle(new QRB::QRBRequestContextPrototype); }

class SyncHandlerTest : public ::testing::Test {
 protected:
  // Runs after the test body's local handles are gone but before the fixture's members are
  // destroyed. The fixture's own reference must therefore be dropped here, or the count would
  // still include it.
  void TearDown() override {
    sync.reset();
    EXPECT_EQ(liveHandlers().load(), 0) << "a handler was leaked";
  }

  // A context whose main handler is `sync`, given to `sync` as well; the
  // caller breaks the cycle with clearContext.
  ContextHandle ownContext(const SyncHandle& sync) {
    ContextHandle context = plainContext();
    // The main handler goes in first: setContext files a context that does not yet name this
    // handler as the other context, not as the main one.
    context->setMainHandler(sync);
    sync->setContext(context);
    return context;
  }

  Journal journal;
  SyncHandle sync{new SyncHandler};
};

TEST_F(SyncHandlerTest, KeepsTheContextItIsMainHandlerOfAsMainContext) {
  ContextHandle context = ownContext(sync);
  EXPECT_EQ(sync->getContext().get(), context.get());

  sync->handleOk();
  EXPECT_EQ(sync->getLastError().code, 0);
  EXPECT_EQ(sync->getLastError().message, "");

  sync->handleError(QRBRequestErrorData(-6, "Invalid parameters was specified"));
  EXPECT_EQ(sync->getLastError().code, -6);
  EXPECT_EQ(sync->getLastError().message, "Invalid parameters was specified");
  EXPECT_EQ(context->getLastError().code, -6);
  EXPECT_EQ(QRB::getLastErrorData().code, -6) << "recording also sets the thread's last error";

  sync->handleOk();
  EXPECT_EQ(sync->getLastError().code, 0) << "success overwrites an earlier error";
  EXPECT_EQ(sync->getLastError().message, "");
  context->clearContext();
}

TEST_F(SyncHandlerTest, TheOutcomeOfATimeoutStaysReadableAfterTheContextFinished) {
  auto context = makeContext();
  context->setMainHandler(sync);
  sync->setContext(context);
  // The time-out makes the context finish and let go of its main handler. That breaks the cycle,
  // so no clearContext is needed, while the handler still holds the context and can read the error
  // from it.
  context->fireTimeout();
  EXPECT_TRUE(context->isFinished());
  EXPECT_FALSE(context->getMainHandler());
  EXPECT_EQ(sync->getLastError().code, -2);
  EXPECT_EQ(sync->getLastError().message, "The request was timed out");
}

TEST_F(SyncHandlerTest, DefaultHandleTimeoutRecordsMinusTwo) {
  // No context was set, so the outcome goes into one the handler makes for itself.
  sync->handleTimeout();
  EXPECT_EQ(sync->getLastError().code, -2);
  EXPECT_EQ(sync->getLastError().message, "The request was timed out");
}

TEST_F(SyncHandlerTest, WithoutAContextItMakesOneAndKeepsUsingIt) {
  EXPECT_EQ(sync->getLastError().code, 0);
  EXPECT_EQ(sync->getLastError().message, "");
  ContextHandle made = sync->getContext();
  ASSERT_TRUE(made);
  // The handler does not make itself main handler of the context it creates, so no cycle arises
  // and nothing has to be cleared.
  EXPECT_FALSE(made->getMainHandler());
  EXPECT_EQ(sync->getContext().get(), made.get());

  sync->handleError(QRBRequestErrorData(-7, "no vocabulary"));
  EXPECT_EQ(sync->getContext().get(), made.get());
  EXPECT_EQ(made->getLastError().code, -7);
  EXPECT_EQ(sync->getLastError().message, "no vocabulary");
}

TEST_F(SyncHandlerTest, AnOutcomeWithoutAContextLandsInAFreshOne) {
  sync->handleError(QRBRequestErrorData(-5, "broken"));
  EXPECT_EQ(sync->getLastError().code, -5);
  EXPECT_EQ(sync->getContext()->getLastError().code, -5);
}

TEST_F(SyncHandlerTest, WithBothContextsEachRecordsTheOutcome) {
  ContextHandle mine = ownContext(sync);
  ContextHandle other = plainContext();
  sync->setContext(other);
  EXPECT_EQ(sync->getContext().get(), other.get()) << "the other context comes first";

  // One call writes to both contexts; the checks below read each context directly, since
  // getLastError on the handler gives a single answer.
  sync->handleError(QRBRequestErrorData(-4, "closed"));
  EXPECT_EQ(mine->getLastError().code, -4);
  EXPECT_EQ(other->getLastError().code, -4);
  EXPECT_EQ(sync->getLastError().message, "closed");
  mine->clearContext();
}

TEST_F(SyncHandlerTest, AContextWithoutMainHandlerOrWithAnotherOneIsTheOtherContext) {
  auto other = makeHandler(journal);
  ContextHandle ofOther = plainContext();
  ofOther->setMainHandler(other);
  sync->setContext(ofOther);
  EXPECT_EQ(sync->getContext().get(), ofOther.get());

  ContextHandle bare = plainContext();
  sync->setContext(bare);
  EXPECT_EQ(sync->getContext().get(), bare.get());
  // Only the test's own handle is left, which shows that the bare context took the same field
  // instead of being kept beside the first.
  EXPECT_EQ(ofOther->useCount(), 1) << "the replaced context was released";
  ofOther->clearContext();
  journal.take();
}

TEST_F(SyncHandlerTest, AnEmptyHandleClearsOneFieldPerCallOtherContextFirst) {
  ContextHandle mine = ownContext(sync);
  ContextHandle other = plainContext();
  sync->setContext(other);
  // One reference is the test's, the other the handler's. The counts below fall to 1 as the
  // matching field is emptied.
  EXPECT_EQ(other->useCount(), 2);

  sync->setContext(ContextHandle());
  EXPECT_EQ(other->useCount(), 1);
  EXPECT_EQ(sync->getContext().get(), mine.get());

  sync->setContext(ContextHandle());
  EXPECT_EQ(mine->useCount(), 1) << "mainContext is empty now";
  ContextHandle fresh = sync->getContext();
  EXPECT_NE(fresh.get(), mine.get());
  EXPECT_NE(fresh.get(), other.get());

  // With both empty, an empty handle is harmless.
  sync->setContext(ContextHandle());
  sync->setContext(ContextHandle());
  // The handler has forgotten this context, but the context still names it as main handler, so the
  // cycle's remaining half must be cleared for the handler to be destroyed.
  mine->clearContext();
}

TEST_F(SyncHandlerTest, ProgressGoesOnlyToAnotherMainHandler) {
  {
    SCOPED_TRACE("attached beside another main handler");
    auto main = makeHandler(journal, "main");
    ContextHandle context = plainContext();
    context->setMainHandler(main);
    sync->setContext(context);
    // The handler passes progress on to the main handler of its other context, hence the "main"
    // prefix on these journal entries.
    sync->handleProgress(QRB::QRBRequestProgressData("1 of 2"));
    sync->handleProgress(QRB::QRBRequestProgressData("2 of 2"));
    // Progress reported on the context goes to the main handler directly.
    context->freportProgress("%s", "direct");
    EXPECT_EQ(journal.take(),
              (Lines{"main progress 1 of 2", "main progress 2 of 2", "main progress direct"}));
    context->clearContext();
    // Discards whatever clearing the context wrote, so that the final check sees only entries from
    // the two blocks that follow.
    journal.take();
    sync->setContext(ContextHandle());
  }
  {
    SCOPED_TRACE("the sync handler is the main handler");
    // Here the only main handler is the sync handler itself, so there is nobody else to pass
    // progress to and it is dropped. The code stays 0 because progress is not an outcome.
    ContextHandle context = ownContext(sync);
    sync->handleProgress(QRB::QRBRequestProgressData("dropped"));
    context->reportProgress(QRB::QRBRequestProgressData("dropped too"));
    EXPECT_EQ(sync->getLastError().code, 0);
    context->clearContext();
  }
  {
    SCOPED_TRACE("a context without a main handler");
    sync->setContext(plainContext());
    sync->handleProgress(QRB::QRBRequestProgressData("dropped"));
  }
  EXPECT_EQ(journal.take(), Lines{});
}

TEST_F(SyncHandlerTest, CancelReturnsMinusOneAndChangesNothing) {
  ContextHandle context = ownContext(sync);
  // An error is recorded first so that a cancel which overwrote the outcome would show up as
  // something other than -3.
  sync->handleError(QRBRequestErrorData(-3, "cancelled"));
  EXPECT_EQ(sync->cancel(), -1);
  EXPECT_EQ(sync->getContext().get(), context.get());
  EXPECT_EQ(context->getMainHandler().get(), sync.get());
  EXPECT_FALSE(context->isFinished());
  EXPECT_EQ(sync->getLastError().code, -3);
  context->clearContext();
}

TEST_F(SyncHandlerTest, DestroyingTheHandlerReleasesBothContexts) {
  ContextHandle mine = ownContext(sync);
  ContextHandle other = plainContext();
  sync->setContext(other);
  mine->clearContext();  // the context lets go of the handler
  sync.reset();
  // Each count was 2 while the handler lived. Had the first context not been cleared, it would
  // have kept the handler alive and both counts would have stayed at 2.
  EXPECT_EQ(mine->useCount(), 1);
  EXPECT_EQ(other->useCount(), 1);
}

}  // namespace
