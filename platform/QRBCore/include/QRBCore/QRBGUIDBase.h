/// @file
/// QRBGUIDBase: a 128-bit GUID value with one canonical text form.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "QRBCore/QRBCoreExport.h"

namespace QRB {

/// QRBGUIDBase: a 128-bit GUID value with one canonical text form.
///
/// The text form is 36 characters, lower-case hex in groups 8-4-4-4-12:
/// @code{.unparsed}
///   "6f1c0e2a-93b4-4c1d-8e0f-0123456789ab"
/// @endcode
/// A default GUID is all zeros and not valid. Ordering is by the 16 bytes,
/// most significant first, which is also the order of the text forms.
///
/// @code
///   QRB::QRBGUIDBase id;
///   if (!QRB::QRBGUIDBase::fromString(text, id)) { /* refused */ }
/// @endcode
///
/// fromString accepts exactly the canonical form, in either case; anything
/// else is refused with false and `out` untouched. generate() makes a random
/// (version 4, RFC 4122 variant) GUID from the operating system's entropy, one
/// system call each, never the invalid all-zero one; it may be called from any
/// thread. If the system has no entropy to give, it throws
/// boost::uuids::entropy_error (a std::runtime_error) instead of making a GUID
/// that might not be unique.
class QRBCORE_EXPORT QRBGUIDBase {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  QRBGUIDBase() : bytes{} {}
  explicit QRBGUIDBase(const Bytes& value) : bytes(value) {}

  static bool fromString(const std::string& text, QRBGUIDBase& out);
  static QRBGUIDBase generate();

  std::string toString() const;
  bool isValid() const { return bytes != Bytes{}; }
  const Bytes& getBytes() const { return bytes; }

  bool operator==(const QRBGUIDBase& other) const { return bytes == other.bytes; }
  bool operator!=(const QRBGUIDBase& other) const { return bytes != other.bytes; }
  bool operator<(const QRBGUIDBase& other) const { return bytes < other.bytes; }

 private:
  Bytes bytes;
};

}  // namespace QRB
