#include "QRBLibCore/QRBRequestErrorData.h"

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

int QRBRequestErrorData::Writer::operator()(QRBMessageIterator& it,
                                            QRBRequestErrorData const& data) const {
  if (it.writeInt(data.code, kCodeId) != 0) return -1;
  return it.writeString(data.message, kMessageId);
}

}  // namespace QRB
