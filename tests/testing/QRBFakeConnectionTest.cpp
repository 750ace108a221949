// The fake connection layer: each operation is the one call the connection
// layer makes, and nothing reaches a handler once its request has finished.
#include "QRBTesting/QRBFakeConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "QRBLibCore/QRBRequestSyncHandlerPrototype.h"
#include "QRBTesting/QRBRunTogether.h"
#include "RequestFixtures.h"

namespace {

using QRBTest::ContextHandle;
using QRBTest::Journal;
using QRBTest::liveHandlers;
using QRBTest::makeHandler;
using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

// One named operation on a fake connection. Keeping the operations in a table lets one test check
// each of them by its own result and another run them all against a finished request; the name
// goes into the failure trace.
struct Step {
  const char* name;
  std::function<void(QRB::QRBFakeConnection&)> run;
};

// EachStepIsOneCallOfTheConnectionLayer pairs this table with its own cases by index, so a step
// added, removed or moved here needs the same change there.
const Step kSteps[] = {
    {"start", [](QRB::QRBFakeConnection& c) { c.start(); }},
    {"progress", [](QRB::QRBFakeConnection& c) { c.progress("half way"); }},
    {"replyOk", [](QRB::QRBFakeConnection& c) { c.replyOk(); }},
    {"replyError", [](QRB::QRBFakeConnection& c) { c.replyError(-100, "Template web not found"); }},
    {"cancelled", [](QRB::QRBFakeConnection& c) { c.cancelled(); }},
    {"broken", [](QRB::QRBFakeConnection& c) { c.broken(); }},
    {"disconnected", [](QRB::QRBFakeConnection& c) { c.disconnected(); }},
    {"timeOut", [](QRB::QRBFakeConnection& c) { c.timeOut(); }},
    {"finish", [](QRB::QRBFakeConnection& c) { c.finish(); }},
};

// The handlers made by makeHandler write into the fixture's journal. As a member it outlives the
// fakes that a test body creates, which matters because destroying a fake can still finish a
// handler and so write a line.
class FakeConnectionTest : public ::testing::Test {
 protected:
  // Runs after the test body has ended and its local fakes and handles are gone, so a handler
  // still counted here is being held by something else.
  void TearDown() override { EXPECT_EQ(liveHandlers().load(), 0) << "a handler was leaked"; }

  // A fresh request with a journaling main handler.
  ContextHandle sentRequest(std::int64_t timeout = 0) {
    // A time-out of 0 means none: the clock does not fire one, though timeOut() still does so on
    // demand.
    ContextHandle context(new QRB::QRBRequestContextPrototype);
    context->setTimeout(timeout);
    context->setMainHandler(makeHandler(journal));
    return context;
  }

  // take() hands over the lines written since the last take and leaves the journal empty, so each
  // check sees the calls of its own step and no earlier ones.
  Journal journal;
};

// Shows which operations end a request. The replies and connection errors report to the handler
// but leave the request open, while timeOut reports an error and finishes, and finish finishes
// without an error.
TEST_F(FakeConnectionTest, EachStepIsOneCallOfTheConnectionLayer) {
  const struct {
    const char* step;
    Lines calls;
    bool finished;
  } cases[] = {
      {"start", {"h start"}, false},
      {"progress", {"h progress half way"}, false},
      {"replyOk", {"h ok"}, false},
      {"replyError", {"h error -100 Template web not found"}, false},
      {"cancelled", {"h error -3 The request was cancelled"}, false},
      {"broken", {"h error -5 Can't parse qrbagent message"}, false},
      {"disconnected", {"h error -4 Connection to qrbagent was closed"}, false},
      {"timeOut", {"h error -2 The request was timed out", "h finish"}, true},
      {"finish", {"h finish"}, true},
  };
  // Has to hold before the loop, which uses one index for both tables.
  ASSERT_EQ(std::size(cases), std::size(kSteps));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].step);
    // Catches rows that are in a different order in the two tables, which would otherwise compare
    // one step with another step's calls.
    ASSERT_STREQ(kSteps[i].name, cases[i].step);
    QRB::QRBFakeConnection connection(sentRequest());
    kSteps[i].run(connection);
    EXPECT_EQ(journal.take(), cases[i].calls);
    EXPECT_EQ(connection.context()->isFinished(), cases[i].finished);
    // Seven of the nine steps leave the request open, and destroying the fake would then write "h
    // finish" into the journal during the next round. Finishing here and dropping the line keeps
    // the rounds apart; for timeOut and finish the call adds nothing.
    connection.finish();
    journal.take();
  }
}

TEST_F(FakeConnectionTest, NothingReachesTheHandlerOnceTheRequestHasFinished) {
  for (const char* end : {"finish", "timeOut"}) {
    SCOPED_TRACE(end);
    QRB::QRBFakeConnection connection(sentRequest(1000));
    // The conversion to std::string makes this compare text; two const char pointers would be
    // compared by address.
    if (std::string(end) == "finish")
      connection.finish();
    else
      connection.timeOut();
    journal.take();
    // The table includes finish and timeOut themselves, so this also covers ending a request twice
    // and ending it in both ways.
    for (const Step& step : kSteps) {
      SCOPED_TRACE(step.name);
      step.run(connection);
      EXPECT_EQ(journal.take(), Lines{});
    }
    // 5000 ms is well past the time-out of 1000 ms, so it is the finished request that keeps the
    // clock from firing.
    EXPECT_FALSE(connection.advance(milliseconds(5000)));
    EXPECT_EQ(journal.take(), Lines{});
  }
}

TEST_F(FakeConnectionTest, TheClockFiresTheTimeOutOnceWhenItReachesIt) {
  QRB::QRBFakeConnection connection(sentRequest(5000));
  EXPECT_FALSE(connection.advance(milliseconds(4999)));
  // Were the step back subtracted, the clock would stand at 4979 and the single millisecond added
  // below would not reach 5000.
  EXPECT_FALSE(connection.advance(milliseconds(-20))) << "a step back counts as none";
  EXPECT_EQ(connection.elapsed(), milliseconds(4999));
  EXPECT_EQ(journal.take(), Lines{});
  // 4999 + 1 is exactly 5000: the time-out fires on reaching its value, not on passing it.
  EXPECT_TRUE(connection.advance(milliseconds(1)));
  EXPECT_EQ(journal.take(), (Lines{"h error -2 The request was timed out", "h finish"}));
  EXPECT_TRUE(connection.context()->isFinished());
  EXPECT_FALSE(connection.advance(milliseconds(5000)));
  // The clock runs on after the time-out has fired: 5000 + 5000, with the negative step left out.
  EXPECT_EQ(connection.elapsed(), milliseconds(10000));
}

TEST_F(FakeConnectionTest, TheClockFiresNothingWhereTheConnectionLayerWouldNot) {
  const struct {
    const char* name;
    std::int64_t timeout;
    // What happens to the request before the clock moves at all.
    std::function<void(QRB::QRBFakeConnection&)> before;
  } cases[] = {
      {"no time-out", 0, [](QRB::QRBFakeConnection&) {}},
      {"negative time-out", -1, [](QRB::QRBFakeConnection&) {}},
      {"replied and finished first", 100, [](QRB::QRBFakeConnection& c) { c.finish(); }},
      {"timed out on demand first", 100, [](QRB::QRBFakeConnection& c) { c.timeOut(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QRB::QRBFakeConnection connection(sentRequest(c.timeout));
    c.before(connection);
    journal.take();
    EXPECT_FALSE(connection.advance(milliseconds::max()));
    // Adding the largest value to itself would overflow a signed count, so the clock has to stay
    // at its maximum.
    EXPECT_FALSE(connection.advance(milliseconds::max())) << "the clock saturates";
    EXPECT_EQ(connection.elapsed(), milliseconds::max());
    EXPECT_EQ(journal.take(), Lines{});
    // The two cases without a usable time-out are still open here; finishing them now keeps their
    // "h finish" out of the next case.
    connection.finish();
    journal.take();
  }
  // The largest time-out can still be reached: at one millisecond below the maximum nothing fires,
  // and the next step saturates to exactly the time-out and fires it.
  QRB::QRBFakeConnection longest(sentRequest(std::numeric_limits<std::int64_t>::max()));
  EXPECT_FALSE(longest.advance(milliseconds::max() - milliseconds(1)));
  EXPECT_TRUE(longest.advance(milliseconds::max()));
  journal.take();
}

TEST_F(FakeConnectionTest, TheFakeHoldsTheContextLikeTheConnectionLayer) {
  ContextHandle context = sentRequest();
  // A plain pointer, because the handle is moved away below and another handle would change the
  // count being checked. It is valid just as long as the fake keeps the context alive.
  QRB::QRBRequestContextPrototype* raw = context.get();
  {
    QRB::QRBFakeConnection connection(std::move(context));
    EXPECT_EQ(raw->useCount(), 2) << "the context and its time-out handler";
    connection.progress("alone");
    EXPECT_EQ(journal.take(), Lines{"h progress alone"});
  }
  // The last handle went with the fake: the attached handler was finished.
  EXPECT_EQ(journal.take(), Lines{"h finish"});
  EXPECT_THROW(QRB::QRBFakeConnection{ContextHandle()}, std::invalid_argument);
}

TEST_F(FakeConnectionTest, ASynchronousHandlerRecordsWhatTheFakeReplied) {
  // The handler and the context are given to each other, so the handler can be asked for the error
  // after the fake has replied.
  boost::intrusive_ptr<QRB::QRBRequestSyncHandlerPrototype> handler(
      new QRB::QRBRequestSyncHandlerPrototype);
  ContextHandle context(new QRB::QRBRequestContextPrototype);
  context->setMainHandler(handler);
  handler->setContext(context);
  QRB::QRBFakeConnection connection(context);
  connection.replyError(-6, "bad id 7");
  EXPECT_EQ(handler->getLastError().code, -6);
  EXPECT_EQ(handler->getLastError().message, "bad id 7");
  // replyError left the request open, so the time-out still gets through and replaces the recorded
  // error -6 with -2.
  connection.timeOut();
  EXPECT_EQ(handler->getLastError().code, -2);
  EXPECT_TRUE(context->isFinished());
  // Undoes the link from the handler back to the context before the local handles go.
  handler->setContext(ContextHandle());
}

// The fake's own state on two threads: two clocks that reach the time-out at
// once fire it once.
TEST_F(FakeConnectionTest, TwoThreadsAdvancingTogetherFireTheTimeOutOnce) {
  // One round may happen to run the two threads one after the other; repeating it gives the
  // overlapping orders more chances to occur.
  for (int round = 0; round < 20; ++round) {
    QRB::QRBFakeConnection connection(sentRequest(10));
    // Each thread writes its own element, and both are read after runTogether has returned, so the
    // array needs no lock.
    bool fired[2] = {false, false};
    QRB::runTogether([&] { fired[0] = connection.advance(milliseconds(10)); },
                     [&] { fired[1] = connection.advance(milliseconds(10)); });
    // Either step of 10 ms reaches the time-out alone, so exactly one call must report it: both
    // true would be a double firing, both false a lost one.
    EXPECT_NE(fired[0], fired[1]) << "round " << round;
    EXPECT_EQ(journal.take(), (Lines{"h error -2 The request was timed out", "h finish"}));
  }
}

// Progress racing the time-out, as a module's locking must take it. In every
// order: one time-out error, then one handleFinish; the progress report comes
// at most once, and may come even after the finish (the context reports
// progress without its lock, to a handler it fetched before the finish).
TEST_F(FakeConnectionTest, ProgressRacingTheTimeOutKeepsTheTimeOutsOrder) {
  const std::string timedOut = "h error -2 The request was timed out";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    QRB::QRBFakeConnection connection(sentRequest());
    QRB::runTogether([&] { connection.progress("late"); }, [&] { connection.timeOut(); });
    // Taken once both bodies have ended, so no further line can arrive while the order is being
    // checked.
    const Lines calls = journal.take();
    const auto error = std::find(calls.begin(), calls.end(), timedOut);
    const auto finish = std::find(calls.begin(), calls.end(), "h finish");
    // Both searches must have found their line before the positions are compared, as a missing
    // line would give the end iterator.
    ASSERT_NE(error, calls.end());
    ASSERT_NE(finish, calls.end());
    EXPECT_LT(error, finish);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), timedOut), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "h finish"), 1);
    EXPECT_LE(std::count(calls.begin(), calls.end(), "h progress late"), 1);
  }
}

}  // namespace
