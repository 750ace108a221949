#include "QRBFunctionalityCore/QRBGUID.h"

#include <string>
#include <typeinfo>

#include "QRBMessage/QRBMessageIterator.h"
#include "QRBMessage/QRBMessageTree.h"

namespace QRB {

int QRBGUID::Reader::operator()(const QRBMessageIterator& it, QRBGUIDBase& value) const {
  // A plain tree's text is parsed where it lies: EIDs are read several times
  // a record, and a copy of each would be an allocation. Any other iterator,
  // a tree's subclass too, is read through its own readString.
  std::string copy;
  const std::string* text = &copy;
  if (typeid(it) == typeid(QRBMessageTree)) {
    text = static_cast<const QRBMessageTree&>(it).findString(kTextId);
    if (text == nullptr) return -1;  // what the tree's readString gives
  } else {
    const int result = it.readString(copy, kTextId);
    if (result != 0) return result;
  }
  QRBGUIDBase parsed;
  if (!QRBGUIDBase::fromString(*text, parsed)) return kMalformedText;
  value = parsed;
  return 0;
}

int QRBGUID::Writer::operator()(QRBMessageIterator& it, const QRBGUIDBase& value) const {
  return it.writeString(value.toString(), kTextId);
}

}  // namespace QRB
