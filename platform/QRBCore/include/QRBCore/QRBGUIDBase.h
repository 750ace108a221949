/// @file
/// QRBGUIDBase: a 128-bit GUID value with one canonical text form.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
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
/// most significant first, which is also the order of the text forms; it is
/// computed on the two 64-bit halves, read most significant byte first.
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
///
/// toText() gives the same text as toString() in a fixed buffer, NUL-terminated,
/// for callers that only pass it on (a log argument) and need no allocation:
/// @code
///   std::printf("env %s\n", eid.toText().data());
/// @endcode
class QRBCORE_EXPORT QRBGUIDBase {
 public:
  using Bytes = std::array<std::uint8_t, 16>;
  static constexpr std::size_t kTextLength = 36;
  /// The canonical text and a terminating NUL.
  using Text = std::array<char, kTextLength + 1>;

  QRBGUIDBase() : bytes{} {}
  explicit QRBGUIDBase(const Bytes& value) : bytes(value) {}

  static bool fromString(const std::string& text, QRBGUIDBase& out);
  static QRBGUIDBase generate();

  std::string toString() const;
  Text toText() const;
  bool isValid() const { return (word(0) | word(8)) != 0; }
  const Bytes& getBytes() const { return bytes; }

  // Two integer comparisons instead of a call to memcmp: EIDs key the
  // environment cache and the journal's indices, so these run at every step
  // of their lookups.
  bool operator==(const QRBGUIDBase& other) const {
    return word(0) == other.word(0) && word(8) == other.word(8);
  }
  bool operator!=(const QRBGUIDBase& other) const { return !(*this == other); }
  bool operator<(const QRBGUIDBase& other) const {
    const std::uint64_t a = half(0), b = other.half(0);
    return a != b ? a < b : half(8) < other.half(8);
  }

 private:
  // Bytes 0-7 or 8-15 as they lie in memory: enough to tell equal from not.
  std::uint64_t word(std::size_t at) const {
    std::uint64_t value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
  }
  // The same bytes as a number, byte 0 (or 8) most significant, so that
  // numeric order is the order of the bytes. Written out byte by byte, which
  // compilers make one load (and a byte swap where memory is little-endian).
  std::uint64_t half(std::size_t at) const {
    const std::uint8_t* b = bytes.data() + at;
    return std::uint64_t(b[0]) << 56 | std::uint64_t(b[1]) << 48 | std::uint64_t(b[2]) << 40 |
           std::uint64_t(b[3]) << 32 | std::uint64_t(b[4]) << 24 | std::uint64_t(b[5]) << 16 |
           std::uint64_t(b[6]) << 8 | std::uint64_t(b[7]);
  }

  Bytes bytes;
};

}  // namespace QRB
