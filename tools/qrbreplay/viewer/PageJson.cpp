/*
 * Turns numbers, table indices and arbitrary bytes into JSON tokens, handing the characters to
 * raw(). Without an `out`, number() only adds to `bytes` the length that std::to_chars would have
 * written, so the two ways of counting have to stay in step. Strings take the longest path: text()
 * copies plain ASCII in runs, and where a run stops it decodes one UTF-8 sequence or byte, then
 * copies, escapes or spells it out. The result is a quoted string without raw control bytes,
 * malformed UTF-8 or literal markup characters.
 */
#include "qrbreplay/viewer/PageJson.h"

#include <algorithm>
#include <charconv>

#include "qrbreplay/viewer/PageData.h"

namespace QRB {
namespace Replay {
namespace {

const char kHex[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence at `at` (2 to 4), or 0.
std::size_t sequenceAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  // Leads 0xc0 and 0xc1 could only begin overlong forms, so they count as malformed, as does a
  // stray continuation byte.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    // A smaller second byte would encode a value that fits in two bytes.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Checked before any continuation byte is read, so a sequence cut off by the end of the text
  // yields 0.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
  }
  return length;
}

// U+2028 and U+2029, which end a line in older script parsers; and the
// bidirectional controls, which reorder the text after them.
enum class Special { kNone, kLineSeparator, kBidi };

// Reads two bytes past `at` unchecked, so call it only where sequenceAt returned 3.
Special specialAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (byte(at) != 0xe2) return Special::kNone;
  const unsigned char second = byte(at + 1);
  const unsigned char third = byte(at + 2);
  if (second == 0x80 && (third == 0xa8 || third == 0xa9)) return Special::kLineSeparator;
  if (second == 0x80 && third >= 0xaa && third <= 0xae) return Special::kBidi;  // U+202A-E
  if (second == 0x81 && third >= 0xa6 && third <= 0xa9) return Special::kBidi;  // U+2066-9
  return Special::kNone;
}

}  // namespace

namespace {

// Strips four digits a round: 1234567 becomes 123 with digits at 5, and the comparisons add 2,
// making 7.
std::size_t digitsOf(std::uint64_t value) {
  std::size_t digits = 1;
  for (; value >= 10000; value /= 10000) digits += 4;
  return digits + (value >= 10) + (value >= 100) + (value >= 1000);
}

}  // namespace

void PageJson::number(std::int64_t value) {
  if (!out) {
    // Counting only: the digits, without writing them.
    const std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // Negating as unsigned keeps the lowest int64 defined: 19 digits plus the sign, 20 bytes.
    bytes += digitsOf(magnitude) + (value < 0);
    return;
  }
  // The longest 64-bit value takes 20 characters, so to_chars has room and its error code needs no
  // check.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  raw(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void PageJson::number(std::uint64_t value) {
  if (!out) {
    bytes += digitsOf(value);
    return;
  }
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  raw(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void PageJson::index(std::size_t value) {
  if (value == kNoPageIndex) {
    raw("-1");
  } else if (value == kPageNotListed) {
    raw("-2");
  } else {
    number(static_cast<std::uint64_t>(value));
  }
}

// `maxBytes` limits the source bytes taken, not the output: escapes, quotes and the ellipsis come
// on top. With a limit of 4, "abcdef" becomes "abcd" and an ellipsis.
void PageJson::text(std::string_view text, std::size_t maxBytes) {
  raw('"');
  std::size_t at = 0;
  while (at < text.size()) {
    // A run of printable ASCII that needs no escape goes in at once.
    std::size_t run = at;
    const std::size_t most = std::min(text.size(), maxBytes);
    while (run < most) {
      const unsigned char b = static_cast<unsigned char>(text[run]);
      if (b < 0x20 || b > 0x7e || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&') break;
      ++run;
    }
    if (run > at) {
      raw(text.substr(at, run - at));
      at = run;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const std::size_t length = c < 0x80 ? 1 : sequenceAt(text, at);
    // A malformed byte is consumed alone, so decoding resumes at the very next byte.
    const std::size_t taken = length == 0 ? 1 : length;
    // A sequence is never split: with 3 bytes taken of 4, a two-byte character is dropped for the
    // ellipsis.
    if (at + taken > maxBytes) {
      raw("\xe2\x80\xa6");
      break;
    }
    if (length > 1) {
      const Special special = length == 3 ? specialAt(text, at) : Special::kNone;
      // The third byte's low four bits are the code point's last hex digit: e2 80 ae gives 'e',
      // for U+202E.
      const char last = special == Special::kNone
                            ? '\0'
                            : kHex[static_cast<unsigned char>(text[at + 2]) & 0xf];
      if (special == Special::kLineSeparator) {
        // A single backslash here, so a parser gets the character itself back.
        const char code[] = {'\\', 'u', '2', '0', '2', last};
        raw(std::string_view(code, sizeof code));
      } else if (special == Special::kBidi) {
        // Shown as the text \u202e: the escape's backslash is itself escaped.
        const char third = static_cast<unsigned char>(text[at + 1]) == 0x80 ? '2' : '6';
        const char code[] = {'\\', '\\', 'u', '2', '0', third, last};
        raw(std::string_view(code, sizeof code));
      } else {
        raw(text.substr(at, length));
      }
    } else if (length == 0 || c < 0x20 || c == 0x7f) {
      if (c == '\n') {
        raw("\\n");
      } else if (c == '\t') {
        raw("\\t");
      } else {
        // JSON has no \x escape, so the backslash is doubled and byte 0x1b reads as the text \x1b.
        const char code[] = {'\\', '\\', 'x', kHex[c >> 4], kHex[c & 0xf]};
        raw(std::string_view(code, sizeof code));
      }
    } else {
      switch (c) {
        case '"':
          raw("\\\"");
          break;
        case '\\':
          raw("\\\\");
          break;
        case '<':
          // Parses back to the same character, yet a "</script>" in the text never appears
          // literally in the output.
          raw("\\u003c");
          break;
        case '>':
          raw("\\u003e");
          break;
        case '&':
          raw("\\u0026");
          break;
        default:
          raw(static_cast<char>(c));
      }
    }
    at += taken;
  }
  raw('"');
}

}  // namespace Replay
}  // namespace QRB
