/*
 * Checks what a request handler does by default. The time-out, cancel, broken and disconnect
 * callbacks each end in one handleError with a fixed code and text, and defaultHandleError does
 * the same for a given code, taking the text from the registered error maps. The tests call a
 * recording handler directly, without a connection, and compare its journal. The rest covers
 * doCancel and the counted handle a handler keeps to its context.
 */
#include "QRBLibCore/QRBRequestHandlerPrototype.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QRBLibCore/QRBErrors.h"
#include "QRBLibCore/QRBRequestContextPrototype.h"
#include "RequestFixtures.h"

namespace {

using QRBTest::ContextHandle;
using QRBTest::HandlerHandle;
using QRBTest::Journal;
using QRBTest::liveHandlers;
using QRBTest::makeHandler;
using QRBTest::RecordingHandler;
using Lines = std::vector<std::string>;

class RequestHandlerTest : public ::testing::Test {
 protected:
  // Handles local to the test body are gone by now, so a remaining handler is held by something
  // that should have released it.
  void TearDown() override { EXPECT_EQ(liveHandlers().load(), 0) << "a handler was leaked"; }

  Journal journal;
};

TEST_F(RequestHandlerTest, FailureCallbacksDefaultToOneErrorWithTheirCode) {
  // Each callback has its own code, so a handler that overrides only handleError can still tell a
  // closed connection (-4) from an unreadable message (-5).
  const struct {
    const char* name;
    void (QRB::QRBRequestHandlerPrototype::*callback)();
    std::string expected;
  } cases[] = {
      {"handleTimeout", &QRB::QRBRequestHandlerPrototype::handleTimeout,
       "h error -2 The request was timed out"},
      {"handleCancel", &QRB::QRBRequestHandlerPrototype::handleCancel,
       "h error -3 The request was cancelled"},
      {"handleBroken", &QRB::QRBRequestHandlerPrototype::handleBroken,
       "h error -5 Can't parse qrbagent message"},
      {"handleDisconnect", &QRB::QRBRequestHandlerPrototype::handleDisconnect,
       "h error -4 Connection to qrbagent was closed"},
  };
  auto handler = makeHandler(journal);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ((*handler).*(c.callback))();
    EXPECT_EQ(journal.take(), Lines{c.expected});
  }
}

TEST_F(RequestHandlerTest, OtherCallbacksDoNothingByDefault) {
  // Only what every handler must supply is overridden.
  struct Minimal : QRB::QRBRequestHandlerPrototype {
    explicit Minimal(Journal& j) : journal(j) {}
    int cancel() override { return 0; }
    void handleOk() override { journal.add("ok"); }
    // Together with handleOk this would reveal a default that forwards to one of the required
    // callbacks instead of doing nothing.
    void handleError(const QRB::QRBRequestErrorData&) override { journal.add("error"); }
    Journal& journal;
  };
  boost::intrusive_ptr<Minimal> handler(new Minimal(journal));
  handler->handleStart();
  handler->handleFinish();
  handler->handleProgress(QRB::QRBRequestProgressData("50%"));
  EXPECT_EQ(journal.take(), Lines{});
}

TEST_F(RequestHandlerTest, DefaultHandleErrorUsesTheLibraryText) {
  // A code without a text gets a generic one that names the code. That goes for 0 as well, which
  // is not treated as success here.
  const struct {
    std::int32_t code;
    std::string expected;
  } cases[] = {
      {-18, "h error -18 No more disk space available"},
      {-6, "h error -6 Invalid parameters was specified"},
      {-8, "h error -8 The request was not properly initialized"},
      {-42, "h error -42 unknown error : -42"},
      {0, "h error 0 unknown error : 0"},
  };
  auto handler = makeHandler(journal);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    handler->defaultHandleError(c.code);
    EXPECT_EQ(journal.take(), Lines{c.expected});
  }
}

// A module's texts that expect arguments, which defaultHandleError never has.
// Registered once for the whole binary, with codes no other test uses.
const std::string& longText() {
  // Static, so that the pointer put into the error map stays valid after the call.
  static const std::string text = std::string(3000, '%') + std::string(3000, 'x');
  return text;
}

void registerTextsWithConversions() {
  // Registered by its address, so it must not be a local that disappears when the function
  // returns.
  static QRB::QRBErrorMap moduleTexts = {
      {-506, longText().c_str()},
      {-500, "Module failed on %s"},
      {-501, "%n bytes written"},
      {-502, "100%% done"},
      {-503, "%s%s%s%s%s%s%s%s %d %f %p %n%%"},
      {-504, "%"},
      {-505, "50%%%"},
  };
  // A static's initialiser runs once, so calling the function again, as in a repeated test run,
  // does not register the map twice. The comma expression merely supplies a value to store.
  static const bool registered = (QRB::addErrorMap(&moduleTexts), true);
  (void)registered;
}

// Without arguments a conversion such as %s stays as text, but a doubled sign still becomes a
// single one. In "50%%%" the first two signs fold into one and the third stands alone, which gives
// "50%%".
TEST_F(RequestHandlerTest, DefaultHandleErrorGivesAModuleTextAsItStands) {
  registerTextsWithConversions();
  const struct {
    std::int32_t code;
    std::string expected;
  } cases[] = {
      {-500, "h error -500 Module failed on %s"},
      {-501, "h error -501 %n bytes written"},
      {-502, "h error -502 100% done"},
      {-503, "h error -503 %s%s%s%s%s%s%s%s %d %f %p %n%"},
      {-504, "h error -504 %"},
      {-505, "h error -505 50%%"},
      // 1500 signs from the doubled ones, then x up to the 4095-character cut.
      {-506, "h error -506 " + std::string(1500, '%') + std::string(2595, 'x')},
  };
  auto handler = makeHandler(journal);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    handler->defaultHandleError(c.code);
    EXPECT_EQ(journal.take(), Lines{c.expected});
  }
  // With arguments the same texts are formats, as ever.
  std::string out;
  // Here an argument is supplied, so %s is replaced; the doubled sign of -502 folds as before and
  // its extra argument goes unused.
  EXPECT_TRUE(QRB::formatError(QRB::QRBLibErrors, -500, &out, "db"));
  EXPECT_EQ(out, "Module failed on db");
  EXPECT_TRUE(QRB::formatError(QRB::QRBLibErrors, -502, &out, 0));
  EXPECT_EQ(out, "100% done");
}

TEST_F(RequestHandlerTest, DefaultHandleErrorGoesThroughTheVirtualHandleError) {
  auto handler = makeHandler(journal);
  // Calling through the base type shows that the default callback reaches the derived handleError.
  HandlerHandle base = handler;
  base->handleTimeout();
  EXPECT_EQ(journal.take(), Lines{"h error -2 The request was timed out"});
}

TEST_F(RequestHandlerTest, DoCancelReleasesTheHandleAndReturnsTrue) {
  auto handler = makeHandler(journal);
  auto other = makeHandler(journal, "other");
  // The only reference to the other handler is moved in, so that handler is destroyed by the time
  // the count is read, leaving just the one being called.
  EXPECT_TRUE(handler->doCancel(std::move(other)));
  EXPECT_EQ(liveHandlers().load(), 1) << "the only reference went with doCancel";
  // An empty handle is accepted and gives the same answer.
  EXPECT_TRUE(handler->doCancel(HandlerHandle()));
  EXPECT_EQ(journal.take(), Lines{}) << "doCancel calls nothing on either handler";
}

TEST_F(RequestHandlerTest, StoresAndReturnsItsContext) {
  auto handler = makeHandler(journal);
  EXPECT_FALSE(handler->getContext());

  ContextHandle context(new QRB::QRBRequestContextPrototype);
  handler->setContext(context);
  EXPECT_EQ(handler->getContext().get(), context.get());
  // One reference is the test's, the other the handler's; setting an empty handle below gives the
  // second one back.
  EXPECT_EQ(context->useCount(), 2);
  EXPECT_FALSE(context->getMainHandler()) << "storing the context changes nothing in it";

  handler->setContext(ContextHandle());
  EXPECT_FALSE(handler->getContext());
  EXPECT_EQ(context->useCount(), 1);
}

TEST_F(RequestHandlerTest, DestroyingTheHandlerReleasesItsContext) {
  // Declared outside the block so that its count can still be read after the handler is gone.
  ContextHandle context(new QRB::QRBRequestContextPrototype);
  {
    auto handler = makeHandler(journal);
    handler->setContext(context);
  }
  EXPECT_EQ(context->useCount(), 1);
}

}  // namespace
