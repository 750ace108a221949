/// @file
/// printableText: any bytes from an input, as they may be quoted in an error
/// message that goes to a terminal or a log: one line of printable ASCII, cut
/// short.
///
/// @code
///   QRB::printableText("a\x1b]0;X\x07" "b");   // a\x1b]0;X\x07b
///   QRB::printableText("caf\xc3\xa9");         // caf\u00e9
///   QRB::printableText(std::string(100, 'x'), 8);   // xxxxxxxx...
/// @endcode
///
/// Printable ASCII (0x20..0x7E) stays as it is, except the backslash and the
/// double quote, written \\\\ and \\\" so that a quoted text cannot end early and
/// every escape reads back one way. A well-formed UTF-8 sequence (the
/// acceptance of the JSON reader: no overlong forms, no surrogates, nothing
/// above U+10FFFF) becomes \\uNNNN, or a surrogate pair of them above U+FFFF;
/// every other byte (control characters, DEL, stray or cut UTF-8 bytes, NUL)
/// becomes \\xNN, lower-case hex. So no terminal control sequence, line break or
/// invalid UTF-8 can pass.
///
/// At most `maxBytes` bytes of `text` are escaped; when more remain, "..." is
/// appended. A cut never splits a UTF-8 sequence. kNoCut escapes everything.
///
/// Every message of the %QRBTrace library and of the tools that quotes its
/// input goes through this one function. Not supported: reading the escapes back; this
/// is for people reading messages, not a serialisation (the text form is).
/// Free of shared state; any thread may call it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "QRBTrace/QRBTraceExport.h"

namespace QRB {

/// How much of an input a message quotes by default: enough to recognise it.
constexpr std::size_t kPrintableEchoBytes = 40;
constexpr std::size_t kNoCut = static_cast<std::size_t>(-1);

QRBTRACE_EXPORT std::string printableText(std::string_view text,
                                          std::size_t maxBytes = kPrintableEchoBytes);

/// printableText between double quotes: "...".
QRBTRACE_EXPORT std::string printableQuoted(std::string_view text,
                                            std::size_t maxBytes = kPrintableEchoBytes);

}  // namespace QRB
