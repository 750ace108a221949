// readRecord and writeRecord: any registered record, read or written in one call.
#include "QRBLibCore/QRBRecordIO.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include <boost/make_shared.hpp>

#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBEnvStatus.h"
#include "QRBLibCore/QRBAuditEvent.h"
#include "QRBLibCore/QRBDerivedParserFactoryT.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBLibCore/QRBStartupEvents.h"
#include "QRBMessage/QRBMessageTree.h"
#include "RecordTestSupport.h"

namespace {

using Handle = boost::shared_ptr<QRB::QRBEventData>;

TEST(RecordIO, EveryRecordOfTheLibraryRoundTripsUnderItsKey) {
  const struct {
    const char* key;
    Handle record;
  } cases[] = {
      {"agent:startup_event", boost::make_shared<QRB::QRBStartupEvent>(QRBTest::envEid())},
      {"agent:restart_event",
       boost::make_shared<QRB::QRBRestartEvent>(QRBTest::envEid(), "operator")},
      {"env:config_event", boost::make_shared<QRB::QRBEnvConfigEvent>()},
      {"env:status_event",
       boost::make_shared<QRB::QRBEnvStatusEvent>(
           QRBTest::envEid(), QRBTest::hostEid(),
           QRB::QRBEnvStatus(QRB::QRBEnvStatus::StatusRunning, 0), QRB::QRBEnvStatus())},
      {"agent:audit_event", boost::make_shared<QRB::QRBAuditEvent>()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    QRB::QRBMessageTree tree;
    ASSERT_EQ(QRB::writeRecord(tree, *c.record), 0);
    EXPECT_TRUE(tree.root().hasType()) << "written with its annotation";
    tree.rewind();
    Handle back;
    ASSERT_EQ(QRB::readRecord(tree, c.key, back), 0);
    ASSERT_TRUE(back);
    EXPECT_TRUE(typeid(*back) == typeid(*c.record)) << typeid(*back).name();
    QRB::QRBMessageTree again;
    ASSERT_EQ(QRB::writeRecord(again, *back), 0);
    // The handle gives only the base type, so the fields are compared by way of a second message:
    // a field lost or altered in reading would make the two roots differ.
    EXPECT_EQ(again.root(), tree.root()) << "the record read back writes the same message";
  }
  // Index 3 is the status event, so this line depends on the order of the table above. Here the
  // fields are compared directly through the record's own operator==, which also covers what a
  // message comparison could miss.
  const auto* status = dynamic_cast<const QRB::QRBEnvStatusEvent*>(cases[3].record.get());
  QRB::QRBMessageTree tree;
  ASSERT_EQ(QRB::writeRecord(tree, *status), 0);
  tree.rewind();
  Handle back;
  ASSERT_EQ(QRB::readRecord(tree, "env:status_event", back), 0);
  EXPECT_EQ(*dynamic_cast<const QRB::QRBEnvStatusEvent*>(back.get()), *status);
}

// Two codes tell the failures apart: -7 when no factory fits the key or the record's type, and -1
// when a factory was found but its reader refused the message.
TEST(RecordIO, FailuresReportTheirCodeAndChangeNothing) {
  const Handle previous = boost::make_shared<QRB::QRBStartupEvent>();
  const struct {
    const char* name;
    const char* key;
    const char* message;
    int expected;
  } reads[] = {
      {"unknown key", "env:no_such_event", "{}", -7},
      {"empty key", "", "{}", -7},
      {"required child missing", "env:status_event", "{}", -1},
      {"malformed child", "env:status_event", R"({"children":[[1866,{"values":[[1,"x"]]}]]})", -1},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.name);
    const QRB::QRBMessageTree tree = QRBTest::treeFrom(c.message);
    Handle out = previous;
    EXPECT_EQ(QRB::readRecord(tree, c.key, out), c.expected);
    // Comparing shared pointers compares addresses, so the handle must still hold the same object
    // and not just an equal one.
    EXPECT_EQ(out, previous);
  }

  // A derived record is written only by a factory of its own type, never cut
  // down to the base the registered factory knows.
  const QRB::QRBDerivedParserFactoryT<QRB::QRBAlertData, QRB::QRBEventData, QRB::QRBAlertData,
                                      QRB::QRBAlertData::Reader, QRB::QRBAlertData::Writer>
      alerts;
  const QRB::QRBEventData base;
  const QRB::QRBResourceAlertData derived(QRBTest::envEid(), QRB::QRBAlertData::AlertWarning,
                                          "cpu");
  // The cast gives both list elements one pointer type. Without it the list would mix two types
  // and the loop would not compile.
  for (const QRB::QRBEventData* record : {&base, static_cast<const QRB::QRBEventData*>(&derived)}) {
    SCOPED_TRACE(typeid(*record).name());
    QRB::QRBMessageTree tree;
    // The factory is looked up by the record's dynamic type. The plain base has none, and the
    // resource alert does not fall back on the alert factory registered above, so both end in -7
    // before anything is written.
    EXPECT_EQ(QRB::writeRecord(tree, *record), -7);
    EXPECT_EQ(tree.root(), QRB::QRBMessageElement()) << "nothing written";
  }
  QRB::QRBMessageTree tree;
  // Works only while the local factory is alive, since the core registers none for alerts.
  EXPECT_EQ(
      QRB::writeRecord(tree, QRB::QRBAlertData(QRBTest::envEid(), QRB::QRBAlertData::AlertInfo)), 0)
      << "a module's record, once its factory is registered";
}

}  // namespace
