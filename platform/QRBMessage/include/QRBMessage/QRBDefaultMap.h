/// @file
/// QRBDefaultMap: the agent message vocabulary, a fixed table of the names of
/// namespace ids and type ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QRBMessage/QRBMessageExport.h"

namespace QRB {
namespace Internal {

/// A text with its length, pointing into the constant table. An unknown id
/// gives length 0 and an empty (never null) text.
struct CharArray {
  const char* data = "";
  std::size_t length = 0;

  std::string str() const { return std::string(data, length); }
};

}  // namespace Internal

namespace QRBVocabulary {

constexpr std::uint32_t kNamespaceEnv = 280;
constexpr std::uint32_t kNamespaceVEnv = 292;
constexpr std::uint32_t kNamespaceAgent = 298;

constexpr std::uint32_t kTypeStartupEvent = 268;
constexpr std::uint32_t kTypeRestartEvent = 267;
constexpr std::uint32_t kTypeConfigEvent = 187;
constexpr std::uint32_t kTypeStatusEvent = 188;
constexpr std::uint32_t kTypeAuditEvent = 388;
constexpr std::uint32_t kTypeVirtualConfig = 121;
constexpr std::uint32_t kTypeConfig = 186;
constexpr std::uint32_t kTypeStatus = 185;
constexpr std::uint32_t kTypeAlert = 390;
constexpr std::uint32_t kTypeResourceAlert = 391;
constexpr std::uint32_t kTypeServerGroupAlert = 392;
/// GUIDs and IP addresses; their elements carry no annotation, because writers
/// annotate only types above 100.
constexpr std::uint32_t kTypeGuid = 50;

}  // namespace QRBVocabulary

struct QRBVocabularyEntry {
  std::uint32_t id;
  const char* name;
};

/// QRBDefaultMap: the agent message vocabulary, a fixed table of the names of
/// namespace ids and type ids. QRBVocabulary holds the same ids as constants.
///
/// @code
///   QRB::Internal::CharArray ns = QRB::QRBDefaultMap::findNSID(280);   // "env", 3
///   QRB::Internal::CharArray type = QRB::QRBDefaultMap::findTypeID(1); // "", 0
///   std::string key = std::string(ns.data, ns.length) + ":status_event";
///   QRB::QRBDefaultMap::findTypeIDByName("status_event");               // 188
/// @endcode
///
/// Namespaces: 280 "env", 292 "venv", 298 "agent".
/// Types: 268 "startup_event", 267 "restart_event", 187 "config_event",
/// 188 "status_event", 388 "audit_event", 121 "virtual_config", 186 "config",
/// 185 "status", 390 "alert", 391 "resource_alert", 392 "server_group_alert",
/// 50 "guid".
/// Namespace and type ids are separate spaces: 280 is a namespace, not a type.
/// Names are matched exactly (case-sensitive). The table is constant, so every
/// function may be called from any thread at any time, static initialisation
/// of other libraries included.
class QRBMESSAGE_EXPORT QRBDefaultMap {
 public:
  QRBDefaultMap() = delete;

  static Internal::CharArray findNSID(std::uint32_t nsid);
  static Internal::CharArray findTypeID(std::uint32_t type);
  /// 0 when the name is unknown (0 is neither a namespace nor a type id).
  static std::uint32_t findNSIDByName(const std::string& name);
  /// @copydoc findNSIDByName
  static std::uint32_t findTypeIDByName(const std::string& name);
  /// Every entry, in the order of the table above.
  static std::vector<QRBVocabularyEntry> namespaces();
  /// @copydoc namespaces
  static std::vector<QRBVocabularyEntry> types();
};

}  // namespace QRB
