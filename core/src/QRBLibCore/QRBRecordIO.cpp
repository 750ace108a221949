#include "QRBLibCore/QRBRecordIO.h"

#include <typeinfo>

#include "QRBFunctionalityCore/QRBParserFactory.h"

namespace QRB {
namespace {

using Factory = QRBDerivedParserFactory<QRBEventData, QRBEventData>;

// QRBLibErrors' "invalid or missing vocabulary": nothing knows the type.
constexpr int kNoFactory = -7;

}  // namespace

int readRecord(const QRBMessageIterator& it, const std::string& typeKey,
               boost::shared_ptr<QRBEventData>& out) {
  Factory* factory = Factory::factoryInternalData()->findByKey(typeKey);
  if (factory == nullptr) return kNoFactory;
  QRBEventData* raw = nullptr;
  const int result = factory->read(it, raw);
  if (result != 0) return result;
  if (raw == nullptr) return -1;
  // If the count cannot be allocated, the handle's constructor deletes the
  // record before the exception leaves; `out` stays as it was either way.
  boost::shared_ptr<QRBEventData> record(raw);
  out.swap(record);
  return 0;
}

int writeRecord(QRBMessageIterator& it, const QRBEventData& record) {
  Factory* factory = Factory::factoryInternalData()->findByTypeName(typeid(record).name());
  if (factory == nullptr) return kNoFactory;
  return factory->write(it, &record);
}

}  // namespace QRB
