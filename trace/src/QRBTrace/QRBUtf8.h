// UTF-8 as the JSON reader accepts it (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), shared by the text writer and by
// printableText so that both draw the line between text and bytes alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace QRB {
namespace Details {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at `at`,
// with its code point in `*codePoint`; 0 when the bytes there are not one.
inline std::size_t utf8SequenceAt(std::string_view text, std::size_t at,
                                  std::uint32_t* codePoint = nullptr) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    if (codePoint != nullptr) *codePoint = lead;
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  std::uint32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
    value = (value << 6) | (next & 0x3Fu);
  }
  if (codePoint != nullptr) *codePoint = value;
  return length;
}

inline bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8SequenceAt(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace Details
}  // namespace QRB
