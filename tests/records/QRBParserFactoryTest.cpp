// The parser-factory registry and the record factories registered at load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "QRBCommon/QRBAssert.h"
#include "QRBCommon/QRBLog.h"
#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBLibCore/QRBAuditEvent.h"
#include "QRBLibCore/QRBDerivedParserFactoryT.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBLibCore/QRBStartupEvents.h"
#include "RecordTestSupport.h"
#include "RecordingIterator.h"

namespace {

using QRBTest::EventFactory;
using QRBTest::RecordingIterator;

// Takes the reader and writer from the record's own nested types and hands records out as
// QRBEventData. Constructing such a factory enters it in the registry, and destroying it takes its
// entries out again, so in these tests its scope decides how long its key stays taken.
template <class Record>
using FactoryOf = QRB::QRBDerivedParserFactoryT<Record, QRB::QRBEventData, Record,
                                                typename Record::Reader, typename Record::Writer>;

// One expected registration: the key, the exact C++ type the factory creates, and the two ids its
// writer puts on the record element. The type is held by reference, which is fine because
// type_info objects live until the program ends.
struct RegisteredRecord {
  const char* key;
  const std::type_info& type;
  std::uint32_t ns;
  std::uint32_t typeId;
};

// A key is the namespace's name, a colon and the type's name, so ids 280 and 188 give
// "env:status_event". The tests below loop over this table, so a change to a record's ids or key
// has to be made here too.
const RegisteredRecord kRegistered[] = {
    {"agent:startup_event", typeid(QRB::QRBStartupEvent), 298, 268},
    {"agent:restart_event", typeid(QRB::QRBRestartEvent), 298, 267},
    {"env:config_event", typeid(QRB::QRBEnvConfigEvent), 280, 187},
    {"env:status_event", typeid(QRB::QRBEnvStatusEvent), 280, 188},
    {"agent:audit_event", typeid(QRB::QRBAuditEvent), 298, 388},
};

TEST(RecordFactories, AllFiveAreRegisteredByKeyAndByTypeName) {
  const auto registry = EventFactory::factoryInternalData();
  for (const RegisteredRecord& r : kRegistered) {
    SCOPED_TRACE(r.key);
    EventFactory* byKey = registry->findByKey(r.key);
    ASSERT_NE(byKey, nullptr);
    // Both indexes have to lead to the same factory object. Two equal factories, one under the key
    // and one under the type name, would fail here.
    EXPECT_EQ(registry->findByTypeName(r.type.name()), byKey);

    const boost::shared_ptr<QRB::QRBEventData> created = byKey->create();
    ASSERT_TRUE(created);
    // typeid on the dereferenced pointer gives the dynamic type, so a factory that made a base or
    // derived object instead would be caught.
    EXPECT_TRUE(typeid(*created) == r.type) << typeid(*created).name();
  }
  EXPECT_EQ(registry->findByKey("env:no_such_event"), nullptr);
  // Lookup is by exact type name: the common base finds nothing, although every record in the
  // table derives from it.
  EXPECT_EQ(registry->findByTypeName(typeid(QRB::QRBEventData).name()), nullptr);
}

// The core registers the five records of its own and nothing else: alert
// factories belong to whoever brings alerts (a data model, or qrbreplay).
TEST(RecordFactories, TheCoreRegistersExactlyItsFiveRecords) {
  const auto registry = EventFactory::factoryInternalData();
  std::vector<std::string> keys;
  std::vector<std::string> typeNames;
  for (const RegisteredRecord& r : kRegistered) {
    keys.push_back(r.key);
    typeNames.push_back(r.type.name());
  }
  // The registry is expected to list its keys and type names in ascending order, so the expected
  // lists are sorted the same way. Type names have to be sorted at run time because their spelling
  // is up to the compiler. A factory still alive from another test would appear here as an extra
  // entry.
  std::sort(keys.begin(), keys.end());
  std::sort(typeNames.begin(), typeNames.end());
  EXPECT_EQ(registry->keys(), keys);
  std::vector<std::string> registeredTypeNames;
  for (const auto& entry : registry->byTypeName) registeredTypeNames.push_back(entry.first);
  EXPECT_EQ(registeredTypeNames, typeNames);
}

// A record of a derived type has fields its base's writer does not know:
// writing it through the base's factory would drop them and report success.
struct TaggedStartupEvent : QRB::QRBStartupEvent {
  std::string tag = "kept";
};

TEST(RecordFactories, WriteRefusesARecordOfADerivedType) {
  FactoryOf<QRB::QRBAlertData> alerts;  // registered by this test only
  const QRB::QRBResourceAlertData resource(QRBTest::envEid(), QRB::QRBAlertData::AlertWarning,
                                           "counter_cpu_share_used");
  const QRB::QRBServerGroupAlertData group(QRBTest::envEid(), QRB::QRBAlertData::AlertInfo);
  const TaggedStartupEvent tagged;
  const struct {
    const char* name;
    EventFactory* factory;
    const QRB::QRBEventData* record;
  } cases[] = {
      {"resource alert through the alert factory", &alerts, &resource},
      {"server-group alert through the alert factory", &alerts, &group},
      {"derived startup record", QRBTest::factoryFor("agent:startup_event"), &tagged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.factory, nullptr);
    RecordingIterator tree;
    // The tagged record is a QRBStartupEvent to a dynamic_cast, yet it must be refused, so the
    // factory has to compare exact types and not mere convertibility.
    EXPECT_EQ(c.factory->write(tree, c.record), -1);
    // An empty call log says more than an empty message would: the type check has to come before
    // the first call on the iterator, even before the namespace is selected.
    EXPECT_TRUE(tree.calls().empty());
  }
  // The record of the factory's own type is still written.
  const QRB::QRBAlertData plain(QRBTest::envEid(), QRB::QRBAlertData::AlertCritical);
  RecordingIterator tree;
  EXPECT_EQ(alerts.write(tree, &plain), 0);
  // The alert type goes out as its number, and AlertCritical is 3.
  EXPECT_EQ(tree.root().findInt(QRB::QRBAlertData::kAlertTypeId), 3);
}

TEST(RecordFactories, WriteAnnotatesTheRecordElementAroundItsFields) {
  for (const RegisteredRecord& r : kRegistered) {
    SCOPED_TRACE(r.key);
    EventFactory* factory = QRBTest::factoryFor(r.key);
    ASSERT_NE(factory, nullptr);
    const boost::shared_ptr<QRB::QRBEventData> record = factory->create();
    RecordingIterator tree;
    ASSERT_EQ(factory->write(tree, record.get()), 0);

    const std::string ns = std::to_string(r.ns);
    const std::vector<std::string>& calls = tree.calls();
    // The first two calls and the last are looked at one by one below, so the log must hold at
    // least these three. The field writes lie between them and are not checked here.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "setNamespace(" + ns + ")");
    EXPECT_EQ(calls[1], "setType(" + ns + "," + std::to_string(r.typeId) + ")");
    // The writer's namespace is selected only for the annotation and the fields. Going back to 0
    // at the end leaves the iterator as it was found, which the checks on selectedNamespace and
    // depth confirm from the tree's side.
    EXPECT_EQ(calls.back(), "setNamespace(0)");
    EXPECT_TRUE(tree.root().hasType());
    EXPECT_EQ(tree.root().nsid(), r.ns);
    EXPECT_EQ(tree.root().typeId(), r.typeId);
    EXPECT_EQ(tree.selectedNamespace(), 0u);
    EXPECT_EQ(tree.depth(), 0u);
  }
}

// Covers null, records from another namespace, and a near miss: startup and restart events share
// namespace 298 and differ only in type id, 268 against 267, but neither may go through the
// other's factory.
TEST(RecordFactories, WriteRefusesNullAndForeignRecordsWritingNothing) {
  const QRB::QRBStartupEvent startup(QRBTest::envEid());
  const QRB::QRBAuditEvent audit;
  const struct {
    const char* key;
    const QRB::QRBEventData* data;
  } cases[] = {
      {"agent:startup_event", nullptr}, {"agent:audit_event", nullptr},
      {"agent:audit_event", &startup},  {"agent:startup_event", &audit},
      {"env:status_event", &startup},   {"agent:restart_event", &startup},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EventFactory* factory = QRBTest::factoryFor(c.key);
    ASSERT_NE(factory, nullptr);
    RecordingIterator tree;
    EXPECT_EQ(factory->write(tree, c.data), -1);
    EXPECT_TRUE(tree.calls().empty());
    EXPECT_EQ(tree.root(), QRB::QRBMessageElement());
  }
}

// Counts live objects, to see that a failed read destroys its record.
class CountingRecord : public QRB::QRBEventData {
 public:
  // Shared by all tests that use this class. They compare it with fixed numbers, so each must
  // destroy its records before it ends.
  static int live;

  CountingRecord() { ++live; }
  // Copies are counted as well. Without this constructor a copy would be subtracted on destruction
  // but never added, and the count would drift below zero.
  CountingRecord(const CountingRecord& other)
      : QRB::QRBEventData(other), first(other.first), second(other.second) {
    ++live;
  }
  ~CountingRecord() override { --live; }

  std::int32_t first = 0;
  std::int32_t second = 0;

  struct Reader {
    int operator()(const QRB::QRBMessageIterator& it, CountingRecord& record) const {
      // Reads straight into the record, so when the second field fails the first already has its
      // new value. That makes a half-filled record for the factory to dispose of.
      if (it.readInt(record.first, 1) != 0) return -1;
      if (it.readInt(record.second, 2) != 0) return -1;
      return 0;
    }
  };
  // Ids the vocabulary lacks: the registry key is the namespace name and ":".
  struct Writer {
    static std::uint32_t getNSID() { return 280; }
    static std::uint32_t getTypeID() { return 9001; }
    int operator()(QRB::QRBMessageIterator& it, const CountingRecord& record) const {
      const int result = it.writeInt(record.first, 1);
      return result != 0 ? result : it.writeInt(record.second, 2);
    }
  };
};
int CountingRecord::live = 0;

TEST(ParserFactoryRead, AReaderFailingOnTheSecondFieldDestroysTheRecord) {
  FactoryOf<CountingRecord> factory;
  // Value 1 is there and value 2 is not: the reader stores 5 in first, fails on second and returns
  // -1.
  QRB::QRBMessageTree tree = QRBTest::treeFrom(R"({"values":[[1,5]]})");
  QRB::QRBEventData untouched;
  // Points at a real object instead of null, so the check after the read notices both a reset to
  // null and a pointer to the discarded record.
  QRB::QRBEventData* out = &untouched;

  EXPECT_EQ(factory.read(tree, out), -1);
  EXPECT_EQ(out, &untouched);
  EXPECT_EQ(CountingRecord::live, 0);
}

TEST(ParserFactoryRead, ASuccessfulReadHandsTheRecordToTheCaller) {
  FactoryOf<CountingRecord> factory;
  QRB::QRBMessageTree tree = QRBTest::treeFrom(R"({"values":[[1,5],[2,6]]})");
  QRB::QRBEventData* out = nullptr;

  ASSERT_EQ(factory.read(tree, out), 0);
  // The caller now owns the record. Taking it into a unique_ptr at once frees it even if a later
  // ASSERT leaves the test early, and deleting through the base pointer still runs ~CountingRecord
  // because the base destructor is virtual.
  std::unique_ptr<QRB::QRBEventData> owned(out);
  const auto* record = dynamic_cast<const CountingRecord*>(owned.get());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->first, 5);
  EXPECT_EQ(record->second, 6);
  EXPECT_EQ(CountingRecord::live, 1);
  owned.reset();
  EXPECT_EQ(CountingRecord::live, 0);
}

TEST(ParserFactoryKey, JoinsTheKnownNamesWithAColonAfterANamespace) {
  const auto name = [](const char* text) {
    return QRB::Internal::CharArray{text, std::char_traits<char>::length(text)};
  };
  // A value-initialized array stands for an id without a name. The cases show that the colon
  // belongs to the namespace: a missing type still gives "env:", while a missing namespace leaves
  // no colon in front of "status_event".
  const QRB::Internal::CharArray unknown{};
  const struct {
    QRB::Internal::CharArray ns;
    QRB::Internal::CharArray type;
    const char* expected;
  } cases[] = {
      {name("env"), name("status_event"), "env:status_event"},
      {unknown, name("status_event"), "status_event"},
      {name("env"), unknown, "env:"},
      {unknown, unknown, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(QRB::makeParserFactoryKey(c.ns, c.type), c.expected);
  }
}

// A record whose writer has the chosen ids.
template <std::uint32_t NS, std::uint32_t TYPE>
struct IdsRecord : public QRB::QRBEventData {
  // Reader and writer do nothing, since only the ids matter here: the registry key is derived from
  // them when the factory is constructed.
  struct Reader {
    int operator()(const QRB::QRBMessageIterator&, IdsRecord&) const { return 0; }
  };
  struct Writer {
    static std::uint32_t getNSID() { return NS; }
    static std::uint32_t getTypeID() { return TYPE; }
    int operator()(QRB::QRBMessageIterator&, const IdsRecord&) const { return 0; }
  };
};

TEST(ParserFactoryRegistration, KeyOfIdsTheVocabularyKnowsOnlyInPart) {
  // The handle is taken before the factories exist and used after they are gone, so it has to show
  // later changes and not a snapshot.
  const auto registry = EventFactory::factoryInternalData();
  {
    FactoryOf<CountingRecord> nsOnly;          // 280 known, 9001 not
    FactoryOf<IdsRecord<9000, 188>> typeOnly;  // 9000 not, 188 known
    EXPECT_EQ(registry->findByKey("env:"), &nsOnly);
    EXPECT_EQ(registry->findByKey("status_event"), &typeOnly);
    EXPECT_EQ(registry->findByTypeName(typeid(IdsRecord<9000, 188>).name()), &typeOnly);
  }
  // Destroyed factories leave no entries behind.
  EXPECT_EQ(registry->findByKey("env:"), nullptr);
  EXPECT_EQ(registry->findByKey("status_event"), nullptr);
  EXPECT_EQ(registry->findByTypeName(typeid(CountingRecord).name()), nullptr);
}

TEST(ParserFactoryRegistration, DuplicatesFireTheAssertionAndKeepTheFirstEntry) {
  const auto registry = EventFactory::factoryInternalData();
  EventFactory* const original = registry->findByKey("agent:startup_event");
  ASSERT_NE(original, nullptr);
  const char* const typeName = typeid(QRB::QRBStartupEvent).name();
  // Has to be in place before the duplicate is constructed, as that is when the assertion text is
  // logged.
  QRB::LogCapture log;

  // The counter runs on across the program, so only the difference from this point means anything.
  const std::uint64_t before = QRB::assertionFailureCount();
  {
    FactoryOf<QRB::QRBStartupEvent> duplicate;  // same key, same type name
    // Key and type name are checked separately. Both are taken here, so one constructor adds two
    // failures, and it still runs to its end.
    EXPECT_EQ(QRB::assertionFailureCount(), before + 2);
    EXPECT_EQ(registry->findByKey("agent:startup_event"), original);
    EXPECT_EQ(registry->findByTypeName(typeName), original);
  }
  // The duplicate's destruction does not remove the first owner's entries.
  EXPECT_EQ(registry->findByKey("agent:startup_event"), original);
  EXPECT_EQ(registry->findByTypeName(typeName), original);
  ASSERT_FALSE(log.texts().empty());
  EXPECT_NE(log.texts()[0].find("Assertion failed"), std::string::npos);
}

// Registered under a fresh key ("" - neither id is known) but the startup
// record's type name: only the type name is a duplicate.
struct UnknownIdsStartupWriter : QRB::QRBStartupEvent::Writer {
  // These hide the base writer's functions of the same name, so the factory sees ids 9000 and 9001
  // while the field writing is inherited unchanged.
  static std::uint32_t getNSID() { return 9000; }
  static std::uint32_t getTypeID() { return 9001; }
};

TEST(ParserFactoryRegistration, ADuplicateTypeNameAloneFiresOnce) {
  const auto registry = EventFactory::factoryInternalData();
  EventFactory* const original = registry->findByTypeName(typeid(QRB::QRBStartupEvent).name());
  QRB::LogCapture log;

  const std::uint64_t before = QRB::assertionFailureCount();
  {
    QRB::QRBDerivedParserFactoryT<QRB::QRBStartupEvent, QRB::QRBEventData, QRB::QRBStartupEvent,
                                  QRB::QRBStartupEvent::Reader, UnknownIdsStartupWriter>
        other;
    // Only one failure this time: the key is new and gets entered, while the type name is taken
    // and stays with the original. A clash in one index does not keep the factory out of the
    // other.
    EXPECT_EQ(QRB::assertionFailureCount(), before + 1);
    EXPECT_EQ(registry->findByKey(""), &other);
    EXPECT_EQ(registry->findByTypeName(typeid(QRB::QRBStartupEvent).name()), original);
  }
  EXPECT_EQ(registry->findByKey(""), nullptr);
}

}  // namespace
