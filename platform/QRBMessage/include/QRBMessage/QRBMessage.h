/// @file
/// QRBMessage: an agent message, that is a body (a message tree) and the names
/// of the subscriptions the message is meant for.
#pragma once

#include <string>
#include <vector>

#include "QRBMessage/QRBMessageExport.h"
#include "QRBMessage/QRBMessageTree.h"

namespace QRB {

/// QRBMessage: an agent message, that is a body (a message tree) and the names
/// of the subscriptions the message is meant for.
///
/// @code
///   QRB::QRBMessage message;
///   message.addSubscription("env_status_subscription");   // 0
///   message.addSubscription("env_status_subscription");   // nonzero: already there
///   QRB::QRBMessageIterator& body = message.body();        // write the record here
/// @endcode
///
/// Subscription names are kept in the order they were added, each once; an
/// empty name is refused. A message is a value: copies are deep. One thread at
/// a time.
class QRBMESSAGE_EXPORT QRBMessage {
 public:
  QRBMessage();
  explicit QRBMessage(QRBMessageTree body);

  QRBMessageTree& body() { return messageBody; }
  const QRBMessageTree& body() const { return messageBody; }

  /// Appends the name and returns 0. Returns nonzero, and changes nothing, for
  /// an empty name or one that is already subscribed.
  int addSubscription(const std::string& name);
  const std::vector<std::string>& subscriptions() const { return subscriptionNames; }

 private:
  QRBMessageTree messageBody;
  std::vector<std::string> subscriptionNames;
};

}  // namespace QRB
