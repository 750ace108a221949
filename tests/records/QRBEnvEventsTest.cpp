/*
 * Pins how the two environment events travel between record, message tree and display text. A
 * record is written into a tree and read back through the factory for its key, then compared with
 * the original; child order, annotations and error codes are fixed too. The readers differ in
 * strictness: a status event needs its four children, while a configuration event needs just the
 * two EIDs and keeps its handles when a configuration is absent. The status reader and writer stop
 * at the first failure and leave what they have done so far in place, so the factory has to shield
 * callers from half-read records.
 */
#include "QRBLibCore/QRBEnvEvents.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "QRBFunctionalityCore/QRBInfo.h"
#include "QRBMessage/QRBMessage.h"
#include "QRBTrace/QRBMessageText.h"
#include "RecordTestSupport.h"
#include "RecordingIterator.h"

namespace {

using QRB::QRBEnvConfig;
using QRB::QRBEnvConfigEvent;
using QRB::QRBEnvStatus;
using QRB::QRBEnvStatusEvent;
using QRB::QRBVEnvConfig;
using QRBTest::expectedInfo;
using Ids = std::vector<std::uint32_t>;

const std::string kConfigKey = "env:config_event";
const std::string kStatusKey = "env:status_event";

// These fragments spell out the same values as envEid(), hostEid() and the statuses (1, 2) and (3,
// 0), so an element built from them can be compared with a record built in code. Value 1313 is the
// status and 1314 the transition.
const std::string kEnvChild = R"([1866,{"values":[[1,"6f1c0e2a-93b4-4c1d-8e0f-0123456789ab"]]}])";
const std::string kHostChild = R"([1870,{"values":[[1,"0a0b0c0d-1111-4222-8333-444455556666"]]}])";
const std::string kNewStatusChild = R"([1312,{"values":[[1313,1],[1314,2]]}])";
const std::string kOldStatusChild = R"([1311,{"values":[[1313,3],[1314,0]]}])";

// Joins the fragments with commas: A and B give {"children":[A,B]}, and an empty list gives
// {"children":[]}, an element without children.
std::string elementWith(const std::vector<std::string>& children) {
  std::string text = R"({"children":[)";
  for (std::size_t i = 0; i < children.size(); ++i) text += (i ? "," : "") + children[i];
  return text + "]}";
}

// -- status event -----------------------------------------------------------

TEST(QRBEnvStatusEvent, RoundTripsThroughItsFactoryWithSourceFirst) {
  const QRBEnvStatusEvent record(QRBTest::envEid(), QRBTest::hostEid(), QRBEnvStatus(1, 2),
                                 QRBEnvStatus(3, 0));
  QRB::QRBMessageTree tree;
  const auto back = QRBTest::roundTrip(kStatusKey, record, tree);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(*back, record);

  // The source EID 1870 comes before the environment EID 1866 here, the reverse of the
  // configuration event. The reader accepts other orders, but the written order is fixed by this
  // check.
  EXPECT_EQ(tree.root().childIds(), (Ids{1870, 1866, 1312, 1311}));
  for (std::uint32_t id : {1312u, 1311u}) {
    SCOPED_TRACE(id);
    const QRB::QRBMessageElement* status = tree.root().findChild(id);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->nsid(), 280u);
    EXPECT_EQ(status->typeId(), 185u);
  }
  // Comparing records cannot catch a writer and a reader that swap the two statuses in the same
  // way, so the ids are tied to the values directly: 1312 holds the new status 1, 1311 the old
  // status 3.
  EXPECT_EQ(tree.root().findChild(1312)->findInt(1313), 1);
  EXPECT_EQ(tree.root().findChild(1311)->findInt(1313), 3);
}

TEST(QRBEnvStatusEvent, DefaultRecordHasRunningStatusesAndRoundTrips) {
  const QRBEnvStatusEvent record;
  EXPECT_EQ(record.newStatus, QRBEnvStatus(1, 0));
  EXPECT_EQ(record.oldStatus, QRBEnvStatus(1, 0));
  QRB::QRBMessageTree tree;
  const auto back = QRBTest::roundTrip(kStatusKey, record, tree);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(*back, record);
}

// Apart from the empty element, each case spoils one child of a complete element, so a failure can
// be traced to that child. A status counts as broken when its transition is absent or when 1313
// holds text instead of a number.
TEST(QRBEnvStatusEvent, ReaderFailsOnAnyMissingOrBrokenField) {
  const struct {
    const char* label;
    std::vector<std::string> children;
  } cases[] = {
      {"empty element", {}},
      {"no 1866", {kHostChild, kNewStatusChild, kOldStatusChild}},
      {"no 1870", {kEnvChild, kNewStatusChild, kOldStatusChild}},
      {"no 1312", {kEnvChild, kHostChild, kOldStatusChild}},
      {"no 1311", {kEnvChild, kHostChild, kNewStatusChild}},
      {"status without transition",
       {kEnvChild, kHostChild, R"([1312,{"values":[[1313,1]]}])", kOldStatusChild}},
      {"status of the wrong kind",
       {kEnvChild, kHostChild, kNewStatusChild, R"([1311,{"values":[[1313,"3"],[1314,0]]}])"}},
      {"malformed source GUID",
       {kEnvChild, R"([1870,{"values":[[1,"0a0b"]]}])", kNewStatusChild, kOldStatusChild}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QRB::QRBMessageTree tree = QRBTest::treeFrom(elementWith(c.children));
    QRBEnvStatusEvent record;
    EXPECT_EQ(QRBEnvStatusEvent::Reader()(tree, record), -1);
    // The direct read above may leave its record half filled. The factory path must not let that
    // through: on -1 the caller's output stays as it was.
    const QRBTest::ReadOutcome outcome = QRBTest::readThrough(kStatusKey, tree);
    EXPECT_EQ(outcome.result, -1);
    EXPECT_TRUE(outcome.outUntouched);
  }
  // The complete element reads, in either child order.
  QRB::QRBMessageTree tree =
      QRBTest::treeFrom(elementWith({kOldStatusChild, kNewStatusChild, kHostChild, kEnvChild}));
  EXPECT_EQ(QRBTest::readThrough(kStatusKey, tree).result, 0);
}

// With 1311 absent the read fails after the other three fields have been stored. A caller that
// uses the reader directly must therefore discard the record on failure.
TEST(QRBEnvStatusEvent, FieldsReadBeforeAFailureKeepTheirNewValues) {
  QRB::QRBMessageTree tree =
      QRBTest::treeFrom(elementWith({kEnvChild, kHostChild, kNewStatusChild}));
  // The starting statuses differ from the input and from the default (1, 0), so a kept value can
  // be told apart from an overwritten or reset one.
  QRBEnvStatusEvent record(QRB::QRBEID(), QRB::QRBEID(), QRBEnvStatus(9, 9), QRBEnvStatus(8, 8));
  EXPECT_EQ(QRBEnvStatusEvent::Reader()(tree, record), -1);
  EXPECT_EQ(record.eid, QRBTest::envEid());
  EXPECT_EQ(record.sourceEID, QRBTest::hostEid());
  EXPECT_EQ(record.newStatus, QRBEnvStatus(1, 2));
  EXPECT_EQ(record.oldStatus, QRBEnvStatus(8, 8));
}

// The failing id moves through the write order 1870, 1866, 1312, 1311, and the tree must then hold
// precisely the children before it. With 1312 failing, 1870 and 1866 remain; the writer does not
// take them back.
TEST(QRBEnvStatusEvent, WriterStopsAtTheFirstFailedField) {
  const QRBEnvStatusEvent record(QRBTest::envEid(), QRBTest::hostEid(), QRBEnvStatus(1, 2),
                                 QRBEnvStatus(3, 0));
  const struct {
    std::uint32_t failingChild;
    Ids written;
  } cases[] = {{1870, {}}, {1866, {1870}}, {1312, {1870, 1866}}, {1311, {1870, 1866, 1312}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failingChild);
    QRBTest::RecordingIterator tree;
    tree.failAddChild(c.failingChild, 11);
    EXPECT_EQ(QRBEnvStatusEvent::Writer()(tree, record), 11);
    EXPECT_EQ(tree.root().childIds(), c.written);
  }
}

// -- config event -----------------------------------------------------------

const char* const kConfigContent =
    R"({"values":[[10,"web-1"],[11,4]],"children":[[20,{"ns":292,"type":7,"values":[[1,"a"]]}]]})";
// Two children share the id 41, so a copy that stored children by id would lose one and fail the
// comparisons.
const char* const kVirtualContent = R"({"values":[[40,"kvm"]],"children":[[41,{}],[41,{}]]})";

// The tree is local and gone on return, which works because the configuration copies the element
// in its constructor. The tree stands on its root, so the whole text becomes the content.
boost::shared_ptr<const QRBEnvConfig> configFrom(const char* text) {
  const QRB::QRBMessageTree tree = QRBTest::treeFrom(text);
  return boost::shared_ptr<const QRBEnvConfig>(new QRBEnvConfig(&tree, 0));
}
boost::shared_ptr<const QRBVEnvConfig> virtualConfigFrom(const char* text) {
  const QRB::QRBMessageTree tree = QRBTest::treeFrom(text);
  return boost::shared_ptr<const QRBVEnvConfig>(new QRBVEnvConfig(&tree));
}

// An empty handle writes no child rather than an empty one, which is why both handles come back
// empty.
TEST(QRBEnvConfigEvent, WithoutConfigurationsWritesOnlyTheTwoEids) {
  const QRBEnvConfigEvent record(QRBTest::envEid(), QRBTest::hostEid(), nullptr, nullptr);
  QRB::QRBMessageTree tree;
  const auto back = QRBTest::roundTrip(kConfigKey, record, tree);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(tree.root().childIds(), (Ids{1866, 1870}));
  EXPECT_EQ(back->eid, QRBTest::envEid());
  EXPECT_EQ(back->sourceEID, QRBTest::hostEid());
  EXPECT_FALSE(back->config);
  EXPECT_FALSE(back->virtualConfig);
}

TEST(QRBEnvConfigEvent, RoundTripKeepsTheConfigurationContent) {
  const QRBEnvConfigEvent record(QRBTest::envEid(), QRBTest::hostEid(), configFrom(kConfigContent),
                                 virtualConfigFrom(kVirtualContent));
  QRB::QRBMessageTree tree;
  const auto back = QRBTest::roundTrip(kConfigKey, record, tree);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(*back, record) << "a record equals its round trip";
  EXPECT_EQ(tree.root().childIds(), (Ids{1866, 1870, 1185, 1872}));

  ASSERT_TRUE(back->config);
  ASSERT_TRUE(back->virtualConfig);
  EXPECT_EQ(*back->config, *record.config);
  EXPECT_EQ(*back->virtualConfig, *record.virtualConfig);
  EXPECT_EQ(back->virtualConfig->getType(), QRBEnvConfig::kVirtualEnvConfig);
  // Read configurations are new objects, not the writer's.
  EXPECT_NE(back->config, record.config);

  // Written again, the message is the same.
  QRB::QRBMessageTree again;
  // The factory takes a plain pointer, so back still owns the record. Comparing the two texts also
  // covers what record equality might overlook.
  ASSERT_EQ(QRBTest::factoryFor(kConfigKey)->write(again, back.get()), 0);
  EXPECT_EQ(QRB::toMessageText(again.root()), QRB::toMessageText(tree.root()));
}

// One configuration can arrive without the other, and the absent one must not be created as an
// empty object. The reader has to leave 1872 again after copying it, which the depth of 0
// confirms.
TEST(QRBEnvConfigEvent, AVirtualConfigurationAloneReadsIntoAnEmptyConfigHandle) {
  QRB::QRBMessageTree tree = QRBTest::treeFrom(
      elementWith({kEnvChild, kHostChild, std::string("[1872,") + kVirtualContent + "]"}));
  QRBEnvConfigEvent record;
  ASSERT_EQ(QRBEnvConfigEvent::Reader()(tree, record), 0);
  EXPECT_FALSE(record.config);
  ASSERT_TRUE(record.virtualConfig);
  EXPECT_EQ(*record.virtualConfig, *virtualConfigFrom(kVirtualContent));
  EXPECT_EQ(tree.depth(), 0u);
}

// An empty configuration element is accepted and its place among the children does not matter,
// whereas a lacking EID fails the read even with a configuration present. The -1 results come from
// the EIDs alone.
TEST(QRBEnvConfigEvent, ConfigurationsNeverMakeTheReaderFail) {
  const struct {
    const char* label;
    std::vector<std::string> children;
    int expected;
  } cases[] = {
      {"empty configuration children", {kEnvChild, kHostChild, "[1185,{}]", "[1872,{}]"}, 0},
      {"configuration before the EIDs", {"[1185,{}]", kHostChild, kEnvChild}, 0},
      {"no 1866", {kHostChild, "[1185,{}]"}, -1},
      {"no 1870", {kEnvChild, "[1185,{}]"}, -1},
      {"empty element", {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QRB::QRBMessageTree tree = QRBTest::treeFrom(elementWith(c.children));
    const QRBTest::ReadOutcome outcome = QRBTest::readThrough(kConfigKey, tree);
    EXPECT_EQ(outcome.result, c.expected);
    EXPECT_EQ(outcome.outUntouched, c.expected != 0);
  }
}

// Absence means unchanged, not cleared. A record reused for a second message would keep the
// configurations of the first, so code that wants them empty has to start from a fresh record. The
// checks compare pointers, so an equal copy would not pass.
TEST(QRBEnvConfigEvent, MissingConfigurationChildrenLeaveTheHandlesAsTheyWere) {
  const auto config = configFrom(kConfigContent);
  const auto virtualConfig = virtualConfigFrom(kVirtualContent);
  QRBEnvConfigEvent record(QRB::QRBEID(), QRB::QRBEID(), config, virtualConfig);
  QRB::QRBMessageTree tree = QRBTest::treeFrom(elementWith({kEnvChild, kHostChild}));
  ASSERT_EQ(QRBEnvConfigEvent::Reader()(tree, record), 0);
  EXPECT_EQ(record.config, config);
  EXPECT_EQ(record.virtualConfig, virtualConfig);
}

// The writer adds to what the tree holds: 1185 stays first and the EIDs follow it. An empty handle
// therefore cannot be used to delete a configuration already in the message.
TEST(QRBEnvConfigEvent, AnEmptyHandleLeavesAnExistingChildUnchanged) {
  QRB::QRBMessageTree tree = QRBTest::treeFrom(elementWith({R"([1185,{"values":[[5,"keep"]]}])"}));
  const QRB::QRBMessageElement before = *tree.root().findChild(1185);
  const QRBEnvConfigEvent record(QRBTest::envEid(), QRBTest::hostEid(), nullptr, nullptr);
  ASSERT_EQ(QRBEnvConfigEvent::Writer()(tree, record), 0);
  EXPECT_EQ(tree.root().childIds(), (Ids{1185, 1866, 1870}));
  EXPECT_EQ(*tree.root().findChild(1185), before);
}

// Value 11 sits inside child 1185, so the failure happens one level down. Its code 13 must reach
// the caller, the writer must step back to the root, and 1872 must not be left behind.
TEST(QRBEnvConfigEvent, AFailedConfigWriteSkipsTheVirtualConfiguration) {
  const QRBEnvConfigEvent record(QRBTest::envEid(), QRBTest::hostEid(), configFrom(kConfigContent),
                                 virtualConfigFrom(kVirtualContent));
  QRBTest::RecordingIterator tree;
  tree.failWrite(11, 13);  // a value of the configuration
  EXPECT_EQ(QRBEnvConfigEvent::Writer()(tree, record), 13);
  EXPECT_EQ(tree.root().findChild(1872), nullptr);
  EXPECT_EQ(tree.depth(), 0u);
}

TEST(QRBEnvConfigEvent, CopiesShareTheConfigurationObjects) {
  const auto config = configFrom(kConfigContent);
  const QRBEnvConfigEvent record(QRBTest::envEid(), QRBTest::hostEid(), config, nullptr);
  // One owner is the local handle and one the record. The copy and the assigned record add one
  // each, which gives 4 below; cloned configurations would leave the count at 2.
  EXPECT_EQ(config.use_count(), 2);
  QRBEnvConfigEvent copy(record);
  QRBEnvConfigEvent assigned;
  assigned = record;
  EXPECT_EQ(copy.config.get(), config.get());
  EXPECT_EQ(assigned.config.get(), config.get());
  EXPECT_EQ(config.use_count(), 4);
  EXPECT_EQ(copy, record);
}

// The first entry rebuilds equal content in new objects, and each later one changes a single field
// of the reference record. Equality must look through the handles, since comparing pointers would
// make the first case fail.
TEST(QRBEnvConfigEvent, EqualityComparesTheConfigurationsContents) {
  const QRB::QRBEID env = QRBTest::envEid(), host = QRBTest::hostEid();
  const QRBEnvConfigEvent record(env, host, configFrom(kConfigContent),
                                 virtualConfigFrom(kVirtualContent));
  const auto emptyConfig = boost::make_shared<const QRBEnvConfig>(nullptr, 0);
  const struct {
    const char* name;
    QRBEnvConfigEvent other;
    bool equal;
  } cases[] = {
      {"same contents in other objects",
       {env, host, configFrom(kConfigContent), virtualConfigFrom(kVirtualContent)},
       true},
      {"other configuration content",
       {env, host, configFrom(kVirtualContent), virtualConfigFrom(kVirtualContent)},
       false},
      {"other virtual configuration content",
       {env, host, configFrom(kConfigContent), virtualConfigFrom(kConfigContent)},
       false},
      {"no configuration", {env, host, nullptr, virtualConfigFrom(kVirtualContent)}, false},
      {"no virtual configuration", {env, host, configFrom(kConfigContent), nullptr}, false},
      {"other environment",
       {host, host, configFrom(kConfigContent), virtualConfigFrom(kVirtualContent)},
       false},
      {"other sender",
       {env, env, configFrom(kConfigContent), virtualConfigFrom(kVirtualContent)},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.other == record, c.equal);
    EXPECT_EQ(record == c.other, c.equal);
    EXPECT_EQ(c.other != record, !c.equal);
  }
  // Empty handles equal each other only, not an empty configuration.
  EXPECT_EQ(QRBEnvConfigEvent(env, host, nullptr, nullptr),
            QRBEnvConfigEvent(env, host, nullptr, nullptr));
  EXPECT_NE(QRBEnvConfigEvent(env, host, nullptr, nullptr),
            QRBEnvConfigEvent(env, host, emptyConfig, nullptr));
}

// -- both -------------------------------------------------------------------

TEST(EnvEventRendering, MatchTheirTemplatesAndParameters) {
  const std::string env = QRBTest::kEnvText;
  // The text names the old status first, but the constructor takes the new one first: statuses (1,
  // 2) and (3, 0) render as "changed from 3(0) to 1(2)".
  const std::string statusTemplate =
      "Environment %env% status changed from %old_status%(%old_transition%) to "
      "%new_status%(%new_transition%)";
  const struct {
    const char* label;
    std::shared_ptr<const QRB::QRBEventData> record;
    QRB::QRBInfo expected;
    std::string rendered;
  } cases[] = {
      {"config",
       std::make_shared<QRBEnvConfigEvent>(QRBTest::envEid(), QRBTest::hostEid(), nullptr, nullptr),
       expectedInfo("Environment %env% config changed", {{"env", env, false}}),
       "Environment " + env + " config changed"},
      {"status",
       std::make_shared<QRBEnvStatusEvent>(QRBTest::envEid(), QRBTest::hostEid(),
                                           QRBEnvStatus(1, 2), QRBEnvStatus(3, 0)),
       expectedInfo(statusTemplate, {{"env", env, false},
                                     {"old_status", "3", true},
                                     {"old_transition", "0", true},
                                     {"new_status", "1", true},
                                     {"new_transition", "2", true}}),
       "Environment " + env + " status changed from 3(0) to 1(2)"},
      {"status, default", std::make_shared<QRBEnvStatusEvent>(),
       expectedInfo(statusTemplate, {{"env", QRB::QRBEID().toString(), false},
                                     {"old_status", "1", true},
                                     {"old_transition", "0", true},
                                     {"new_status", "1", true},
                                     {"new_transition", "0", true}}),
       "Environment " + QRB::QRBEID().toString() + " status changed from 1(0) to 1(0)"},
      {"status, negative numbers",
       std::make_shared<QRBEnvStatusEvent>(QRBTest::envEid(), QRBTest::hostEid(),
                                           QRBEnvStatus(-1, -20), QRBEnvStatus(5, 0)),
       expectedInfo(statusTemplate, {{"env", env, false},
                                     {"old_status", "5", true},
                                     {"old_transition", "0", true},
                                     {"new_status", "-1", true},
                                     {"new_transition", "-20", true}}),
       "Environment " + env + " status changed from 5(0) to -1(-20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QRBTest::expectRendering(*c.record, c.expected, c.rendered);
  }
}

TEST(EnvEventSubscription, AddsExactlyTheSubscriptionName) {
  EXPECT_EQ(QRBEnvConfigEvent::subscriptionName, "env_config_subscription");
  EXPECT_EQ(QRBEnvConfigEvent::category, "env_config");
  EXPECT_EQ(QRBEnvStatusEvent::subscriptionName, "env_status_subscription");
  EXPECT_EQ(QRBEnvStatusEvent::category, "env_status");

  QRBEnvConfigEvent config;
  QRBEnvStatusEvent status;
  QRB::QRBMessage message;
  EXPECT_EQ(status.addSubscriptionName(message), 0);
  EXPECT_EQ(config.addSubscriptionName(message), 0);
  EXPECT_EQ(message.subscriptions(),
            (std::vector<std::string>{"env_status_subscription", "env_config_subscription"}));
  // A name already in the message is refused with a nonzero result, so a second call for the same
  // event and message has to be expected to fail.
  EXPECT_NE(config.addSubscriptionName(message), 0);
}

}  // namespace
