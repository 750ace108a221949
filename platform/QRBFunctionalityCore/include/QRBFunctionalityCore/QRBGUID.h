/// @file
/// QRBGUID: the message encoding of a GUID (an EID, for instance).
#pragma once

#include <cstdint>

#include "QRBCore/QRBGUIDBase.h"
#include "QRBFunctionalityCore/QRBFunctionalityCoreExport.h"

namespace QRB {

class QRBMessageIterator;

/// QRBGUID: the message encoding of a GUID (an EID, for instance).
///
/// @code
///   QRB::writeElement(it, 1866, eid, QRB::QRBGUID::Writer());
///   QRB::readElement(it, 1866, eid, QRB::QRBGUID::Reader(), true);
/// @endcode
///
/// A GUID element holds one text value, id 1: the canonical text of the GUID
/// (QRBGUIDBase::toString). The writer's namespace id 0 and type id 50 give the
/// element no annotation.
///
/// The reader accepts only the canonical text (either case). It fails, with the
/// value left as it was, when the text value is missing or not a text (the
/// iterator's own nonzero result is passed on) and when the text is malformed
/// (kMalformedText). An all-zero text is a well-formed, invalid GUID.
struct QRBFUNCTIONALITYCORE_EXPORT QRBGUID {
  static constexpr std::uint32_t kTextId = 1;
  static constexpr int kMalformedText = -2;

  struct QRBFUNCTIONALITYCORE_EXPORT Reader {
    int operator()(const QRBMessageIterator& it, QRBGUIDBase& value) const;
  };

  struct QRBFUNCTIONALITYCORE_EXPORT Writer {
    static std::uint32_t getNSID() { return 0; }
    static std::uint32_t getTypeID() { return 50; }
    int operator()(QRBMessageIterator& it, const QRBGUIDBase& value) const;
  };
};

}  // namespace QRB
