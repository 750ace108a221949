// The alert records' message encoding, rendering and the parser factories
// that qrbreplay registers for them, as a module that brings alerts does.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "QRBCommon/QRBAssert.h"
#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBInfo.h"
#include "QRBFunctionalityCore/QRBParserFactory.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBTrace/QRBMessageText.h"
#include "qrbreplay/replay/AlertFactories.h"

namespace {

using QRB::QRBAlertData;
using QRB::QRBResourceAlertData;
using QRB::QRBServerGroupAlertData;
using Factory = QRB::QRBDerivedParserFactory<QRB::QRBEventData, QRB::QRBEventData>;

const std::string kEnvText = "e0000000-0000-4000-8000-000000000001";

QRB::QRBEID envEid() {
  QRB::QRBEID eid;
  QRB::QRBEID::fromString(kEnvText, eid);
  return eid;
}

// Registers before the lookup, so that each test works alone and in any order; the first test
// checks that repeating it is harmless.
Factory* factoryFor(const std::string& key) {
  QRB::Replay::registerAlertFactories();
  return Factory::factoryInternalData()->findByKey(key);
}

// A text that does not parse is reported as a failure but does not end the test; the caller gets
// the tree as the parser left it.
QRB::QRBMessageTree treeFrom(const std::string& text) {
  QRB::QRBMessageTree tree;
  QRB::QRBMessageTextError error;
  EXPECT_TRUE(QRB::parseMessageText(text, tree, &error)) << error.toString() << "\n" << text;
  return tree;
}

// Reads `text` through the factory under `key`; null when it refuses (and
// then `out` must be left as it was).
std::unique_ptr<QRB::QRBEventData> readThrough(const std::string& key, const std::string& text) {
  Factory* factory = factoryFor(key);
  // ASSERT_NE would need a void function, so the null case is reported here and left by hand on
  // the next line.
  EXPECT_NE(factory, nullptr) << key;
  if (factory == nullptr) return nullptr;
  QRB::QRBMessageTree tree = treeFrom(text);
  // A local object's address cannot be that of a record the factory makes, so comparing pointers
  // shows whether the read replaced `out`.
  QRB::QRBEventData sentinel;
  QRB::QRBEventData* out = &sentinel;
  const int result = factory->read(tree, out);
  if (result != 0) {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, &sentinel) << "a refused read leaves `out` untouched";
    return nullptr;
  }
  EXPECT_NE(out, &sentinel);
  // The caller takes ownership of the record that the read made.
  return std::unique_ptr<QRB::QRBEventData>(out);
}

// The environment as a child element 1866 whose value 1 is the GUID text. It serves both as
// expected output and as reader input, so the tests hold writers and readers to one layout.
const std::string kGuidChild = "[1866,{\"values\":[[1,\"" + kEnvText + "\"]]}]";

// The type is held by reference because std::type_info cannot be copied; the object that typeid
// refers to lives until the program ends.
struct Registered {
  const char* key;
  const std::type_info& type;
  std::uint32_t typeId;
};

const Registered kRegistered[] = {
    {"agent:alert", typeid(QRBAlertData), 390},
    {"agent:resource_alert", typeid(QRBResourceAlertData), 391},
    {"agent:server_group_alert", typeid(QRBServerGroupAlertData), 392},
};

TEST(AlertFactories, EachAlertRecordIsRegisteredByKeyAndByTypeName) {
  // Taken before both calls, so the comparison covers the first registration as well as the
  // repeat.
  const std::uint64_t assertions = QRB::assertionFailureCount();
  QRB::Replay::registerAlertFactories();
  QRB::Replay::registerAlertFactories();  // again: nothing more, no duplicate
  EXPECT_EQ(QRB::assertionFailureCount(), assertions);
  const auto registry = Factory::factoryInternalData();
  // An exact count also catches a registration too many, which the loop below would not notice.
  // Registering another record type changes this number.
  EXPECT_EQ(registry->keys().size(), 8u) << "the core's five and the three alerts";
  for (const Registered& r : kRegistered) {
    SCOPED_TRACE(r.key);
    Factory* factory = registry->findByKey(r.key);
    ASSERT_NE(factory, nullptr);
    // Comparing addresses shows that both lookups lead to one factory, not to two alike.
    EXPECT_EQ(registry->findByTypeName(r.type.name()), factory);
    const boost::shared_ptr<QRB::QRBEventData> created = factory->create();
    ASSERT_TRUE(created);
    // typeid of a reference to a polymorphic object gives its dynamic type, so this checks what
    // create() really made and not the pointer's declared type.
    const QRB::QRBEventData& made = *created;
    EXPECT_TRUE(typeid(made) == r.type) << typeid(made).name();
  }
}

TEST(AlertFactories, WriteTypesTheElementAndLaysOutTheFields) {
  const QRBAlertData plain(envEid(), QRBAlertData::AlertWarning);
  const QRBResourceAlertData resource(envEid(), QRBAlertData::AlertCritical,
                                      "counter_cpu_share_used");
  const QRBServerGroupAlertData group(envEid(), QRBAlertData::AlertInfo);
  // The level goes under value 2300 and the counter name under 2301: a critical resource alert
  // gives [2300,3] followed by [2301,"counter_cpu_share_used"]. The text is compared as a whole,
  // so a change in the order of the fields fails too.
  const struct {
    const char* key;
    const QRB::QRBEventData* record;
    std::string text;
  } cases[] = {
      {"agent:alert", &plain,
       "{\"ns\":298,\"type\":390,\"values\":[[2300,2]],\"children\":[" + kGuidChild + "]}"},
      {"agent:resource_alert", &resource,
       "{\"ns\":298,\"type\":391,\"values\":[[2300,3],[2301,\"counter_cpu_share_used\"]],"
       "\"children\":[" +
           kGuidChild + "]}"},
      {"agent:server_group_alert", &group,
       "{\"ns\":298,\"type\":392,\"values\":[[2300,1]],\"children\":[" + kGuidChild + "]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    QRB::QRBMessageTree tree;
    ASSERT_EQ(factoryFor(c.key)->write(tree, c.record), 0);
    EXPECT_EQ(QRB::toMessageText(tree.root()), c.text);
    EXPECT_EQ(tree.selectedNamespace(), 0u) << "the namespace is cleared after the record";
    // Depth 0 shows that the write has come back out of the environment's child, so whatever is
    // written next does not land inside it.
    EXPECT_EQ(tree.depth(), 0u);
  }
}

// The records pass through message text and a fresh tree rather than being read from the tree they
// were written to, so a loss in the text form shows up as well.
TEST(AlertFactories, WrittenRecordsReadBackEqual) {
  // AlertNone is included so that a level of 0 is shown to be written and read like the others,
  // since the readers refuse a record without a level.
  for (const QRBAlertData::AlertType type :
       {QRBAlertData::AlertNone, QRBAlertData::AlertInfo, QRBAlertData::AlertWarning,
        QRBAlertData::AlertCritical}) {
    SCOPED_TRACE(type);
    const QRBResourceAlertData resource(envEid(), type, "counter_disk_share_used");
    QRB::QRBMessageTree tree;
    ASSERT_EQ(factoryFor("agent:resource_alert")->write(tree, &resource), 0);
    const auto read = readThrough("agent:resource_alert", QRB::toMessageText(tree.root()));
    // The cast gives null both for a refused read and for a record of another type, so the one
    // assertion below covers both.
    const auto* back = dynamic_cast<const QRBResourceAlertData*>(read.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->eid, resource.eid);
    EXPECT_EQ(back->type, type);
    EXPECT_EQ(back->counterName, "counter_disk_share_used");

    const QRBServerGroupAlertData group(envEid(), type);
    QRB::QRBMessageTree groupTree;
    ASSERT_EQ(factoryFor("agent:server_group_alert")->write(groupTree, &group), 0);
    const auto groupRead =
        readThrough("agent:server_group_alert", QRB::toMessageText(groupTree.root()));
    const auto* groupBack = dynamic_cast<const QRBServerGroupAlertData*>(groupRead.get());
    ASSERT_NE(groupBack, nullptr);
    EXPECT_EQ(groupBack->eid, group.eid);
    EXPECT_EQ(groupBack->type, type);
  }
}

TEST(AlertFactories, WriteRefusesNullAndRecordsOfAnotherType) {
  // The refused writes share this tree, so the comparison at the end covers every one of them.
  QRB::QRBMessageTree tree;
  const QRB::QRBEnvStatusEvent status;
  const QRBAlertData plain;
  for (const Registered& r : kRegistered) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(factoryFor(r.key)->write(tree, nullptr), -1);
    EXPECT_EQ(factoryFor(r.key)->write(tree, &status), -1);
  }
  EXPECT_EQ(factoryFor("agent:resource_alert")->write(tree, &plain), -1)
      << "a plain alert is not a resource alert";
  const QRBResourceAlertData resource(envEid(), QRBAlertData::AlertWarning,
                                      "counter_cpu_share_used");
  // A dynamic_cast to QRBAlertData would accept this record, so the refusal depends on a check of
  // the exact type.
  EXPECT_EQ(factoryFor("agent:alert")->write(tree, &resource), -1)
      << "the plain alert factory would drop the counter name";
  // Element equality covers the annotation, the values and the children, so even a type set before
  // the refusal would be found.
  EXPECT_EQ(tree.root(), QRB::QRBMessageElement()) << "nothing was written";
}

// Apart from the empty element, each case spoils one field and keeps the others valid, so a record
// that gets through points to the check that failed. Levels 4 and -1 lie just outside the accepted
// range of 0 to 3.
TEST(AlertReaders, RefuseMissingMalformedAndUnknownFields) {
  const std::string guid = "\"children\":[" + kGuidChild + "]";
  const struct {
    const char* name;
    const char* key;
    std::string text;
  } cases[] = {
      {"no element at all", "agent:alert", "{}"},
      {"no environment", "agent:alert", "{\"values\":[[2300,1]]}"},
      {"environment is not a GUID", "agent:alert",
       "{\"values\":[[2300,1]],\"children\":[[1866,{\"values\":[[1,\"not-a-guid\"]]}]]}"},
      {"no type", "agent:alert", "{" + guid + "}"},
      {"type is a text", "agent:alert", "{\"values\":[[2300,\"2\"]]," + guid + "}"},
      {"type above critical", "agent:alert", "{\"values\":[[2300,4]]," + guid + "}"},
      {"negative type", "agent:server_group_alert", "{\"values\":[[2300,-1]]," + guid + "}"},
      {"resource alert without counter", "agent:resource_alert",
       "{\"values\":[[2300,1]]," + guid + "}"},
      {"counter is a number", "agent:resource_alert",
       "{\"values\":[[2300,1],[2301,7]]," + guid + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // readThrough also checks that the refusal returned -1 and left the output pointer alone.
    EXPECT_EQ(readThrough(c.key, c.text), nullptr);
  }
}

// The unrelated value 9 and child 7 come before the wanted ones, so a reader that went by position
// instead of id would fail.
TEST(AlertReaders, ReadFromAnUnannotatedElementAndIgnoreOtherValues) {
  const auto read = readThrough(
      "agent:alert", "{\"values\":[[9,\"x\"],[2300,3]],\"children\":[[7,{}]," + kGuidChild + "]}");
  const auto* alert = dynamic_cast<const QRBAlertData*>(read.get());
  ASSERT_NE(alert, nullptr);
  // The cast above would also accept a derived alert; this demands the plain type.
  EXPECT_TRUE(typeid(*alert) == typeid(QRBAlertData));
  EXPECT_EQ(alert->eid, envEid());
  EXPECT_EQ(alert->type, QRBAlertData::AlertCritical);
}

// The level is a template parameter, while the environment and the counter name are plain text.
// The expected info is built from the table, so a wrong flag fails the comparison even where the
// rendered text is the same.
TEST(AlertRendering, TemplatesAndParametersOfEachRecord) {
  struct Parameter {
    std::string name;
    std::string text;
    bool isTemplate;
  };
  const QRBAlertData plain(envEid(), QRBAlertData::AlertWarning);
  const QRBResourceAlertData resource(envEid(), QRBAlertData::AlertCritical,
                                      "counter_memory_share_used");
  const QRBServerGroupAlertData group(envEid(), QRBAlertData::AlertNone);
  const struct {
    const char* name;
    const QRB::QRBEventData* record;
    std::string text;
    std::vector<Parameter> parameters;
    std::string rendered;
  } cases[] = {
      {"plain",
       &plain,
       "Alert level %alert_type% on %env%",
       {{"alert_type", "warning", true}, {"env", kEnvText, false}},
       "Alert level warning on " + kEnvText},
      {"resource",
       &resource,
       "Resource alert level %alert_type% on %env% for %counter%",
       {{"alert_type", "critical", true},
        {"env", kEnvText, false},
        {"counter", "counter_memory_share_used", false}},
       "Resource alert level critical on " + kEnvText + " for counter_memory_share_used"},
      {"server group",
       &group,
       "Server group alert level %alert_type% on %env%",
       {{"alert_type", "none", true}, {"env", kEnvText, false}},
       "Server group alert level none on " + kEnvText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The info starts out with a text, a name and a parameter of its own, so a toInfo that only
    // added to it would not equal the expected one.
    QRB::QRBInfo info("left over", "stale", false);
    info.setParameter(QRB::QRBInfo("x", "old", false));
    c.record->toInfo(info);
    QRB::QRBInfo expected(c.text, "", true);
    for (const Parameter& p : c.parameters) {
      expected.setParameter(QRB::QRBInfo(p.text, p.name, p.isTemplate));
    }
    EXPECT_TRUE(info == expected) << "replaces whatever the info held";
    // Checks the substitution itself: %alert_type% becomes "critical" and %env% the GUID text.
    EXPECT_EQ(info.render(), c.rendered);
  }
}

// Outside 0 to 3 the name is the number as text, so 4 gives "4" and -7 gives "-7", and isKnownType
// is false.
TEST(AlertRendering, TypeNames) {
  const struct {
    std::int32_t type;
    const char* name;
    bool known;
  } cases[] = {{0, "none", true},     {1, "info", true}, {2, "warning", true},
               {3, "critical", true}, {4, "4", false},   {-7, "-7", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(QRBAlertData::typeName(c.type), c.name);
    EXPECT_EQ(QRBAlertData::isKnownType(c.type), c.known);
  }
}

}  // namespace
