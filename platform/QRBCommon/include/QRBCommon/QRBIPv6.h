/// @file
/// QRBIPv6: an IPv6 address value (IPv4 addresses are held IPv4-mapped).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "QRBCommon/QRBCommonExport.h"

namespace QRB {

/// QRBIPv6: an IPv6 address value (IPv4 addresses are held IPv4-mapped).
///
/// A default-constructed address is the unspecified address "::", for which
/// isAny() is true. toString() gives the conventional compressed text ("::1",
/// "fe80::1", "::ffff:192.0.2.1"). fromString parses IPv6 text, or dotted IPv4
/// text which it maps; malformed text is refused with false and `out` untouched.
class QRBCOMMON_EXPORT QRBIPv6 {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  QRBIPv6() : bytes{} {}
  explicit QRBIPv6(const Bytes& value) : bytes(value) {}

  static bool fromString(const std::string& text, QRBIPv6& out);

  bool isAny() const;
  std::string toString() const;
  const Bytes& getBytes() const { return bytes; }

  bool operator==(const QRBIPv6& other) const { return bytes == other.bytes; }
  bool operator!=(const QRBIPv6& other) const { return bytes != other.bytes; }

 private:
  Bytes bytes;
};

}  // namespace QRB
