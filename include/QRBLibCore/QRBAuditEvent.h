/// @file
/// QRBAuditEvent: an operation concerning a user's logon (logon, logoff,
/// expiry, termination, failed logon), with the user, the address the user
/// came from and, where one applies, the environment concerned.
#pragma once

#include <cstdint>
#include <string>

#include "QRBCommon/QRBIPv6.h"
#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBDispatcher.h"  // IWYU pragma: keep
#include "QRBLibCore/QRBLibCoreExport.h"
#include "QRBLibCore/QRBLoggedEventDispatcher.h"  // IWYU pragma: keep
#include "QRBLibCore/QRBReceiver.h"

namespace QRB {

class QRBMessageIterator;

/// QRBAuditEvent: an operation concerning a user's logon (logon, logoff,
/// expiry, termination, failed logon), with the user, the address the user
/// came from and, where one applies, the environment concerned.
///
/// Record key (readRecord's, the parser factory's): `"agent:audit_event"`.
///
/// @code{.cpp}
///   QRB::QRBAuditEvent event;
///   event.user = "alice";
///   event.operation = QRB::QRBAuditEvent::OperationLogonFailed;
///   QRB::QRBIPv6::fromString("192.0.2.7", event.ip);
///   QRB::QRBInfo info;
///   event.toInfo(info);   // "User %user% from %ip% was performed %op%"
///   QRB::QRBMessageTree message;
///   int result = QRB::writeRecord(message, event);   // 0
///   message.rewind();
///   boost::shared_ptr<QRB::QRBEventData> back;
///   result = QRB::readRecord(message, "agent:audit_event", back);   // 0
/// @endcode
///
/// Fields are public and set directly. Only `user` (text 2247) and `operation`
/// (integer 2082) are required; the others are optional and left out of a
/// message when absent: `note` (text 1962, absent when empty), `ip` (child 1262,
/// absent when the any-address), `eid` (child 1866, absent when invalid) and
/// `extraCode` (integer 1320, absent when -1). Namespace 298, type 388. An
/// absent field writes nothing: written over an element that already holds a
/// value of that id, the old value stays (write into an empty element to have
/// the new record alone).
///
/// The reader passes the iterator's own nonzero result on for a missing `user`
/// or `operation` (not -1); an absent or unreadable optional field leaves its
/// value as it was. A default record's `operation` is OperationNone (-1), which
/// names no operation: set it before the record is written or rendered.
///
/// operationName() gives the operation's name from a table built at library
/// load and never changed afterwards ("logon" ... "logon_failed"), or null for
/// any other code; it may be called from any thread. toInfo renders a code the
/// table lacks as `"unknown operation <code>"` (e.g. "unknown operation 7").
///
/// The library compiles the receiver, and only the constructors and
/// destructors of the dispatcher and of the logged dispatcher, for this record;
/// their other members are instantiated by the modules that call them.
///
/// Not supported: adding operations to the name table (it is built at load);
/// rendering or writing a record whose `operation` is still OperationNone.
///
/// Thread safety: a record is a value, whose concurrent use is the caller's
/// concern; Reader and Writer hold no state, and operationName only reads.
class QRBLIBCORE_EXPORT QRBAuditEvent : public QRBEventData {
 public:
  enum : std::int32_t {
    OperationNone = -1,
    OperationLogon = 0,
    OperationLogoff = 1,
    OperationExpired = 2,
    OperationTerminated = 3,
    OperationLogonFailed = 4,
  };

  static constexpr std::uint32_t kNoteId = 1962;
  static constexpr std::uint32_t kIpId = 1262;
  static constexpr std::uint32_t kUserId = 2247;
  static constexpr std::uint32_t kOperationId = 2082;
  static constexpr std::uint32_t kEnvId = 1866;
  static constexpr std::uint32_t kExtraCodeId = 1320;

  QRBAuditEvent();
  QRBAuditEvent(const QRBAuditEvent& other);
  QRBAuditEvent& operator=(const QRBAuditEvent& other);

  /// "User %user% from %ip% was performed %op%", plus " on %env%" when `eid`
  /// is valid.
  void toInfo(QRBInfo& info) const override;
  ~QRBAuditEvent() override;
  int addSubscriptionName(QRBMessage& message) override;

  /// The name of `operation`, or null when the table lacks the code.
  const char* operationName() const;

  bool operator==(const QRBAuditEvent& other) const {
    return note == other.note && ip == other.ip && user == other.user &&
           operation == other.operation && eid == other.eid && extraCode == other.extraCode;
  }
  bool operator!=(const QRBAuditEvent& other) const { return !(*this == other); }

  struct QRBLIBCORE_EXPORT Reader {
    int operator()(const QRBMessageIterator& it, QRBAuditEvent& record) const;
  };
  struct QRBLIBCORE_EXPORT Writer {
    static std::uint32_t getNSID() { return 298; }
    static std::uint32_t getTypeID() { return 388; }
    int operator()(QRBMessageIterator& it, const QRBAuditEvent& record) const;
  };

  static const std::string subscriptionName;  ///< "audit_events_subscription"
  static const std::string category;          ///< "audit"

  std::string note;
  QRBIPv6 ip;
  std::string user;
  std::int32_t operation;
  QRBEID eid;
  std::int32_t extraCode;
};

extern template class QRBLIBCORE_EXPORT QRBReceiver<QRBAuditEvent>;

// Of the dispatchers only the constructors and destructors are compiled into
// the library; modules instantiate the other members from the headers.
extern template QRBLIBCORE_EXPORT QRBDispatcher<QRBAuditEvent>::QRBDispatcher();
extern template QRBLIBCORE_EXPORT QRBDispatcher<QRBAuditEvent>::~QRBDispatcher();
extern template QRBLIBCORE_EXPORT QRBLoggedEventDispatcher<QRBAuditEvent>::QRBLoggedEventDispatcher();
extern template QRBLIBCORE_EXPORT QRBLoggedEventDispatcher<QRBAuditEvent>::~QRBLoggedEventDispatcher();

}  // namespace QRB
