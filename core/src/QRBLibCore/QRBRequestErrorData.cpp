#include "QRBLibCore/QRBRequestErrorData.h"

#include "QRBFunctionalityCore/QRBElementIO.h"
#include "QRBMessage/QRBMessageIterator.h"

namespace QRB {

QRBRequestErrorData::QRBRequestErrorData(std::int32_t code, const std::string& message)
    : code(code), message(message) {}

QRBRequestErrorData::QRBRequestErrorData(const QRBRequestErrorData& other) = default;

QRBRequestErrorData& QRBRequestErrorData::operator=(const QRBRequestErrorData& other) = default;

QRBRequestErrorData::~QRBRequestErrorData() = default;

int QRBRequestErrorData::Reader::operator()(QRBMessageIterator const& it,
                                            QRBRequestErrorData& data) const {
  if (it.readInt(data.code, kCodeId) != 0) return -1;
  return it.readString(data.message, kMessageId);
}

namespace {

int writeFields(QRBMessageIterator& it, QRBRequestErrorData const& data) {
  if (it.writeInt(data.code, QRBRequestErrorData::kCodeId) != 0) return -1;
  return it.writeString(data.message, QRBRequestErrorData::kMessageId);
}

}  // namespace

// On a tree, all or nothing: a message write that fails (out of memory, or
// the iterator's nonzero result) must not leave the new code beside the old
// text, a record that reads back whole and wrong.
int QRBRequestErrorData::Writer::operator()(QRBMessageIterator& it,
                                            QRBRequestErrorData const& data) const {
  return Details::writeCurrentWhole(
      it, [&](QRBMessageIterator& target) { return writeFields(target, data); });
}

}  // namespace QRB
