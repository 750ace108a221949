/// @file
/// QRBStartupEvent and QRBRestartEvent: the agent, or an operator, started on an
/// environment.
///
/// Record keys (readRecord's, the parser factories'): `"agent:startup_event"` and
/// `"agent:restart_event"`.
///
/// @code{.cpp}
///   const QRB::QRBRestartEvent event(QRB::QRBEID::generate(), "maintenance");
///   QRB::QRBInfo info;
///   event.toInfo(info);   // "Operator %operator% at %env% started"
///   QRB::QRBMessageTree message;
///   int result = QRB::writeRecord(message, event);   // 0
///   message.rewind();
///   boost::shared_ptr<QRB::QRBEventData> back;
///   result = QRB::readRecord(message, "agent:restart_event", back);   // 0
/// @endcode
///
/// Encoding (namespace 298; type 268 startup, 267 restart): the child element
/// 1866 holds `eid` as a GUID; the restart record adds the text value 1402,
/// `operatorName`. Both fields are required. The startup reader passes the
/// GUID read's result on unchanged (-1 when 1866 is missing, or the GUID
/// reader's own failure); the restart reader fails with -1.
///
/// Records are values; concurrent use of one object is the caller's concern.
/// The event-bus instantiations declared below are compiled into the library.
///
/// Not supported: writing a record of a type derived from these through their
/// factories (write refuses it with -1: its own fields would be lost).
///
/// Thread safety: none of their own. Reader and Writer hold no state and may
/// run on any number of threads, each with its own iterator and record.
#pragma once

#include <cstdint>
#include <string>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBLibCoreExport.h"
#include "QRBLibCore/QRBLoggedEventDispatcher.h"
#include "QRBLibCore/QRBReceiver.h"

namespace QRB {

class QRBMessageIterator;

/// The agent started on an environment.
/// @see QRBStartupEvents.h
class QRBLIBCORE_EXPORT QRBStartupEvent : public QRBEventData {
 public:
  static constexpr std::uint32_t kEnvId = 1866;

  QRBStartupEvent();
  explicit QRBStartupEvent(const QRBEID& eid);
  QRBStartupEvent(const QRBStartupEvent& other);
  QRBStartupEvent& operator=(const QRBStartupEvent& other);

  /// "Agent started %env%" with the parameter "env".
  void toInfo(QRBInfo& info) const override;
  ~QRBStartupEvent() override;
  int addSubscriptionName(QRBMessage& message) override;

  bool operator==(const QRBStartupEvent& other) const { return eid == other.eid; }
  bool operator!=(const QRBStartupEvent& other) const { return !(*this == other); }

  struct QRBLIBCORE_EXPORT Reader {
    int operator()(const QRBMessageIterator& it, QRBStartupEvent& record) const;
  };
  struct QRBLIBCORE_EXPORT Writer {
    static std::uint32_t getNSID() { return 298; }
    static std::uint32_t getTypeID() { return 268; }
    int operator()(QRBMessageIterator& it, const QRBStartupEvent& record) const;
  };

  static const std::string subscriptionName;  ///< "startup_events_subscription"
  static const std::string category;          ///< "startup"

  QRBEID eid;
};

extern template class QRBLIBCORE_EXPORT QRBReceiver<QRBStartupEvent>;
extern template class QRBLIBCORE_EXPORT QRBDispatcher<QRBStartupEvent>;
extern template class QRBLIBCORE_EXPORT QRBLoggedEventDispatcher<QRBStartupEvent>;

/// An operator started on an environment.
/// @see QRBStartupEvents.h
class QRBLIBCORE_EXPORT QRBRestartEvent : public QRBEventData {
 public:
  static constexpr std::uint32_t kEnvId = 1866;
  static constexpr std::uint32_t kOperatorId = 1402;

  QRBRestartEvent();
  QRBRestartEvent(const QRBEID& eid, const std::string& operatorName);
  QRBRestartEvent(const QRBRestartEvent& other);
  QRBRestartEvent& operator=(const QRBRestartEvent& other);

  /// "Operator %operator% at %env% started" with "operator", then "env".
  void toInfo(QRBInfo& info) const override;
  ~QRBRestartEvent() override;
  int addSubscriptionName(QRBMessage& message) override;

  bool operator==(const QRBRestartEvent& other) const {
    return eid == other.eid && operatorName == other.operatorName;
  }
  bool operator!=(const QRBRestartEvent& other) const { return !(*this == other); }

  struct QRBLIBCORE_EXPORT Reader {
    int operator()(const QRBMessageIterator& it, QRBRestartEvent& record) const;
  };
  struct QRBLIBCORE_EXPORT Writer {
    static std::uint32_t getNSID() { return 298; }
    static std::uint32_t getTypeID() { return 267; }
    int operator()(QRBMessageIterator& it, const QRBRestartEvent& record) const;
  };

  static const std::string subscriptionName;  ///< "restart_subscription"
  static const std::string category;          ///< "restart"

  QRBEID eid;
  std::string operatorName;
};

extern template class QRBLIBCORE_EXPORT QRBReceiver<QRBRestartEvent>;
extern template class QRBLIBCORE_EXPORT QRBDispatcher<QRBRestartEvent>;
extern template class QRBLIBCORE_EXPORT QRBLoggedEventDispatcher<QRBRestartEvent>;

}  // namespace QRB
