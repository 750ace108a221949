/*
 * Tests the audit record from message to rendered text: its writer and reader, the factory found
 * under its key, its rendering and its subscription name. The user and the operation are required,
 * so a failure on either is returned to the caller; the note, address, environment id and extra
 * code are optional, and a failure there is passed over. minimalRecord sets just the required pair
 * and fullRecord adds the optional ones. Iterators that fail on a chosen id show which result
 * reaches the caller.
 */
#include "QRBLibCore/QRBAuditEvent.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QRBCommon/QRBIPv6.h"
#include "QRBFunctionalityCore/QRBInfo.h"
#include "QRBMessage/QRBMessage.h"
#include "RecordTestSupport.h"
#include "RecordingIterator.h"

namespace {

using QRB::QRBAuditEvent;
using QRBTest::expectedInfo;

const std::string kAuditKey = "agent:audit_event";

// The check only records a failure: with a text that does not parse, the test still goes on with
// whatever `ip` holds.
QRB::QRBIPv6 address(const char* text) {
  QRB::QRBIPv6 ip;
  EXPECT_TRUE(QRB::QRBIPv6::fromString(text, ip)) << text;
  return ip;
}

QRBAuditEvent minimalRecord() {
  QRBAuditEvent record;
  record.user = "alice";
  record.operation = QRBAuditEvent::OperationLogoff;
  return record;
}

// Sets every optional field, so the writer tries each of them; the tests that make a single write
// fail depend on this.
QRBAuditEvent fullRecord() {
  QRBAuditEvent record = minimalRecord();
  record.note = "from the console";
  record.ip = address("192.0.2.7");
  record.eid = QRBTest::envEid();
  record.extraCode = 12;
  return record;
}

TEST(QRBAuditEvent, DefaultRecordHasTheAbsentForms) {
  const QRBAuditEvent record;
  EXPECT_TRUE(record.note.empty());
  EXPECT_TRUE(record.user.empty());
  EXPECT_TRUE(record.ip.isAny());
  EXPECT_FALSE(record.eid.isValid());
  EXPECT_EQ(record.extraCode, -1);
  // A default record's operation code has no name, and the lookup reports that as null rather than
  // as an empty text.
  EXPECT_EQ(record.operationName(), nullptr);
}

TEST(QRBAuditEvent, RoundTripsThroughItsFactory) {
  // The extra code 0 has to come back as 0 and not turn into the absent form, -1.
  QRBAuditEvent zeroExtra = minimalRecord();
  zeroExtra.extraCode = 0;
  const QRBAuditEvent records[] = {minimalRecord(), fullRecord(), zeroExtra};
  for (const QRBAuditEvent& record : records) {
    SCOPED_TRACE(record.note + "/" + std::to_string(record.extraCode));
    QRB::QRBMessageTree tree;
    const auto back = QRBTest::roundTrip(kAuditKey, record, tree);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back, record);
  }
}

TEST(QRBAuditEvent, AbsentOptionalFieldsAreLeftOut) {
  QRBTest::RecordingIterator tree;
  ASSERT_EQ(QRBAuditEvent::Writer()(tree, minimalRecord()), 0);
  // Comparing the calls, not just the resulting tree, shows that the writer does not even attempt
  // an absent field.
  EXPECT_EQ(tree.calls(),
            (std::vector<std::string>{"writeString(\"alice\",2247)", "writeInt(1,2082)"}));
  EXPECT_EQ(tree.root().childCount(), 0u);
}

// Values and children are separate lists in an element, so their orders are checked separately:
// note, extra code, user and operation as values, then address and environment id as children.
TEST(QRBAuditEvent, PresentOptionalFieldsAreWrittenInOrder) {
  QRB::QRBMessageTree tree;
  ASSERT_EQ(QRBAuditEvent::Writer()(tree, fullRecord()), 0);
  std::vector<std::uint32_t> valueIds;
  for (const auto& entry : tree.root().values()) valueIds.push_back(entry.id);
  EXPECT_EQ(valueIds, (std::vector<std::uint32_t>{1962, 1320, 2247, 2082}));
  EXPECT_EQ(tree.root().childIds(), (std::vector<std::uint32_t>{1262, 1866}));
  EXPECT_EQ(tree.root().findChild(1262)->findString(1), address("192.0.2.7").toString());

  // extraCode 0 is a value; only -1 is absent.
  QRBAuditEvent zero = minimalRecord();
  zero.extraCode = 0;
  QRB::QRBMessageTree zeroTree;
  ASSERT_EQ(QRBAuditEvent::Writer()(zeroTree, zero), 0);
  EXPECT_EQ(zeroTree.root().findInt(1320), 0);
}

TEST(QRBAuditEvent, ReadingOnlyTheRequiredFieldsGivesTheDefaults) {
  QRB::QRBMessageTree tree = QRBTest::treeFrom(R"({"values":[[2247,"bob"],[2082,4]]})");
  QRBAuditEvent record;
  ASSERT_EQ(QRBAuditEvent::Reader()(tree, record), 0);
  // Built from a default record, so the comparison also covers the optional fields that the
  // message does not hold.
  QRBAuditEvent expected;
  expected.user = "bob";
  expected.operation = 4;
  EXPECT_EQ(record, expected);
}

// The note is stored as an integer, the extra code as text, and both children hold text that does
// not parse. The read still returns 0 and these fields end in their absent forms.
TEST(QRBAuditEvent, BrokenOptionalFieldsAreIgnored) {
  QRB::QRBMessageTree tree = QRBTest::treeFrom(R"({
      "values":[[1962,5],[1320,"x"],[2247,"bob"],[2082,0]],
      "children":[[1262,{"values":[[1,"not an address"]]}],[1866,{"values":[[1,"bad"]]}]]})");
  QRBAuditEvent record;
  record.extraCode = 77;  // the reader resets it before its optional read
  ASSERT_EQ(QRBAuditEvent::Reader()(tree, record), 0);
  EXPECT_TRUE(record.note.empty());
  EXPECT_TRUE(record.ip.isAny());
  EXPECT_FALSE(record.eid.isValid());
  EXPECT_EQ(record.extraCode, -1);
  EXPECT_EQ(record.operation, 0);
  // A child whose content cannot be read must still be left again, or later reads would look
  // inside it.
  EXPECT_EQ(tree.depth(), 0u);
}

TEST(QRBAuditEvent, ReaderPassesTheIteratorsResultForARequiredField) {
  const struct {
    const char* label;
    std::uint32_t failing;
  } cases[] = {{"user", 2247}, {"operation", 2082}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QRBTest::RecordingIterator tree(
        QRBTest::treeFrom(R"({"values":[[2247,"bob"],[2082,3]]})").root());
    // The reader reports a missing field as -1, so getting 42 back shows that the iterator's own
    // code was passed on.
    tree.failRead(c.failing, 42);
    QRBAuditEvent record;
    record.operation = 9;
    EXPECT_EQ(QRBAuditEvent::Reader()(tree, record), 42);
    // The message stores 3. It must not reach the record when the operation read fails, nor when
    // the user read has failed.
    EXPECT_EQ(record.operation, 9);
  }
}

// The texts cover both fields missing, either one missing, and either one stored as the wrong
// kind. A wrong kind counts as missing: the factory returns -1 and does not set the output
// pointer.
TEST(QRBAuditEvent, FactoryReadFailsWithoutARequiredField) {
  const char* texts[] = {
      "{}",
      R"({"values":[[2247,"bob"]]})",
      R"({"values":[[2082,1]]})",
      R"({"values":[[2247,"bob"],[2082,"1"]]})",
      R"({"values":[[2247,7],[2082,1]]})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const QRBTest::ReadOutcome outcome = QRBTest::readThrough(kAuditKey, QRBTest::treeFrom(text));
    EXPECT_EQ(outcome.result, -1);
    EXPECT_TRUE(outcome.outUntouched);
  }
}

TEST(QRBAuditEvent, WriterReturnsTheFirstRequiredFailureAndIgnoresOptionalOnes) {
  const struct {
    std::uint32_t failing;
    // An optional id expects 0 although its write fails with 8; a required id expects that 8 back.
    int expected;
  } cases[] = {{1962, 0}, {1320, 0}, {2247, 8}, {2082, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    QRBTest::RecordingIterator tree;
    tree.failWrite(c.failing, 8);
    EXPECT_EQ(QRBAuditEvent::Writer()(tree, fullRecord()), c.expected);
  }
  QRBTest::RecordingIterator tree;
  // The address child cannot be added here, yet the writer carries on and still adds the
  // environment id as child 1866.
  tree.failAddChild(1262, 8);
  EXPECT_EQ(QRBAuditEvent::Writer()(tree, fullRecord()), 0);
  EXPECT_EQ(tree.root().childIds(), (std::vector<std::uint32_t>{1866}));
}

// Codes 0 to 4 have names. 5 and -1 lie just outside that range and 1000 far beyond it, so the
// lookup has to check both ends.
TEST(QRBAuditEvent, OperationNamesComeFromTheTable) {
  const struct {
    std::int32_t code;
    const char* name;
  } cases[] = {{0, "logon"},        {1, "logoff"}, {2, "expired"}, {3, "terminated"},
               {4, "logon_failed"}, {5, nullptr},  {-1, nullptr},  {1000, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    QRBAuditEvent record;
    record.operation = c.code;
    if (c.name == nullptr) {
      EXPECT_EQ(record.operationName(), nullptr);
    } else {
      ASSERT_NE(record.operationName(), nullptr);
      EXPECT_STREQ(record.operationName(), c.name);
    }
  }
}

// The " on %env%" part and its argument appear only when the record has a valid environment id. A
// code without a name is rendered with its number, as in "unknown operation 7".
TEST(QRBAuditEvent, RendersWithAndWithoutAnEnvironment) {
  const std::string templateText = "User %user% from %ip% was performed %op%";
  QRBAuditEvent failed = minimalRecord();
  failed.operation = QRBAuditEvent::OperationLogonFailed;
  failed.ip = address("192.0.2.7");
  QRBAuditEvent onEnv = failed;
  onEnv.eid = QRBTest::envEid();
  QRBAuditEvent unknown = minimalRecord();
  unknown.operation = 7;
  // An unset address is rendered in its any-address form, not left out. Both address texts come
  // from toString, so the test does not depend on how that spells them.
  const std::string any = QRB::QRBIPv6().toString();
  const std::string ip = address("192.0.2.7").toString();

  const struct {
    const char* label;
    QRBAuditEvent record;
    QRB::QRBInfo expected;
    std::string rendered;
  } cases[] = {
      {"no environment", failed,
       expectedInfo(templateText,
                    {{"user", "alice", false}, {"ip", ip, false}, {"op", "logon_failed", false}}),
       "User alice from " + ip + " was performed logon_failed"},
      {"with environment", onEnv,
       expectedInfo(templateText + " on %env%", {{"user", "alice", false},
                                                 {"ip", ip, false},
                                                 {"op", "logon_failed", false},
                                                 {"env", QRBTest::kEnvText, false}}),
       "User alice from " + ip + " was performed logon_failed on " + QRBTest::kEnvText},
      {"unknown operation, any-address", unknown,
       expectedInfo(
           templateText,
           {{"user", "alice", false}, {"ip", any, false}, {"op", "unknown operation 7", false}}),
       "User alice from " + any + " was performed unknown operation 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QRBTest::expectRendering(c.record, c.expected, c.rendered);
  }
}

TEST(QRBAuditEvent, AddsExactlyTheSubscriptionName) {
  EXPECT_EQ(QRBAuditEvent::subscriptionName, "audit_events_subscription");
  EXPECT_EQ(QRBAuditEvent::category, "audit");
  QRBAuditEvent record;
  QRB::QRBMessage message;
  EXPECT_EQ(record.addSubscriptionName(message), 0);
  EXPECT_EQ(message.subscriptions(), (std::vector<std::string>{"audit_events_subscription"}));
  // The message refuses a repeated name, and the record hands that refusal on to its caller.
  EXPECT_NE(record.addSubscriptionName(message), 0);
}

}  // namespace
