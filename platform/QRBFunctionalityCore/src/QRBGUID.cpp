#include "QRBFunctionalityCore/QRBGUID.h"

#include <string>

#include "QRBMessage/QRBMessageIterator.h"

namespace QRB {

int QRBGUID::Reader::operator()(const QRBMessageIterator& it, QRBGUIDBase& value) const {
  std::string text;
  const int result = it.readString(text, kTextId);
  if (result != 0) return result;
  QRBGUIDBase parsed;
  if (!QRBGUIDBase::fromString(text, parsed)) return kMalformedText;
  value = parsed;
  return 0;
}

int QRBGUID::Writer::operator()(QRBMessageIterator& it, const QRBGUIDBase& value) const {
  return it.writeString(value.toString(), kTextId);
}

}  // namespace QRB
