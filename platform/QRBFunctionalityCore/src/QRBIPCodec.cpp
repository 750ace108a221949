/*
 * Converts IPv6 values to and from a text value in a message element.
 */
#include "QRBFunctionalityCore/QRBIPCodec.h"

#include <string>

#include "QRBMessage/QRBMessageIterator.h"

namespace QRB {

int QRBIPReader::operator()(const QRBMessageIterator& it, QRBIPv6& value) const {
  std::string text;
  const int result = it.readString(text, kTextId);
  if (result != 0) return result;
  // Parsing into a local keeps `value` unchanged when the text is malformed.
  QRBIPv6 parsed;
  if (!QRBIPv6::fromString(text, parsed)) return kMalformedText;
  value = parsed;
  return 0;
}

int QRBIPWriter::operator()(QRBMessageIterator& it, const QRBIPv6& value) const {
  return it.writeString(value.toString(), kTextId);
}

}  // namespace QRB
