/*
 * Checks how the startup and restart events are read, written, rendered as text and subscribed to.
 * Round trips go through the registered factories, while the failure cases call the nested readers
 * and writers directly to see codes that a factory would flatten to -1. Both events carry an
 * environment id as child 1866, and the restart event adds the operator's name as value 1402. The
 * order of these two fields matters: it decides what a record or message holds after a failure
 * halfway.
 */
#include "QRBLibCore/QRBStartupEvents.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QRBFunctionalityCore/QRBGUID.h"
#include "QRBFunctionalityCore/QRBInfo.h"
#include "QRBMessage/QRBMessage.h"
#include "RecordTestSupport.h"
#include "RecordingIterator.h"

namespace {

using QRB::QRBRestartEvent;
using QRB::QRBStartupEvent;
using QRBTest::expectedInfo;

// These keys must match the registered ones, as the helpers use them to find the factory.
const std::string kStartupKey = "agent:startup_event";
const std::string kRestartKey = "agent:restart_event";

TEST(QRBStartupEvent, RoundTripsThroughItsFactory) {
  // The default id is tried as well: it is written and read like any other and not treated as
  // absent.
  for (const QRB::QRBEID& eid : {QRBTest::envEid(), QRB::QRBEID()}) {
    SCOPED_TRACE(eid.toString());
    QRB::QRBMessageTree tree;
    const auto back = QRBTest::roundTrip(kStartupKey, QRBStartupEvent(eid), tree);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back, QRBStartupEvent(eid));
    EXPECT_EQ(tree.root().childIds(), (std::vector<std::uint32_t>{1866}));
  }
}

// The record's reader adds nothing to the id's own result: a missing or non-text value gives -1,
// and text that is no GUID gives kMalformedText.
TEST(QRBStartupEvent, ReaderPassesTheGuidReadResultOnUnchanged) {
  const struct {
    const char* label;
    const char* text;
    int expected;
  } cases[] = {
      {"no child 1866", "{}", -1},
      {"child without text", R"({"children":[[1866,{}]]})", -1},
      {"malformed GUID", R"({"children":[[1866,{"values":[[1,"6f1c0e2a"]]}]]})",
       QRB::QRBGUID::kMalformedText},
      {"GUID as integer", R"({"children":[[1866,{"values":[[1,7]]}]]})", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QRB::QRBMessageTree tree = QRBTest::treeFrom(c.text);
    QRBStartupEvent record(QRBTest::hostEid());
    EXPECT_EQ(QRBStartupEvent::Reader()(tree, record), c.expected);
    EXPECT_EQ(record.eid, QRBTest::hostEid());
    // The reader has to step back out of child 1866 on failure too. The same tree is read again
    // through the factory just below, which starts from where this read left the cursor.
    EXPECT_EQ(tree.depth(), 0u);

    const QRBTest::ReadOutcome outcome = QRBTest::readThrough(kStartupKey, tree);
    // The factory turns each reader failure into -1, even the malformed GUID for which the reader
    // itself returned kMalformedText. Callers that need the exact reason have to use the reader.
    EXPECT_EQ(outcome.result, -1);
    EXPECT_TRUE(outcome.outUntouched);
  }
}

TEST(QRBRestartEvent, RoundTripsThroughItsFactory) {
  const QRBRestartEvent records[] = {QRBRestartEvent(QRBTest::envEid(), "maintenance"),
                                     QRBRestartEvent(QRBTest::envEid(), ""),
                                     QRBRestartEvent(QRB::QRBEID(), "a \"quoted\" %name%")};
  for (const QRBRestartEvent& record : records) {
    SCOPED_TRACE(record.operatorName);
    QRB::QRBMessageTree tree;
    const auto back = QRBTest::roundTrip(kRestartKey, record, tree);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back, record);
    // An empty operator name is still written, as an empty text.
    EXPECT_EQ(tree.root().findString(1402), record.operatorName);
  }
}

TEST(QRBRestartEvent, ReaderNeedsBothFields) {
  const struct {
    const char* label;
    const char* text;
  } cases[] = {
      {"empty element", "{}"},
      {"no operator text",
       R"({"children":[[1866,{"values":[[1,"6f1c0e2a-93b4-4c1d-8e0f-0123456789ab"]]}]]})"},
      {"operator as integer",
       R"({"values":[[1402,3]],"children":[[1866,{"values":[[1,"6f1c0e2a-93b4-4c1d-8e0f-0123456789ab"]]}]]})"},
      {"no child 1866", R"({"values":[[1402,"ops"]]})"},
      {"malformed GUID", R"({"values":[[1402,"ops"]],"children":[[1866,{"values":[[1,"x"]]}]]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QRB::QRBMessageTree tree = QRBTest::treeFrom(c.text);
    QRBRestartEvent record;
    // Unlike the startup reader, this one answers -1 for a malformed GUID as well.
    EXPECT_EQ(QRBRestartEvent::Reader()(tree, record), -1);
    const QRBTest::ReadOutcome outcome = QRBTest::readThrough(kRestartKey, tree);
    EXPECT_EQ(outcome.result, -1);
    EXPECT_TRUE(outcome.outUntouched);
  }
}

// The id is read first and stored at once; then the operator text turns out to be missing. The
// record ends up with the new id and the old name, so after a failed read it is a mixture and
// should not be used.
TEST(QRBRestartEvent, FieldsReadBeforeAFailureKeepTheirNewValues) {
  QRB::QRBMessageTree tree = QRBTest::treeFrom(
      R"({"children":[[1866,{"values":[[1,"6f1c0e2a-93b4-4c1d-8e0f-0123456789ab"]]}]]})");
  QRBRestartEvent record(QRBTest::hostEid(), "before");
  EXPECT_EQ(QRBRestartEvent::Reader()(tree, record), -1);
  EXPECT_EQ(record.eid, QRBTest::envEid());
  EXPECT_EQ(record.operatorName, "before");
}

TEST(QRBRestartEvent, WriterStopsAtTheFirstFailedField) {
  const QRBRestartEvent record(QRBTest::envEid(), "ops");
  {
    QRBTest::RecordingIterator tree;
    // Makes the write of value 1402 fail with 6, an arbitrary code that the writer must return as
    // it is.
    tree.failWrite(1402, 6);
    EXPECT_EQ(QRBRestartEvent::Writer()(tree, record), 6);
  }
  {
    QRBTest::RecordingIterator tree;
    tree.failAddChild(1866, 5);
    EXPECT_EQ(QRBRestartEvent::Writer()(tree, record), 5);
    // The child comes first in writing too, so when adding it fails with 5, the operator name must
    // not have been written.
    EXPECT_TRUE(tree.root().values().empty());
  }
}

TEST(StartupAndRestartRendering, MatchTheirTemplatesAndParameters) {
  const std::string env = QRBTest::kEnvText;
  // Taken from a default id instead of being spelled out, so the test follows whatever text
  // toString gives for it.
  const std::string zeros = QRB::QRBEID().toString();
  const struct {
    const char* label;
    std::shared_ptr<const QRB::QRBEventData> record;
    QRB::QRBInfo expected;
    std::string rendered;
  } cases[] = {
      {"startup", std::make_shared<QRBStartupEvent>(QRBTest::envEid()),
       expectedInfo("Agent started %env%", {{"env", env, false}}), "Agent started " + env},
      {"startup, default", std::make_shared<QRBStartupEvent>(),
       expectedInfo("Agent started %env%", {{"env", zeros, false}}), "Agent started " + zeros},
      {"restart", std::make_shared<QRBRestartEvent>(QRBTest::envEid(), "ops"),
       expectedInfo("Operator %operator% at %env% started",
                    {{"operator", "ops", false}, {"env", env, false}}),
       "Operator ops at " + env + " started"},
      {"restart, empty operator", std::make_shared<QRBRestartEvent>(QRBTest::envEid(), ""),
       expectedInfo("Operator %operator% at %env% started",
                    {{"operator", "", false}, {"env", env, false}}),
       "Operator  at " + env + " started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QRBTest::expectRendering(*c.record, c.expected, c.rendered);
  }
}

TEST(StartupAndRestartSubscription, AddsExactlyTheSubscriptionName) {
  QRBStartupEvent startup;
  QRBRestartEvent restart;
  EXPECT_EQ(QRBStartupEvent::subscriptionName, "startup_events_subscription");
  EXPECT_EQ(QRBStartupEvent::category, "startup");
  EXPECT_EQ(QRBRestartEvent::subscriptionName, "restart_subscription");
  EXPECT_EQ(QRBRestartEvent::category, "restart");

  // Both events add to one message, so the list also shows that names are kept in the order they
  // were added.
  QRB::QRBMessage message;
  EXPECT_EQ(startup.addSubscriptionName(message), 0);
  EXPECT_EQ(restart.addSubscriptionName(message), 0);
  EXPECT_EQ(message.subscriptions(),
            (std::vector<std::string>{"startup_events_subscription", "restart_subscription"}));
  // The message's own refusal (already subscribed) is passed on.
  EXPECT_NE(startup.addSubscriptionName(message), 0);
}

}  // namespace
