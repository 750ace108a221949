/*
 * Renders arbitrary bytes as printable ASCII, one UTF-8 sequence at a time, escaping control
 * characters, invalid bytes and everything beyond ASCII.
 */
#include "QRBTrace/QRBPrintable.h"

#include <cstdint>

#include "QRBUtf8.h"

namespace QRB {
namespace {

const char kHexDigits[] = "0123456789abcdef";

void appendHexByte(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

void appendUnit(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 0x0F];
}

}  // namespace

std::string printableText(std::string_view text, std::size_t maxBytes) {
  std::string out;
  out.reserve(text.size() < maxBytes ? text.size() : maxBytes);
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t codePoint = 0;
    const std::size_t length = Details::utf8SequenceAt(text, i, &codePoint);
    // An invalid byte is taken alone, so decoding resumes at the very next byte and the loop
    // always advances.
    const std::size_t taken = length == 0 ? 1 : length;
    // The limit counts input bytes, so escapes can make the result longer; a sequence crossing it
    // is dropped whole.
    if (i + taken > maxBytes) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (length == 0 || byte < 0x20 || byte == 0x7F) {
      appendHexByte(out, byte);
    } else if (length == 1) {
      // Escaping the backslash keeps a literal \x41 in the text distinct from an escaped byte.
      if (byte == '\\' || byte == '"') out += '\\';
      out += static_cast<char>(byte);
    } else if (codePoint < 0x10000) {
      appendUnit(out, codePoint);
    } else {
      const std::uint32_t above = codePoint - 0x10000;
      appendUnit(out, 0xD800 + (above >> 10));
      appendUnit(out, 0xDC00 + (above & 0x3FF));
    }
    i += taken;
  }
  if (i < text.size()) out += "...";
  return out;
}

std::string printableQuoted(std::string_view text, std::size_t maxBytes) {
  return "\"" + printableText(text, maxBytes) + "\"";
}

}  // namespace QRB
