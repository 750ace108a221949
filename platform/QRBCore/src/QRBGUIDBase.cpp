#include "QRBCore/QRBGUIDBase.h"

#include <random>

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
  thread_local std::mt19937_64 engine{std::random_device{}()};
  Bytes value;
  std::uint64_t high = engine();
  std::uint64_t low = engine();
  for (int i = 0; i < 8; ++i) {
    value[i] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
    value[8 + i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
  }
  value[6] = static_cast<std::uint8_t>((value[6] & 0x0f) | 0x40);  // version 4
  value[8] = static_cast<std::uint8_t>((value[8] & 0x3f) | 0x80);  // RFC 4122 variant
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
