#include "QRBCore/QRBGUIDBase.h"

#include <algorithm>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

namespace QRB {
namespace {

constexpr std::size_t kTextLength = 36;

bool isDashPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool QRBGUIDBase::fromString(const std::string& text, QRBGUIDBase& out) {
  if (text.size() != kTextLength) return false;
  Bytes parsed{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < kTextLength; ++i) {
    if (isDashPosition(i)) {
      if (text[i] != '-') return false;
      continue;
    }
    int v = hexValue(text[i]);
    if (v < 0) return false;
    parsed[nibble / 2] = static_cast<std::uint8_t>(parsed[nibble / 2] | (nibble % 2 ? v : v << 4));
    ++nibble;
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

std::string QRBGUIDBase::toString() const {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(kTextLength);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace QRB
