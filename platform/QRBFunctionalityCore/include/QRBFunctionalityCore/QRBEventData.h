/// @file
/// QRBEventData: the polymorphic base of every agent record (event records,
/// alerts); QRBEvent: the generic event that carries one as its payload.
///
/// @code
///   auto record = boost::make_shared<QRB::QRBEnvStatusEvent>(...);
///   QRB::QRBEvent event(record);
///   dispatcher.handleEvent(event);
/// @endcode
///
/// The payload's handle is a boost::shared_ptr; a std::shared_ptr does not convert to it, and
/// giving one to QRBEvent is a compile error that says how to make the event instead
/// (QRB::makeEvent<T>(args...) of QRBLibCore, or boost::make_shared).
///
/// Records are values: copied, never shared, except through the payload's shared
/// handle. The virtual operations are, in slot order: toInfo, the destructor,
/// addSubscriptionName.
#pragma once

#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "QRBFunctionalityCore/QRBFunctionalityCoreExport.h"

namespace QRB {

class QRBInfo;
class QRBMessage;

/// The polymorphic base of every agent record (event records, alerts).
/// @see QRBEventData.h
class QRBFUNCTIONALITYCORE_EXPORT QRBEventData {
 public:
  QRBEventData();
  QRBEventData(const QRBEventData& other);
  QRBEventData& operator=(const QRBEventData& other);

  /// Renders the record for people; the base leaves `info` as it is.
  virtual void toInfo(QRBInfo& info) const;
  virtual ~QRBEventData();
  /// Subscribes `message` to this record type; the base has no subscription
  /// and returns -1.
  virtual int addSubscriptionName(QRBMessage& message);
};

/// The generic event that carries an agent record as its payload.
/// @see QRBEventData.h
class QRBFUNCTIONALITYCORE_EXPORT QRBEvent {
 public:
  QRBEvent();
  explicit QRBEvent(boost::shared_ptr<QRBEventData> payload);
  /// Does not compile: the payload is a boost::shared_ptr.
  template <class T>
  explicit QRBEvent(const std::shared_ptr<T>&) {
    static_assert(sizeof(T) == 0,
                  "a QRBEvent's payload is a boost::shared_ptr, not a std::shared_ptr: make the "
                  "event with QRB::makeEvent<T>(args...) (QRBLibCore/QRBMakeEvent.h), or from "
                  "boost::make_shared<T>(args...)");
  }
  QRBEvent(const QRBEvent& other);
  QRBEvent& operator=(const QRBEvent& other);
  ~QRBEvent();

  /// The particular record; may be empty.
  const boost::shared_ptr<QRBEventData>& getPayload() const { return payload; }
  void setPayload(boost::shared_ptr<QRBEventData> value);

 private:
  boost::shared_ptr<QRBEventData> payload;
};

/// A progress report of a request, carried from its context to its handler.
class QRBFUNCTIONALITYCORE_EXPORT QRBRequestProgressData {
 public:
  explicit QRBRequestProgressData(const std::string& text = std::string());
  ~QRBRequestProgressData();

  const std::string& getText() const { return text; }

 private:
  std::string text;
};

}  // namespace QRB
