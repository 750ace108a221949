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

namespace {

constexpr std::uint64_t kEveryByte(std::uint8_t b) { return 0x0101010101010101ull * b; }

// Eight hex digits in text order, read as they lie in memory (the first
// digit in the lowest byte, little-endian), as the four bytes they spell,
// first byte lowest; false when any is not a digit of either case. Eight
// digits at once, in one register: a table per digit costs four times the
// instructions.
bool hexDigits(std::uint64_t chars, std::uint32_t& bytes) {
  // A byte's top bit after adding: set from `low` on, or past `high`.
  auto from = [](std::uint64_t x, std::uint8_t low) { return x + kEveryByte(0x80 - low); };
  auto past = [](std::uint64_t x, std::uint8_t high) { return x + kEveryByte(0x7f - high); };
  const std::uint64_t lower = chars | kEveryByte(0x20);  // 'A'-'F' as 'a'-'f', nothing else
  const std::uint64_t digit = from(chars, '0') & ~past(chars, '9');
  const std::uint64_t letter = from(lower, 'a') & ~past(lower, 'f');
  const std::uint64_t top = kEveryByte(0x80);
  // Bytes from 0x80 on would carry into the next byte above; they are no
  // digits in any case.
  if ((chars & top) != 0 || ((digit | letter) & top) != top) return false;
  // A digit's value is its low four bits, plus 9 for a letter (bit 6).
  const std::uint64_t values = (chars & kEveryByte(0x0f)) + 9 * ((chars >> 6) & kEveryByte(0x01));
  std::uint64_t pairs = (values << 4 | values >> 8) & 0x00ff00ff00ff00ffull;
  pairs = (pairs | pairs >> 8) & 0x0000ffff0000ffffull;
  bytes = static_cast<std::uint32_t>(pairs | pairs >> 16);
  return true;
}

std::uint64_t load(const char* at, std::size_t count) {
  std::uint64_t value = 0;
  std::memcpy(&value, at, count);
  return value;
}

}  // namespace

bool QRBGUIDBase::fromString(const std::string& text, QRBGUIDBase& out) {
  if (text.size() != kTextLength) return false;
  const char* const t = text.data();
  if (t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The 32 digits as four runs of eight: 8, 4+4, 4+4 and 8 of 8-4-4-4-12.
  const std::uint64_t runs[4] = {load(t, 8), load(t + 9, 4) | load(t + 14, 4) << 32,
                                 load(t + 19, 4) | load(t + 24, 4) << 32, load(t + 28, 8)};
  std::uint32_t words[4];
  for (std::size_t i = 0; i < 4; ++i) {
    if (!hexDigits(runs[i], words[i])) return false;
  }
  Bytes parsed;
  std::memcpy(parsed.data(), words, sizeof words);
#else
  Bytes parsed;
  unsigned refused = 0;  // bit 4 set by any non-digit; tested once at the end
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const unsigned high = kHexValues[static_cast<unsigned char>(t[kDigitsAt[i]])];
    const unsigned low = kHexValues[static_cast<unsigned char>(t[kDigitsAt[i] + 1u])];
    refused |= high | low;
    parsed[i] = static_cast<std::uint8_t>(high << 4 | (low & 0x0f));
  }
  if ((refused & 16) != 0) return false;
#endif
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
