/*
 * Renders environments, events, records and message elements as readable text through PrintTo
 * overloads, the functions GoogleTest picks by argument type when it prints a value. An event or a
 * plain QRBEventData reference goes through a dispatching overload that finds the concrete type
 * and forwards to its printer. The record printers build a Fields object: its constructor writes
 * the type name and opening brace, its chained calls add the fields, and its destructor writes the
 * closing brace.
 */
#include "QRBTesting/QRBPrinters.h"

#include <typeinfo>

#include <boost/core/demangle.hpp>

#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnv.h"
#include "QRBFunctionalityCore/QRBEnvStatus.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBAuditEvent.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBLibCore/QRBRequestErrorData.h"
#include "QRBLibCore/QRBStartupEvents.h"
#include "QRBMessage/QRBMessageElement.h"
#include "QRBTrace/QRBMessageText.h"
#include "QRBTrace/QRBPrintable.h"

namespace QRB {
namespace {

// The quotes show where a text begins and ends, so trailing blanks stay visible.
std::string quoted(const std::string& text) { return "\"" + printableText(text, kNoCut) + "\""; }

// Tells only whether the handle is set, so the output depends on neither the address nor the
// contents behind it.
template <class Handle>
const char* setOrNone(const Handle& handle) {
  return handle ? "set" : "none";
}

// A record's type name and fields, in the form every record prints in.
class Fields {
 public:
  Fields(std::ostream* os_, const char* type) : os(os_) { *os << type << "{"; }
  // A temporary Fields closes its brace at the end of the full statement, a named one at the end
  // of its scope.
  ~Fields() { *os << "}"; }
  // A copy would write a second closing brace when it is destroyed.
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;

  // Nested values go through PrintTo and so appear in their own form. Returning the object lets
  // calls chain: ("eid", a)("parent", b) gives "eid: ..., parent: ...".
  template <class Value>
  Fields& operator()(const char* name, const Value& value) {
    *os << (first ? "" : ", ") << name << ": ";
    first = false;
    PrintTo(value, os);
    return *this;
  }
  Fields& text(const char* name, const std::string& value) {
    *os << (first ? "" : ", ") << name << ": " << quoted(value);
    first = false;
    return *this;
  }
  // For numbers and fixed words: the value goes straight to the stream, with neither quotes nor
  // escaping.
  template <class Value>
  Fields& plain(const char* name, const Value& value) {
    *os << (first ? "" : ", ") << name << ": " << value;
    first = false;
    return *this;
  }

 private:
  std::ostream* os;
  // True until a field has been written; it keeps the separator away from the opening brace.
  bool first = true;
};

// Shared by the alert printers, so that each starts with the same two fields and shows the level
// by name rather than by number.
void printAlertFields(Fields& fields, const QRBAlertData& record) {
  fields("eid", record.eid).plain("type", QRBAlertData::typeName(record.type));
}

}  // namespace

void PrintTo(const QRBEID& eid, std::ostream* os) { *os << eid.toString(); }

void PrintTo(const QRBEnvStatus& status, std::ostream* os) {
  *os << "QRBEnvStatus(" << status.getStatus() << ", " << status.getTransition() << ")";
}

void PrintTo(const QRBEnv& env, std::ostream* os) {
  Fields fields(os, "QRBEnv");
  fields("eid", env.getEID())("parent", env.getParentEID())("status", env.getStatus());
  std::string alerts = "[";
  // The position in the list is the reason number, so a reason must not be left out even when it
  // has no alert.
  for (int reason = 0; reason < QRBAlertData::kReasonCount; ++reason) {
    alerts += (reason == 0 ? "" : ", ") + QRBAlertData::typeName(env.getAlertType(reason));
  }
  fields.plain("alerts", alerts + "]")
      .plain("config", setOrNone(env.getConfig()))
      .plain("virtualConfig", setOrNone(env.getVirtualConfig()));
}

void PrintTo(const QRBEvent& event, std::ostream* os) {
  *os << "QRBEvent{";
  // An event may carry no payload, which must not be dereferenced.
  if (event.getPayload()) {
    PrintTo(*event.getPayload(), os);
  } else {
    *os << "no payload";
  }
  *os << "}";
}

// Overloads are chosen by static type, hence the casts. A resource alert is also a QRBAlertData,
// so testing the base first would lose its counter name. A new record type needs both a line here
// and an overload of its own: without the overload the call could resolve to this function again
// and recurse without end.
void PrintTo(const QRBEventData& record, std::ostream* os) {
  // The most derived types first.
  if (const auto* r = dynamic_cast<const QRBResourceAlertData*>(&record)) return PrintTo(*r, os);
  if (const auto* r = dynamic_cast<const QRBServerGroupAlertData*>(&record)) {
    return PrintTo(*r, os);
  }
  if (const auto* r = dynamic_cast<const QRBAlertData*>(&record)) return PrintTo(*r, os);
  if (const auto* r = dynamic_cast<const QRBEnvStatusEvent*>(&record)) return PrintTo(*r, os);
  if (const auto* r = dynamic_cast<const QRBEnvConfigEvent*>(&record)) return PrintTo(*r, os);
  if (const auto* r = dynamic_cast<const QRBAuditEvent*>(&record)) return PrintTo(*r, os);
  if (const auto* r = dynamic_cast<const QRBRestartEvent*>(&record)) return PrintTo(*r, os);
  if (const auto* r = dynamic_cast<const QRBStartupEvent*>(&record)) return PrintTo(*r, os);
  *os << boost::core::demangle(typeid(record).name()) << "{}";
}

void PrintTo(const QRBStartupEvent& record, std::ostream* os) {
  Fields(os, "QRBStartupEvent")("eid", record.eid);
}

void PrintTo(const QRBRestartEvent& record, std::ostream* os) {
  Fields(os, "QRBRestartEvent")("eid", record.eid).text("operatorName", record.operatorName);
}

void PrintTo(const QRBEnvConfigEvent& record, std::ostream* os) {
  Fields(os, "QRBEnvConfigEvent")("eid", record.eid)("sourceEID", record.sourceEID)
      .plain("config", setOrNone(record.config))
      .plain("virtualConfig", setOrNone(record.virtualConfig));
}

void PrintTo(const QRBEnvStatusEvent& record, std::ostream* os) {
  Fields(os, "QRBEnvStatusEvent")("eid", record.eid)("sourceEID", record.sourceEID)(
      "newStatus", record.newStatus)("oldStatus", record.oldStatus);
}

void PrintTo(const QRBAuditEvent& record, std::ostream* os) {
  // The name can be null; the number is printed then, so an operation without a name can still be
  // told apart.
  const char* operation = record.operationName();
  Fields(os, "QRBAuditEvent")
      .text("user", record.user)
      .plain("operation",
             operation != nullptr ? std::string(operation) : std::to_string(record.operation))
      .text("note", record.note)
      .plain("ip", record.ip.isAny() ? std::string("any") : record.ip.toString())("eid", record.eid)
      .plain("extraCode", record.extraCode);
}

void PrintTo(const QRBAlertData& record, std::ostream* os) {
  // Named rather than temporary, because the helper takes a non-const reference; the brace closes
  // when the function returns.
  Fields fields(os, "QRBAlertData");
  printAlertFields(fields, record);
}

void PrintTo(const QRBResourceAlertData& record, std::ostream* os) {
  Fields fields(os, "QRBResourceAlertData");
  printAlertFields(fields, record);
  fields.text("counterName", record.counterName);
}

void PrintTo(const QRBServerGroupAlertData& record, std::ostream* os) {
  Fields fields(os, "QRBServerGroupAlertData");
  printAlertFields(fields, record);
}

void PrintTo(const QRBRequestErrorData& error, std::ostream* os) {
  Fields(os, "QRBRequestErrorData").plain("code", error.code).text("message", error.message);
}

void PrintTo(const QRBRequestProgressData& progress, std::ostream* os) {
  Fields(os, "QRBRequestProgressData").text("text", progress.getText());
}

void PrintTo(const QRBMessageElement& element, std::ostream* os) { *os << toMessageText(element); }

}  // namespace QRB
