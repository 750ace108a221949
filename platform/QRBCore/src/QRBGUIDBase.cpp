#include "QRBCore/QRBGUIDBase.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

namespace QRB {
namespace {

// Where each byte's two digits start in the text form 8-4-4-4-12.
constexpr std::array<std::uint8_t, 16> kDigitsAt = {0,  2,  4,  6,  9,  11, 14, 16,
                                                    19, 21, 24, 26, 28, 30, 32, 34};

// A digit's value, or 16 for anything else (either case is accepted).
constexpr std::array<std::uint8_t, 256> makeHexValues() {
  std::array<std::uint8_t, 256> values{};
  for (auto& v : values) v = 16;
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  return values;
}
constexpr std::array<std::uint8_t, 256> kHexValues = makeHexValues();

// Each byte's two lower-case digits.
constexpr std::array<std::array<char, 2>, 256> makeDigitPairs() {
  const char digits[] = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t b = 0; b < pairs.size(); ++b) pairs[b] = {digits[b >> 4], digits[b & 0x0f]};
  return pairs;
}
constexpr std::array<std::array<char, 2>, 256> kDigitPairs = makeDigitPairs();

}  // namespace

bool QRBGUIDBase::fromString(const std::string& text, QRBGUIDBase& out) {
  if (text.size() != kTextLength) return false;
  const char* const t = text.data();
  if (t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
  // Each half of the value as a number, digit by digit, then written out
  // most significant byte first: two stores of eight bytes, where sixteen of
  // one byte each would stall the first read of the result.
  std::uint64_t halves[2] = {0, 0};
  unsigned refused = 0;  // bit 4 set by any non-digit; tested once at the end
  for (std::size_t half = 0; half < 2; ++half) {
    std::uint64_t value = 0;
#pragma GCC unroll 16
    for (std::size_t i = 0; i < 16; ++i) {
      const unsigned digit =
          kHexValues[static_cast<unsigned char>(t[kDigitsAt[8 * half + i / 2] + (i & 1u)])];
      refused |= digit;
      value = value << 4 | (digit & 0x0f);
    }
    halves[half] = value;
  }
  if ((refused & 16) != 0) return false;
  Bytes parsed;
  for (std::size_t half = 0; half < 2; ++half) {
    std::uint8_t inOrder[8];
    for (std::size_t b = 0; b < 8; ++b) {
      inOrder[b] = static_cast<std::uint8_t>(halves[half] >> (56 - 8 * b));
    }
    std::memcpy(parsed.data() + 8 * half, inOrder, sizeof inOrder);
  }
  out = QRBGUIDBase(parsed);
  return true;
}

QRBGUIDBase QRBGUIDBase::generate() {
  // The operating system's entropy for every GUID: identifiers must be unique
  // across a fleet of agents and their forks, which an engine seeded once (no
  // more sequences than seeds, state copied by fork) cannot promise.
  boost::uuids::random_generator entropy;
  const boost::uuids::uuid drawn = entropy();  // version 4, variant 10 already set
  Bytes value;
  std::copy(drawn.begin(), drawn.end(), value.begin());
  return QRBGUIDBase(value);
}

QRBGUIDBase::Text QRBGUIDBase::toText() const {
  Text text;
  text[8] = text[13] = text[18] = text[23] = '-';
#pragma GCC unroll 16
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::memcpy(text.data() + kDigitsAt[i], kDigitPairs[bytes[i]].data(), 2);
  }
  text[kTextLength] = '\0';
  return text;
}

std::string QRBGUIDBase::toString() const { return std::string(toText().data(), kTextLength); }

}  // namespace QRB
