// QRB::Testing's printers: each value's text, and GoogleTest's use of them.
#include "QRBTesting/QRBPrinters.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <boost/make_shared.hpp>

#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBEnv.h"
#include "QRBFunctionalityCore/QRBEnvConfig.h"
#include "QRBLibCore.h"
#include "QRBMessage/QRBMessageTree.h"

namespace {

// Builds values with known fields and compares their printed text with exact strings, so a change
// in a field's name, order, quoting or placeholder fails here. The first test walks a table of
// closures that call QRB::printed. The second sends values through GoogleTest's own PrintToString
// and expects the same text. Both get their ids from two fixed texts, parsed by a small helper,
// and share no changing state, so they can run in either order.
QRB::QRBEID eidOf(const char* text) {
  QRB::QRBEID eid;
  QRB::QRBEID::fromString(text, eid);
  return eid;
}

// These texts are both parsed into EIDs and reused inside the expected strings, so they must be
// spelled just as the printer writes an EID, lower-case hex digits included.
const char* const kVm = "e0000000-0000-4000-8000-000000000001";
const char* const kHost = "aaaaaaaa-0000-4000-8000-00000000000a";

// An event type no printer knows.
class ModuleEvent : public QRB::QRBEventData {};

TEST(PrintersTest, EachValuePrintsItsFields) {
  const QRB::QRBEID vm = eidOf(kVm);
  const QRB::QRBEID host = eidOf(kHost);
  // A config that is present but empty is enough: the expected text says only "set" for it, and
  // "none" for the virtual config, which is not given.
  QRB::QRBEnv env(vm, boost::make_shared<QRB::QRBEnvConfig>(nullptr, 0));
  env.setParentEID(host);
  env.setStatus(QRB::QRBEnvStatus(3, 1));
  // Slot 2 is the third of the five listed alerts, hence "[none, none, critical, none, none]".
  env.setAlertType(2, QRB::QRBAlertData::AlertCritical);
  QRB::QRBAuditEvent audit;
  // The quote here and the line break in the note exercise escaping: they come out as \" and \x0a.
  // The audit event's eid and extraCode stay unset, so the expected text also pins their defaults,
  // the all-zero EID and -1.
  audit.user = "al\"ice";
  audit.operation = QRB::QRBAuditEvent::OperationLogonFailed;
  // An IPv4 text given to the IPv6 type prints in mapped form, ::ffff:192.0.2.7.
  QRB::QRBIPv6::fromString("192.0.2.7", audit.ip);
  audit.note = "line\nbreak";
  QRB::QRBMessageTree message;
  // The value comes first in this call, but the printed pair is the other way round: [2,5].
  message.writeInt(5, 2);
  const std::string vmText(kVm);
  const std::string hostText(kHost);
  const struct {
    const char* name;
    // Printing is deferred to the loop, so it happens while the case's name is on the trace. The
    // closures capture locals by reference and must not outlive this test.
    std::function<std::string()> print;
    std::string expected;
  } cases[] = {
      {"an EID", [&] { return QRB::printed(vm); }, vmText},
      {"a status", [] { return QRB::printed(QRB::QRBEnvStatus(2, -1)); }, "QRBEnvStatus(2, -1)"},
      {"an environment", [&] { return QRB::printed(env); },
       "QRBEnv{eid: " + vmText + ", parent: " + hostText +
           ", status: QRBEnvStatus(3, 1), alerts: [none, none, critical, none, none], config: "
           "set, virtualConfig: none}"},
      {"a status event",
       [&] {
         // The new and old status differ, so a printer that swapped them would fail.
         return QRB::printed(
             QRB::QRBEnvStatusEvent(vm, host, QRB::QRBEnvStatus(1, 0), QRB::QRBEnvStatus(0, 0)));
       },
       "QRBEnvStatusEvent{eid: " + vmText + ", sourceEID: " + hostText +
           ", newStatus: QRBEnvStatus(1, 0), oldStatus: QRBEnvStatus(0, 0)}"},
      {"a config event",
       [&] { return QRB::printed(QRB::QRBEnvConfigEvent(vm, host, nullptr, nullptr)); },
       "QRBEnvConfigEvent{eid: " + vmText + ", sourceEID: " + hostText +
           ", config: none, virtualConfig: none}"},
      {"a startup event", [&] { return QRB::printed(QRB::QRBStartupEvent(vm)); },
       "QRBStartupEvent{eid: " + vmText + "}"},
      {"a restart event", [&] { return QRB::printed(QRB::QRBRestartEvent(vm, "ops")); },
       "QRBRestartEvent{eid: " + vmText + ", operatorName: \"ops\"}"},
      {"an audit event, texts escaped", [&] { return QRB::printed(audit); },
       "QRBAuditEvent{user: \"al\\\"ice\", operation: logon_failed, note: \"line\\x0abreak\", "
       "ip: ::ffff:192.0.2.7, eid: 00000000-0000-0000-0000-000000000000, extraCode: -1}"},
      {"an alert",
       [&] { return QRB::printed(QRB::QRBAlertData(vm, QRB::QRBAlertData::AlertWarning)); },
       "QRBAlertData{eid: " + vmText + ", type: warning}"},
      {"a resource alert",
       [&] {
         return QRB::printed(
             QRB::QRBResourceAlertData(vm, QRB::QRBAlertData::AlertInfo, "counter_cpu"));
       },
       "QRBResourceAlertData{eid: " + vmText + ", type: info, counterName: \"counter_cpu\"}"},
      {"a server-group alert",
       [&] { return QRB::printed(QRB::QRBServerGroupAlertData(vm, QRB::QRBAlertData::AlertNone)); },
       "QRBServerGroupAlertData{eid: " + vmText + ", type: none}"},
      {"error data",
       [] { return QRB::printed(QRB::QRBRequestErrorData(-2, "The request was timed out")); },
       "QRBRequestErrorData{code: -2, message: \"The request was timed out\"}"},
      {"progress", [] { return QRB::printed(QRB::QRBRequestProgressData("1 of 2")); },
       "QRBRequestProgressData{text: \"1 of 2\"}"},
      {"an event, by its payload's type",
       [&] {
         return QRB::printed(QRB::QRBEvent(
             boost::make_shared<QRB::QRBResourceAlertData>(vm, QRB::QRBAlertData::AlertInfo, "c")));
       },
       "QRBEvent{QRBResourceAlertData{eid: " + vmText + ", type: info, counterName: \"c\"}}"},
      {"an event without a payload", [] { return QRB::printed(QRB::QRBEvent()); },
       "QRBEvent{no payload}"},
      {"an event of a module's type",
       [] { return QRB::printed(QRB::QRBEvent(boost::make_shared<ModuleEvent>())); },
       "QRBEvent{(anonymous namespace)::ModuleEvent{}}"},
      {"a message element", [&] { return QRB::printed(message.root()); }, R"({"values":[[2,5]]})"},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every case whose text differs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.print(), c.expected);
  }
}

// What GoogleTest prints for a value is the printer's text, not a dump of its bytes; a record
// through its base prints by its own type.
TEST(PrintersTest, GoogleTestPrintsValuesWithThem) {
  const QRB::QRBEnvStatusEvent event(eidOf(kVm), eidOf(kHost), QRB::QRBEnvStatus(1, 0),
                                     QRB::QRBEnvStatus(0, 0));
  // The static type is now the base, so matching text shows that the printer goes by the object's
  // dynamic type.
  const QRB::QRBEventData& base = event;
  EXPECT_EQ(::testing::PrintToString(event), QRB::printed(event));
  EXPECT_EQ(::testing::PrintToString(base), QRB::printed(event));
  EXPECT_EQ(::testing::PrintToString(eidOf(kVm)), kVm);
  // The container's braces and commas are GoogleTest's; each element's text comes from the status
  // printer.
  EXPECT_EQ(::testing::PrintToString(std::vector<QRB::QRBEnvStatus>{{1, 0}, {2, 0}}),
            "{ QRBEnvStatus(1, 0), QRBEnvStatus(2, 0) }");
}

}  // namespace
