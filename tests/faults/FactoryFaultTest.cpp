// Allocation failure at every position of every registered parser factory's
// read (and write), and of the error record's Reader.
//
// The factories are taken from the registry at run time, so a factory added
// later is covered too; each reads a message written from a sample record with
// every field set (or from its default record, for a type this file does not
// know). After each failure: the exception reached the caller, the output
// pointer is untouched, nothing leaked, and a read without failure still
// gives the sample back.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "FailingAllocator.h"
#include "FaultInjection.h"
#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBElementIO.h"
#include "QRBFunctionalityCore/QRBEnvConfig.h"
#include "QRBFunctionalityCore/QRBParserFactory.h"
#include "QRBLibCore/QRBAuditEvent.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBLibCore/QRBRequestErrorData.h"
#include "QRBLibCore/QRBStartupEvents.h"
#include "QRBMessage/QRBMessageTree.h"
#include "qrbreplay/replay/AlertFactories.h"

namespace {

using Factory = QRB::QRBDerivedParserFactory<QRB::QRBEventData, QRB::QRBEventData>;
using QRBTest::FailingAllocator;

// Long texts, so that reading them allocates.
const std::string kLong(40, 'x');

std::vector<boost::shared_ptr<QRB::QRBEventData>> samples() {
  const QRB::QRBEID eid = QRB::QRBEID::generate();
  const QRB::QRBEID host = QRB::QRBEID::generate();
  QRB::QRBMessageTree content;
  content.writeInt(7, 2);
  content.addChild(3);
  content.writeString(kLong, 1);
  content.rewind();

  auto audit = boost::make_shared<QRB::QRBAuditEvent>();
  audit->note = kLong;
  QRB::QRBIPv6::fromString("2001:db8::7", audit->ip);
  audit->user = kLong;
  audit->operation = QRB::QRBAuditEvent::OperationLogonFailed;
  audit->eid = eid;
  audit->extraCode = 3;
  return {
      boost::make_shared<QRB::QRBStartupEvent>(eid),
      boost::make_shared<QRB::QRBRestartEvent>(eid, kLong),
      boost::make_shared<QRB::QRBEnvConfigEvent>(
          eid, host, boost::make_shared<const QRB::QRBEnvConfig>(&content, 0),
          boost::make_shared<const QRB::QRBVEnvConfig>(&content)),
      boost::make_shared<QRB::QRBEnvStatusEvent>(eid, host, QRB::QRBEnvStatus(1, 2),
                                                 QRB::QRBEnvStatus(3, 0)),
      audit,
      boost::make_shared<QRB::QRBAlertData>(eid, QRB::QRBAlertData::AlertWarning),
      boost::make_shared<QRB::QRBResourceAlertData>(eid, QRB::QRBAlertData::AlertCritical,
                                                    "counter_disk_share_used"),
      boost::make_shared<QRB::QRBServerGroupAlertData>(eid, QRB::QRBAlertData::AlertInfo),
  };
}

struct Case {
  std::string key;
  Factory* factory;
  boost::shared_ptr<QRB::QRBEventData> record;
  QRB::QRBMessageTree message;
};

std::vector<Case> cases() {
  // The alert records' factories come from the replay tool, as any module's.
  QRB::Replay::registerAlertFactories();
  const auto registry = Factory::factoryInternalData();
  const auto known = samples();
  std::vector<Case> result;
  for (const std::string& key : registry->keys()) {
    Case c{key, registry->findByKey(key), nullptr, {}};
    for (const auto& sample : known) {
      if (registry->findByTypeName(typeid(*sample).name()) == c.factory) c.record = sample;
    }
    if (!c.record) c.record = c.factory->create();
    EXPECT_EQ(c.factory->write(c.message, c.record.get()), 0) << key;
    c.message.rewind();
    result.push_back(std::move(c));
  }
  return result;
}

// What a record writes, as the way to compare records of any type.
QRB::QRBMessageElement written(Factory* factory, const QRB::QRBEventData& record) {
  QRB::QRBMessageTree tree;
  factory->write(tree, &record);
  return tree.root();
}

TEST(FactoryFaultTest, EveryAllocationOfEveryFactorysReadFailsCleanly) {
  const std::vector<Case> all = cases();
  ASSERT_EQ(all.size(), 8u) << "the core's five records and the three alerts";
  long injected = 0;
  for (const Case& c : all) {
    SCOPED_TRACE(c.key);
    QRB::QRBEventData marker;
    QRB::QRBEventData* out = &marker;
    long allocated = 0;
    const long positions = QRBTest::forEachAllocationFailure(
        [&] {
          allocated = FailingAllocator::liveAllocations();
          c.message.rewind();
          out = &marker;
          if (c.factory->read(c.message, out) == 0) delete out;
        },
        [&](long k) {
          EXPECT_EQ(out, &marker) << "k=" << k;
          EXPECT_EQ(FailingAllocator::liveAllocations(), allocated) << "leak at k=" << k;
          EXPECT_EQ(c.message.depth(), 0u) << "the cursor is back on the record at k=" << k;
        },
        [&](long k) { ADD_FAILURE() << "the failure was swallowed at k=" << k; });
    EXPECT_GT(positions, 0);
    injected += positions;

    c.message.rewind();
    out = nullptr;
    ASSERT_EQ(c.factory->read(c.message, out), 0);
    std::unique_ptr<QRB::QRBEventData> read(out);
    EXPECT_EQ(written(c.factory, *read), c.message.root()) << "the message still reads whole";
  }
  RecordProperty("positions", static_cast<int>(injected));
}

TEST(FactoryFaultTest, EveryAllocationOfEveryFactorysWriteFailsCleanly) {
  long injected = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.key);
    long allocated = 0;
    injected += QRBTest::forEachAllocationFailure(
        [&] {
          allocated = FailingAllocator::liveAllocations();
          QRB::QRBMessageTree tree;
          c.factory->write(tree, c.record.get());
        },
        [&](long k) {
          EXPECT_EQ(FailingAllocator::liveAllocations(), allocated) << "leak at k=" << k;
        });
  }
  RecordProperty("positions", static_cast<int>(injected));
}

// A record written over a message that already holds one of its type (the
// sample over the default record, and back): each allocation failure leaves
// the message exactly as it was, and it still reads back as the old record.
TEST(FactoryFaultTest, AWriteOverARecordThatFailsLeavesTheMessageAsItWas) {
  long injected = 0;
  for (const Case& c : cases()) {
    const boost::shared_ptr<QRB::QRBEventData> other = c.factory->create();
    const struct {
      const char* name;
      const QRB::QRBEventData* held;
      const QRB::QRBEventData* written;
    } directions[] = {{"sample over default", other.get(), c.record.get()},
                      {"default over sample", c.record.get(), other.get()}};
    for (const auto& d : directions) {
      SCOPED_TRACE(c.key + ", " + d.name);
      const QRB::QRBMessageElement held = written(c.factory, *d.held);
      QRB::QRBMessageTree message{held};
      long allocated = 0;
      const long positions = QRBTest::forEachAllocationFailure(
          [&] {
            allocated = FailingAllocator::liveAllocations();
            c.factory->write(message, d.written);
          },
          [&](long k) {
            ASSERT_EQ(message.root(), held) << "the message changed at k=" << k;
            EXPECT_EQ(message.depth(), 0u) << k;
            {
              QRB::QRBEventData* out = nullptr;
              ASSERT_EQ(c.factory->read(message, out), 0) << k;
              std::unique_ptr<QRB::QRBEventData> back(out);
              EXPECT_EQ(written(c.factory, *back), held) << "k=" << k;
            }
            // A fresh copy, as at the start (the tree keeps cursor room it
            // reserved), and as many blocks as then.
            message = QRB::QRBMessageTree(held);
            EXPECT_EQ(FailingAllocator::liveAllocations(), allocated) << "leak at k=" << k;
          },
          [&](long k) { ADD_FAILURE() << "the failure was swallowed at k=" << k; });
      EXPECT_GT(positions, 0);
      injected += positions;
    }
    // Whole, the sample's write reads back as the sample.
    QRB::QRBMessageTree message{written(c.factory, *other)};
    ASSERT_EQ(c.factory->write(message, c.record.get()), 0);
    QRB::QRBEventData* out = nullptr;
    ASSERT_EQ(c.factory->read(message, out), 0);
    std::unique_ptr<QRB::QRBEventData> back(out);
    EXPECT_EQ(written(c.factory, *back), written(c.factory, *c.record)) << c.key;
  }
  RecordProperty("positions", static_cast<int>(injected));
}

// writeElement on its own, over an existing child and over duplicates of it.
TEST(ElementHelperFaultTest, AReplacementThatFailsLeavesTheMessageAsItWas) {
  QRB::QRBMessageTree content;
  content.writeString(kLong, 1);
  content.addChild(3);
  content.writeString(kLong, 2);
  content.rewind();
  const QRB::QRBEnvConfig config(&content, 0);
  for (const bool duplicates : {false, true}) {
    SCOPED_TRACE(duplicates ? "duplicates" : "one old child");
    QRB::QRBMessageTree start;
    start.writeString(kLong, 9);
    for (int i = 0; i < (duplicates ? 2 : 1); ++i) {
      start.addChild(1185);
      start.writeString(kLong + std::to_string(i), 4);
      start.leaveChild();
    }
    const QRB::QRBMessageElement held = start.root();
    QRB::QRBMessageTree message{held};
    long allocated = 0;
    const long positions = QRBTest::forEachAllocationFailure(
        [&] {
          allocated = FailingAllocator::liveAllocations();
          QRB::writeElement(message, 1185, config, QRB::QRBEnvConfig::Writer());
        },
        [&](long k) {
          EXPECT_EQ(message.root(), held) << "k=" << k;
          EXPECT_EQ(message.depth(), 0u) << "k=" << k;
          EXPECT_EQ(message.selectedNamespace(), 0u) << "k=" << k;
          message = QRB::QRBMessageTree(held);
          EXPECT_EQ(FailingAllocator::liveAllocations(), allocated) << "leak at k=" << k;
        });
    EXPECT_GT(positions, 0);
    // Whole, it leaves one child of the id, with the configuration in it.
    ASSERT_EQ(message.root().childIds(), std::vector<std::uint32_t>{1185});
    ASSERT_EQ(message.enterChild(1185), 0);
    EXPECT_EQ(QRB::QRBEnvConfig(&message, 0), config);
  }
}

// A record written over the one its element holds copies that element once, to put it back if
// the write fails; the fields' writes inside go straight into the message under that copy.
// Were each field's write to take a copy of its own, a write would cost the element's size
// once per field: here, an element that holds 400 other children besides the record's.
TEST(FactoryFaultTest, AWriteOverARecordCopiesItsElementOnce) {
  for (Case& c : cases()) {
    SCOPED_TRACE(c.key);
    for (std::uint32_t id = 9000; id < 9400; ++id) {
      ASSERT_EQ(c.message.addChild(id), 0);
      c.message.writeString(kLong, 1);
      c.message.leaveChild();
    }
    long before = FailingAllocator::allocations();
    { const QRB::QRBMessageElement copy(c.message.root()); }
    const long oneCopy = FailingAllocator::allocations() - before;

    before = FailingAllocator::allocations();
    ASSERT_EQ(c.factory->write(c.message, c.record.get()), 0);
    const long write = FailingAllocator::allocations() - before;
    EXPECT_GE(write, oneCopy);
    EXPECT_LT(write, oneCopy + oneCopy / 2);
  }
}

TEST(FactoryFaultTest, EveryAllocationOfTheErrorRecordsReaderFailsCleanly) {
  QRB::QRBMessageTree message;
  ASSERT_EQ(QRB::QRBRequestErrorData::Writer()(message, QRB::QRBRequestErrorData(-6, kLong)), 0);
  QRB::QRBRequestErrorData data(1, "before");
  long allocated = 0;
  const long positions = QRBTest::forEachAllocationFailure(
      [&] {
        data = QRB::QRBRequestErrorData(1, "before");
        allocated = FailingAllocator::liveAllocations();
        QRB::QRBRequestErrorData::Reader()(message, data);
      },
      [&](long k) {
        EXPECT_EQ(FailingAllocator::liveAllocations(), allocated) << "leak at k=" << k;
        // The code is read first; the text is whole or as it was.
        EXPECT_TRUE(data.message == "before" || data.message == kLong) << "k=" << k;
      });
  EXPECT_GT(positions, 0);
  RecordProperty("positions", static_cast<int>(positions));
  EXPECT_EQ(data.code, -6);
  EXPECT_EQ(data.message, kLong);
}

// The error record written over another (a reply's outcome replaced): after
// each allocation failure the message still holds the old record, never the
// new code beside the old text.
TEST(FactoryFaultTest, AnErrorRecordWrittenOverAnotherThatFailsLeavesTheMessageAsItWas) {
  QRB::QRBMessageTree message;
  message.addChild(77);  // where a reply might carry it
  ASSERT_EQ(QRB::QRBRequestErrorData::Writer()(message, QRB::QRBRequestErrorData(-3, kLong)), 0);
  const QRB::QRBMessageElement held = message.root();
  const std::vector<std::size_t> where = message.cursor();
  const QRB::QRBRequestErrorData replacement(-6, kLong + kLong);
  long allocated = 0;
  const long positions = QRBTest::forEachAllocationFailure(
      [&] {
        allocated = FailingAllocator::liveAllocations();
        QRB::QRBRequestErrorData::Writer()(message, replacement);
      },
      [&](long k) {
        ASSERT_EQ(message.root(), held) << "the message changed at k=" << k;
        EXPECT_EQ(message.cursor(), where) << "k=" << k;
        EXPECT_EQ(FailingAllocator::liveAllocations(), allocated) << "leak at k=" << k;
        QRB::QRBRequestErrorData back;
        EXPECT_EQ(QRB::QRBRequestErrorData::Reader()(message, back), 0);
        EXPECT_EQ(back.code, -3) << "k=" << k;
        EXPECT_EQ(back.message, kLong) << "k=" << k;
      },
      [&](long k) { ADD_FAILURE() << "the failure was swallowed at k=" << k; });
  EXPECT_GT(positions, 0);
  QRB::QRBRequestErrorData back;
  ASSERT_EQ(QRB::QRBRequestErrorData::Reader()(message, back), 0);
  EXPECT_EQ(back.code, -6);
  EXPECT_EQ(back.message, replacement.message);
}

// The element helpers leave the child they entered also when the value's
// reader or writer throws, so the caller gets its iterator back where it was.
TEST(ElementHelperFaultTest, AThrowingReaderOrWriterLeavesTheCursorOnTheElement) {
  struct Throwing {
    static std::uint32_t getNSID() { return 280; }
    static std::uint32_t getTypeID() { return 185; }
    int operator()(const QRB::QRBMessageIterator&, int&) const { throw std::runtime_error("r"); }
    int operator()(QRB::QRBMessageIterator&, const int&) const { throw std::runtime_error("w"); }
  };
  QRB::QRBMessageTree tree;
  tree.addChild(1866);
  tree.addChild(1312);
  tree.leaveChild();
  const std::vector<std::size_t> where = tree.cursor();
  int value = 0;
  EXPECT_THROW(QRB::readElement(tree, 1312, value, Throwing(), true), std::runtime_error);
  EXPECT_EQ(tree.cursor(), where);
  EXPECT_THROW(QRB::writeElement(tree, 1311, value, Throwing()), std::runtime_error);
  EXPECT_EQ(tree.cursor(), where);
}

}  // namespace
