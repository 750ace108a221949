/*
 * Reduces a cached environment record to the fields a group comparison looks at, compares them one
 * at a time and writes them as report text. EnvFields::of takes the snapshot, value() picks one
 * field out of it as a FieldValue, and sameValue and valueText work on that, choosing the member
 * to read by the GroupField. A FieldValue must therefore be read with the field it was made for.
 */
#include "qrbreplay/group/EnvFields.h"

#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBEnvConfig.h"
#include "QRBTrace/QRBMessageText.h"
#include "QRBTrace/QRBPrintable.h"
#include "qrbreplay/replay/CacheReport.h"

namespace QRB {
namespace Replay {
namespace {

// Indexed by the number of the GroupField, so the order must be the enum's; a name left out would
// leave a null pointer at the end.
const char* const kFieldNames[kGroupFieldCount] = {
    "parent",    "status",       "transition", "alert_generic", "alert_server_group",
    "alert_cpu", "alert_memory", "alert_disk", "config",        "vconfig",
    "present"};

// A configuration in a table cell: enough to tell two apart at a glance.
constexpr std::size_t kTableConfigBytes = 48;

// A missing configuration and an empty one count as the same, so two hosts that differ only in
// that do not disagree.
bool hasContent(const QRBEnvConfig* config) { return config != nullptr && !config->isEmpty(); }

}  // namespace

const char* fieldName(GroupField field) { return kFieldNames[fieldIndex(field)]; }

bool sameValue(GroupField field, const FieldValue& a, const FieldValue& b) {
  switch (field) {
    case GroupField::kParent:
      return a.eid == b.eid;
    case GroupField::kConfig:
      // Equal pointers settle it cheaply, two nulls included; only two different non-null pointers
      // need their content compared.
      return a.config == b.config || (a.config && b.config && *a.config == *b.config);
    default:
      return a.number == b.number;
  }
}

EnvFields EnvFields::of(const QRBEnv& env) {
  EnvFields fields;
  fields.parent = env.getParentEID();
  fields.status = env.getStatus().getStatus();
  fields.transition = env.getStatus().getTransition();
  for (int reason = 0; reason < 5; ++reason) {
    fields.alerts[static_cast<std::size_t>(reason)] = env.getAlertType(reason);
  }
  if (hasContent(env.getConfig().get())) fields.config = env.getConfig();
  // Only the presence is kept: two different virtual configurations, both with content, compare as
  // equal.
  fields.virtualConfig = hasContent(env.getVirtualConfig().get());
  return fields;
}

FieldValue EnvFields::value(GroupField field) const {
  FieldValue result;
  switch (field) {
    case GroupField::kParent:
      result.eid = parent;
      break;
    case GroupField::kStatus:
      result.number = status;
      break;
    case GroupField::kTransition:
      result.number = transition;
      break;
    case GroupField::kConfig:
      result.config = config.get();
      break;
    case GroupField::kVirtualConfig:
      result.number = virtualConfig ? 1 : 0;
      break;
    case GroupField::kPresent:
      result.number = 1;
      break;
    default:
      // The alert fields are consecutive in the enum, in the order of the reasons: kAlertMemory is
      // 6 and kAlertGeneric 3, so it reads alerts[3].
      result.number = alerts[fieldIndex(field) - fieldIndex(GroupField::kAlertGeneric)];
  }
  return result;
}

bool EnvFields::operator==(const EnvFields& other) const {
  return parent == other.parent && status == other.status && transition == other.transition &&
         alerts == other.alerts && virtualConfig == other.virtualConfig &&
         (config == other.config || (config && other.config && *config == *other.config));
}

std::string valueText(GroupField field, const FieldValue& value, ValueStyle style) {
  const bool table = style == ValueStyle::kTable;
  switch (field) {
    case GroupField::kParent:
      return table && !value.eid.isValid() ? "-" : value.eid.toString();
    case GroupField::kStatus:
      return statusName(value.number);
    case GroupField::kTransition:
      return std::to_string(value.number);
    case GroupField::kConfig: {
      if (!value.config) return "no";
      const std::string text = toMessageText(value.config->getContent());
      return table ? printableText(text, kTableConfigBytes) : text;
    }
    case GroupField::kVirtualConfig:
      return value.number != 0 ? "yes" : "no";
    case GroupField::kPresent:
      return "yes";
    default:
      return table && value.number == QRBAlertData::AlertNone
                 ? "-"
                 : QRBAlertData::typeName(value.number);
  }
}

}  // namespace Replay
}  // namespace QRB
