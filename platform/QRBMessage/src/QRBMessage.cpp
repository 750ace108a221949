/*
 * Holds a message body and a list of subscription names in the order added, refusing an empty or
 * already listed name with -1.
 */
#include "QRBMessage/QRBMessage.h"

#include <algorithm>
#include <utility>

namespace QRB {

QRBMessage::QRBMessage() = default;

QRBMessage::QRBMessage(QRBMessageTree body) : messageBody(std::move(body)) {}

int QRBMessage::addSubscription(const std::string& name) {
  if (name.empty()) return -1;
  if (std::find(subscriptionNames.begin(), subscriptionNames.end(), name) !=
      subscriptionNames.end()) {
    return -1;
  }
  subscriptionNames.push_back(name);
  return 0;
}

}  // namespace QRB
