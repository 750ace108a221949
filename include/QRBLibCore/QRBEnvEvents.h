/// @file
/// QRBEnvConfigEvent and QRBEnvStatusEvent: an environment's configuration, or
/// its status, changed, as reported by the host the event comes from.
///
/// Record keys (readRecord's, the parser factories'): `"env:config_event"` and
/// `"env:status_event"`.
///
/// @code{.cpp}
///   const QRB::QRBEID vm = QRB::QRBEID::generate();
///   const QRB::QRBEID host = QRB::QRBEID::generate();
///   const QRB::QRBEnvStatusEvent event(vm, host, QRB::QRBEnvStatus(1, 0),
///                                      QRB::QRBEnvStatus(2, 0));
///   QRB::QRBMessageTree message;                      // any QRBMessageIterator will do
///   int result = QRB::writeRecord(message, event);    // 0: its factory wrote it
///   message.rewind();
///   boost::shared_ptr<QRB::QRBEventData> back;
///   result = QRB::readRecord(message, "env:status_event", back);   // 0
///   const auto& status = dynamic_cast<const QRB::QRBEnvStatusEvent&>(*back);  // == event
/// @endcode
///
/// Both name `eid`, the environment concerned (child element 1866), and
/// `sourceEID`, the environment the event comes from (1870); both are required.
///
/// QRBEnvConfigEvent (namespace 280, type 187) carries optional configurations:
/// `config` in child 1185, `virtualConfig` in child 1872. They are shared, never
/// copied: copies of the event share the objects, which nobody changes through
/// the event. An empty handle writes nothing (an existing child of that id
/// stays); a missing child reads as "unchanged" and never fails the reader.
/// Equality compares the EIDs and the configurations' contents (QRBEnvConfig's
/// operator==), so a record equals its own round trip; an empty handle equals
/// only another empty handle.
///
/// QRBEnvStatusEvent (namespace 280, type 188) carries `newStatus` (1312) and
/// `oldStatus` (1311), both required; a default event has both QRBEnvStatus(1, 0).
/// Its writer writes 1870 before 1866, then 1312 and 1311; its reader reads
/// 1866, 1870, 1312, 1311. The reader fails with -1 on the first missing or
/// unreadable field; fields read before it keep their new values.
///
/// Records are values; concurrent use of one object is the caller's concern.
/// The event-bus instantiations declared below are compiled into the library.
///
/// Not supported: changing a configuration through an event (the objects are
/// shared by every copy of the event); writing a record of a type derived from
/// these through their factories (write refuses it with -1).
///
/// Thread safety: none of their own. Reader and Writer hold no state and may
/// run on any number of threads, each with its own iterator and record; the
/// shared configurations are only read, so copies of one event may be used on
/// several threads.
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnvConfig.h"
#include "QRBFunctionalityCore/QRBEnvStatus.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBLibCoreExport.h"
#include "QRBLibCore/QRBLoggedEventDispatcher.h"
#include "QRBLibCore/QRBReceiver.h"

namespace QRB {

class QRBMessageIterator;

/// An environment's configuration changed, as reported by the host the event comes from.
/// @see QRBEnvEvents.h
class QRBLIBCORE_EXPORT QRBEnvConfigEvent : public QRBEventData {
 public:
  static constexpr std::uint32_t kEnvId = 1866;
  static constexpr std::uint32_t kSourceEnvId = 1870;
  static constexpr std::uint32_t kConfigId = 1185;
  static constexpr std::uint32_t kVirtualConfigId = 1872;

  QRBEnvConfigEvent();
  QRBEnvConfigEvent(const QRBEID& eid, const QRBEID& sourceEID,
                    boost::shared_ptr<const QRBEnvConfig> config,
                    boost::shared_ptr<const QRBVEnvConfig> virtualConfig);
  QRBEnvConfigEvent(const QRBEnvConfigEvent& other);
  QRBEnvConfigEvent& operator=(const QRBEnvConfigEvent& other);

  /// "Environment %env% config changed" with the parameter "env".
  void toInfo(QRBInfo& info) const override;
  ~QRBEnvConfigEvent() override;
  int addSubscriptionName(QRBMessage& message) override;

  bool operator==(const QRBEnvConfigEvent& other) const;
  bool operator!=(const QRBEnvConfigEvent& other) const { return !(*this == other); }

  struct QRBLIBCORE_EXPORT Reader {
    int operator()(const QRBMessageIterator& it, QRBEnvConfigEvent& record) const;
  };
  struct QRBLIBCORE_EXPORT Writer {
    static std::uint32_t getNSID() { return 280; }
    static std::uint32_t getTypeID() { return 187; }
    int operator()(QRBMessageIterator& it, const QRBEnvConfigEvent& record) const;
  };

  static const std::string subscriptionName;  ///< "env_config_subscription"
  static const std::string category;          ///< "env_config"

  QRBEID eid;
  QRBEID sourceEID;
  boost::shared_ptr<const QRBEnvConfig> config;
  boost::shared_ptr<const QRBVEnvConfig> virtualConfig;
};

extern template class QRBLIBCORE_EXPORT QRBReceiver<QRBEnvConfigEvent>;
extern template class QRBLIBCORE_EXPORT QRBDispatcher<QRBEnvConfigEvent>;
extern template class QRBLIBCORE_EXPORT QRBLoggedEventDispatcher<QRBEnvConfigEvent>;

/// An environment's status changed, as reported by the host the event comes from.
/// @see QRBEnvEvents.h
class QRBLIBCORE_EXPORT QRBEnvStatusEvent : public QRBEventData {
 public:
  static constexpr std::uint32_t kEnvId = 1866;
  static constexpr std::uint32_t kSourceEnvId = 1870;
  static constexpr std::uint32_t kNewStatusId = 1312;
  static constexpr std::uint32_t kOldStatusId = 1311;

  QRBEnvStatusEvent();
  QRBEnvStatusEvent(const QRBEID& eid, const QRBEID& sourceEID, QRBEnvStatus newStatus,
                    QRBEnvStatus oldStatus);
  QRBEnvStatusEvent(const QRBEnvStatusEvent& other);
  QRBEnvStatusEvent& operator=(const QRBEnvStatusEvent& other);

  /// "Environment %env% status changed from %old_status%(%old_transition%) to
  /// %new_status%(%new_transition%)"; the numbers in decimal.
  void toInfo(QRBInfo& info) const override;
  ~QRBEnvStatusEvent() override;
  int addSubscriptionName(QRBMessage& message) override;

  bool operator==(const QRBEnvStatusEvent& other) const {
    return eid == other.eid && sourceEID == other.sourceEID && newStatus == other.newStatus &&
           oldStatus == other.oldStatus;
  }
  bool operator!=(const QRBEnvStatusEvent& other) const { return !(*this == other); }

  struct QRBLIBCORE_EXPORT Reader {
    int operator()(const QRBMessageIterator& it, QRBEnvStatusEvent& record) const;
  };
  struct QRBLIBCORE_EXPORT Writer {
    static std::uint32_t getNSID() { return 280; }
    static std::uint32_t getTypeID() { return 188; }
    int operator()(QRBMessageIterator& it, const QRBEnvStatusEvent& record) const;
  };

  static const std::string subscriptionName;  ///< "env_status_subscription"
  static const std::string category;          ///< "env_status"

  QRBEID eid;
  QRBEID sourceEID;
  QRBEnvStatus newStatus;
  QRBEnvStatus oldStatus;
};

extern template class QRBLIBCORE_EXPORT QRBReceiver<QRBEnvStatusEvent>;
extern template class QRBLIBCORE_EXPORT QRBDispatcher<QRBEnvStatusEvent>;
extern template class QRBLIBCORE_EXPORT QRBLoggedEventDispatcher<QRBEnvStatusEvent>;

}  // namespace QRB
