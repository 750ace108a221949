/// @file
/// QRBIPReader, QRBIPWriter: the message encoding of an IP address (QRBIPv6).
///
/// @code
///   QRB::writeElement(it, 1262, address, QRB::QRBIPWriter());
///   QRB::readElement(it, 1262, address, QRB::QRBIPReader(), true);
/// @endcode
///
/// An address element holds one text value, id 1: the address as
/// QRBIPv6::toString gives it. The writer's namespace id 0 and type id 50 give
/// the element no annotation.
///
/// The reader takes any text QRBIPv6::fromString accepts (IPv6, or dotted IPv4,
/// which it maps). It fails, with the value left as it was, when the text value
/// is missing or not a text (the iterator's own nonzero result is passed on)
/// and when the text is malformed (kMalformedText).
#pragma once

#include <cstdint>

#include "QRBCommon/QRBIPv6.h"
#include "QRBFunctionalityCore/QRBFunctionalityCoreExport.h"

namespace QRB {

class QRBMessageIterator;

/// The reader of the message encoding of an IP address (QRBIPv6).
/// @see QRBIPCodec.h
struct QRBFUNCTIONALITYCORE_EXPORT QRBIPReader {
  static constexpr std::uint32_t kTextId = 1;
  static constexpr int kMalformedText = -2;

  int operator()(const QRBMessageIterator& it, QRBIPv6& value) const;
};

/// The writer of the message encoding of an IP address (QRBIPv6).
/// @see QRBIPCodec.h
struct QRBFUNCTIONALITYCORE_EXPORT QRBIPWriter {
  static constexpr std::uint32_t kTextId = 1;

  static std::uint32_t getNSID() { return 0; }
  static std::uint32_t getTypeID() { return 50; }
  int operator()(QRBMessageIterator& it, const QRBIPv6& value) const;
};

}  // namespace QRB
