/*
 * Translates between numeric ids and text names of namespaces and types, in both directions, out
 * of two constant tables. Each lookup scans one table from its start, so the first matching row
 * wins, and the full lists are handed out as fresh vectors in table order. A row added to a table
 * is thereby known to both lookups and to the list.
 */
#include "QRBMessage/QRBDefaultMap.h"

#include <cstring>
#include <iterator>

namespace QRB {
namespace {

namespace V = QRBVocabulary;

constexpr QRBVocabularyEntry kNamespaces[] = {
    {V::kNamespaceEnv, "env"},
    {V::kNamespaceVEnv, "venv"},
    {V::kNamespaceAgent, "agent"},
};

constexpr QRBVocabularyEntry kTypes[] = {
    {V::kTypeStartupEvent, "startup_event"},
    {V::kTypeRestartEvent, "restart_event"},
    {V::kTypeConfigEvent, "config_event"},
    {V::kTypeStatusEvent, "status_event"},
    {V::kTypeAuditEvent, "audit_event"},
    {V::kTypeVirtualConfig, "virtual_config"},
    {V::kTypeConfig, "config"},
    {V::kTypeStatus, "status"},
    {V::kTypeAlert, "alert"},
    {V::kTypeResourceAlert, "resource_alert"},
    {V::kTypeServerGroupAlert, "server_group_alert"},
    {V::kTypeGuid, "guid"},
};

template <std::size_t N>
Internal::CharArray nameOf(const QRBVocabularyEntry (&table)[N], std::uint32_t id) {
  for (const QRBVocabularyEntry& entry : table) {
    if (entry.id == id) return Internal::CharArray{entry.name, std::strlen(entry.name)};
  }
  // An id without a row is no error: the caller gets a value-initialised CharArray.
  return Internal::CharArray{};
}

template <std::size_t N>
std::uint32_t idOf(const QRBVocabularyEntry (&table)[N], const std::string& name) {
  for (const QRBVocabularyEntry& entry : table) {
    if (name == entry.name) return entry.id;
  }
  // 0 stands for an unknown name, so a row with id 0 could not be told from a miss. The comparison
  // is exact: "Env" does not find "env".
  return 0;
}

}  // namespace

Internal::CharArray QRBDefaultMap::findNSID(std::uint32_t nsid) {
  return nameOf(kNamespaces, nsid);
}

Internal::CharArray QRBDefaultMap::findTypeID(std::uint32_t type) { return nameOf(kTypes, type); }

std::uint32_t QRBDefaultMap::findNSIDByName(const std::string& name) {
  return idOf(kNamespaces, name);
}

std::uint32_t QRBDefaultMap::findTypeIDByName(const std::string& name) {
  return idOf(kTypes, name);
}

std::vector<QRBVocabularyEntry> QRBDefaultMap::namespaces() {
  return std::vector<QRBVocabularyEntry>(std::begin(kNamespaces), std::end(kNamespaces));
}

std::vector<QRBVocabularyEntry> QRBDefaultMap::types() {
  return std::vector<QRBVocabularyEntry>(std::begin(kTypes), std::end(kTypes));
}

}  // namespace QRB
