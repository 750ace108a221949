/*
 * Checks the fixed vocabulary that maps numeric namespace and type ids to names and back. Two
 * expected tables drive the tests: single lookups run in both directions, and the list functions
 * must return the same rows in the same order. Namespaces and types are separate lookups, so an id
 * or name of one kind must miss in the other. A miss is 0 when searching by name and an empty text
 * when searching by id.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "QRBMessage/QRBDefaultMap.h"

namespace {

using QRB::QRBDefaultMap;
namespace V = QRB::QRBVocabulary;

// Holds the id twice, as a literal and through the named constant, so a changed constant is caught
// even if the map changes along with it.
struct Name {
  std::uint32_t id;
  std::uint32_t constant;
  const char* name;
};

const Name kNamespaces[] = {
    {280, V::kNamespaceEnv, "env"},
    {292, V::kNamespaceVEnv, "venv"},
    {298, V::kNamespaceAgent, "agent"},
};

// Row order matters and is not numeric (268 comes before 267): the list test compares it with what
// types() returns.
const Name kTypes[] = {
    {268, V::kTypeStartupEvent, "startup_event"},
    {267, V::kTypeRestartEvent, "restart_event"},
    {187, V::kTypeConfigEvent, "config_event"},
    {188, V::kTypeStatusEvent, "status_event"},
    {388, V::kTypeAuditEvent, "audit_event"},
    {121, V::kTypeVirtualConfig, "virtual_config"},
    {186, V::kTypeConfig, "config"},
    {185, V::kTypeStatus, "status"},
    {390, V::kTypeAlert, "alert"},
    {391, V::kTypeResourceAlert, "resource_alert"},
    {392, V::kTypeServerGroupAlert, "server_group_alert"},
    {50, V::kTypeGuid, "guid"},
};

std::string text(QRB::Internal::CharArray array) {
  // EXPECT and not ASSERT, because gtest's fatal checks need a function returning void. A null
  // pointer is recorded as a failure and turned into an empty string, so the caller can go on.
  EXPECT_NE(array.data, nullptr);
  return array.data ? std::string(array.data, array.length) : std::string();
}

TEST(QRBDefaultMapTest, EveryKnownIdAndNameMapsBothWays) {
  for (const Name& n : kNamespaces) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(n.constant, n.id);
    QRB::Internal::CharArray found = QRBDefaultMap::findNSID(n.id);
    EXPECT_EQ(text(found), n.name);
    EXPECT_EQ(found.length, std::strlen(n.name));
    EXPECT_EQ(QRBDefaultMap::findNSIDByName(n.name), n.id);
    EXPECT_EQ(QRBDefaultMap::findTypeIDByName(n.name), 0u) << "namespace names are not types";
  }
  for (const Name& n : kTypes) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(n.constant, n.id);
    QRB::Internal::CharArray found = QRBDefaultMap::findTypeID(n.id);
    EXPECT_EQ(text(found), n.name);
    EXPECT_EQ(found.length, std::strlen(n.name));
    EXPECT_EQ(QRBDefaultMap::findTypeIDByName(n.name), n.id);
    EXPECT_EQ(QRBDefaultMap::findNSIDByName(n.name), 0u) << "type names are not namespaces";
  }
}

TEST(QRBDefaultMapTest, UnknownIdsGiveAnEmptyTextOfLengthZero) {
  // Near misses beside the extremes: 281 is next to env at 280, 188 is a type asked for as a
  // namespace, and 280 a namespace asked for as a type.
  const struct {
    const char* name;
    std::uint32_t id;
    bool asNamespace;
  } cases[] = {
      {"namespace 0", 0, true},
      {"namespace 281", 281, true},
      {"a type id as namespace", 188, true},
      {"largest namespace", 0xFFFFFFFFu, true},
      {"type 0", 0, false},
      {"type 100", 100, false},
      {"a namespace id as type", 280, false},
      {"largest type", 0xFFFFFFFFu, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QRB::Internal::CharArray found =
        c.asNamespace ? QRBDefaultMap::findNSID(c.id) : QRBDefaultMap::findTypeID(c.id);
    EXPECT_EQ(found.length, 0u);
    // A miss still points to a terminated empty string, so the result can be used as a C string
    // without a null check.
    ASSERT_NE(found.data, nullptr);
    EXPECT_STREQ(found.data, "");
  }
  EXPECT_EQ(QRB::Internal::CharArray().str(), "");
}

TEST(QRBDefaultMapTest, UnknownNamesGiveZero) {
  // Matching is exact: other case, a trailing blank, a partial name and the joined
  // "namespace:type" form all miss.
  for (const char* name : {"", "ENV", "env ", "status", "status_events", "env:status_event"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(QRBDefaultMap::findNSIDByName(name), 0u);
  }
  for (const char* name : {"", "STATUS_EVENT", "status_event ", "env", "env:status_event"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(QRBDefaultMap::findTypeIDByName(name), 0u);
  }
  // The length 5 keeps the NUL and the x in the name. A lookup that compared C strings would stop
  // after "env" and answer 280.
  EXPECT_EQ(QRBDefaultMap::findNSIDByName(std::string("env\0x", 5)), 0u) << "embedded NUL";
}

TEST(QRBDefaultMapTest, ListsGiveTheWholeTableInOrder) {
  // Both lambdas reduce their input to (id, name) pairs, so one vector comparison covers ids,
  // names, order and row count.
  auto names = [](const std::vector<QRB::QRBVocabularyEntry>& entries) {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    for (const auto& e : entries) out.emplace_back(e.id, e.name);
    return out;
  };
  // The generic reference parameter keeps the array type, so the range loop works for the 3-row
  // and the 12-row table alike.
  auto expected = [](const auto& table) {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    for (const Name& n : table) out.emplace_back(n.id, n.name);
    return out;
  };
  EXPECT_EQ(names(QRBDefaultMap::namespaces()), expected(kNamespaces));
  EXPECT_EQ(names(QRBDefaultMap::types()), expected(kTypes));
}

TEST(QRBDefaultMapTest, RegistryKeysAreNamespaceColonType) {
  // Builds the key from two separate id lookups. An id missing from its table would leave that
  // side of the colon empty, for example ":status_event".
  auto key = [](std::uint32_t ns, std::uint32_t type) {
    return QRBDefaultMap::findNSID(ns).str() + ":" + QRBDefaultMap::findTypeID(type).str();
  };
  EXPECT_EQ(key(V::kNamespaceEnv, V::kTypeStatusEvent), "env:status_event");
  EXPECT_EQ(key(V::kNamespaceEnv, V::kTypeConfigEvent), "env:config_event");
  EXPECT_EQ(key(V::kNamespaceAgent, V::kTypeAuditEvent), "agent:audit_event");
  EXPECT_EQ(key(V::kNamespaceAgent, V::kTypeStartupEvent), "agent:startup_event");
  EXPECT_EQ(key(V::kNamespaceAgent, V::kTypeRestartEvent), "agent:restart_event");
}

}  // namespace
