// EnvFields: what a group replay compares of one environment between the
// hosts' caches, and how each field's value is written.
//
//   QRB::Replay::EnvFields fields = QRB::Replay::EnvFields::of(env);
//   if (!sameValue(GroupField::kConfig, fields.value(GroupField::kConfig), other)) ...
//   fieldName(GroupField::kAlertCpu);                          // "alert_cpu"
//   valueText(GroupField::kStatus, value, ValueStyle::kJson);  // "running"
//
// The fields, in the order reports list them: parent, status, transition,
// the five alert types by reason (generic, server group, cpu, memory,
// disk), config (whether the record has a configuration with content, and
// that content), vconfig (whether it has a virtual configuration with
// content) and present (whether the host holds the environment at all).
//
// Value texts are those of the one-host report (CacheReport.h): a parent is
// its EID text (the empty EID as the library writes it in JSON, "-" in the
// table); a status its name ("running", or the number); a transition its
// number; an alert type QRBAlertData::typeName ("none" is "-" in the table);
// vconfig "yes" or "no"; config "no", or the content in the message text form
// (QRBTrace/QRBMessageText.h), cut in the table; present "yes". Table texts
// are printable ASCII (printableText).
//
// Values: configurations are compared by content (QRBEnvConfig::operator==),
// the rest by value. Free of shared state; an EnvFields shares its
// configuration with the cache's record (configurations are immutable), and
// a FieldValue only points to it, so that comparing copies no handle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnv.h"

namespace QRB {
namespace Replay {

enum class GroupField : std::uint8_t {
  kParent,
  kStatus,
  kTransition,
  kAlertGeneric,
  kAlertServerGroup,
  kAlertCpu,
  kAlertMemory,
  kAlertDisk,
  kConfig,
  kVirtualConfig,
  kPresent,
};
// The fields that have a value while a host holds the environment (all but
// kPresent), and all of them.
constexpr std::size_t kValueFieldCount = 10;
constexpr std::size_t kGroupFieldCount = 11;

inline GroupField groupField(std::size_t index) { return static_cast<GroupField>(index); }
inline std::size_t fieldIndex(GroupField field) { return static_cast<std::size_t>(field); }

// "parent", "status", ..., "present".
const char* fieldName(GroupField field);

// One field's value, to compare and to write; it does not own the
// configuration, which lives while the EnvFields it came from does.
struct FieldValue {
  QRBEID eid;                            // kParent
  std::int32_t number = 0;               // status, transition, alert type; 0 or 1 for vconfig
  const QRBEnvConfig* config = nullptr;  // kConfig: null when it has no content
};

bool sameValue(GroupField field, const FieldValue& a, const FieldValue& b);

// The compared fields of a record a host holds, kept small: a host's stream
// carries one before and one after for each change.
struct EnvFields {
  QRBEID parent;
  std::int32_t status = 0;
  std::int32_t transition = 0;
  std::array<std::int32_t, 5> alerts{};  // by reason, 0 to 4
  QRBEnv::ConfigHandle config;           // empty when it has no content
  bool virtualConfig = false;

  static EnvFields of(const QRBEnv& env);
  FieldValue value(GroupField field) const;
  bool operator==(const EnvFields& other) const;
  bool operator!=(const EnvFields& other) const { return !(*this == other); }
};

enum class ValueStyle { kJson, kTable };

// The text of a value (for kPresent, "yes": a host that does not hold the
// environment has no value, null in JSON and "-" in the table).
std::string valueText(GroupField field, const FieldValue& value, ValueStyle style);

}  // namespace Replay
}  // namespace QRB
