/// @file
/// The text form of message trees: JSON, written and read back exactly.
///
/// @code
///   std::string text = QRB::toMessageText(tree.root());
///   QRB::QRBMessageTree copy;
///   QRB::QRBMessageTextError error;
///   if (!QRB::parseMessageText(text, copy, &error)) std::puts(error.toString().c_str());
///   // copy.root() == tree.root()
/// @endcode
///
/// An element is a JSON object with up to four members, in any order:
/// @code{.unparsed}
///   "ns", "type"  its annotation, namespace id and type id, integers
///                 0..4294967295; both or neither.
///   "values"      [id, value] pairs in order. A value is an integer
///                 -2147483648..2147483647, a JSON string (a UTF-8 text), or
///                 {"hex": "..."} with two hex digits per byte, for a text that
///                 is not valid UTF-8.
///   "children"    [id, element] pairs in order; ids may repeat.
/// @endcode
/// Value and child ids are integers 1..4294967295. Members with nothing to say
/// are left out, so an empty element is {}. The element's own id is not part
/// of its text (its parent's pair carries it); the root reads back with id 0.
/// Example, pretty layout:
/// @code{.unparsed}
///   {
///     "ns": 280,
///     "type": 188,
///     "values": [
///       [1405, -3],
///       [1224, "text"],
///       [1225, {"hex": "ff00"}]
///     ],
///     "children": [
///       [1866, {
///         "values": [
///           [1, "6f1c0e2a-93b4-4c1d-8e0f-0123456789ab"]
///         ]
///       }],
///       [1866, {}]
///     ]
///   }
/// @endcode
/// The compact layout is the same on one line without any spaces:
/// @code{.unparsed}
///   {"ns":280,"type":188,"values":[[1405,-3]],"children":[[1866,{}]]}
/// @endcode
///
/// Reading refuses, naming where: malformed JSON (a NUL byte outside a string
/// too, at its offset, whatever follows it); a root that is not an
/// element object; unknown or repeated keys; values of the wrong kind
/// (fractions, exponents, true/false, null, arrays or objects where they do not
/// belong); ids and numbers out of range; a value id that appears twice in one
/// element (reported when the element's "values" array closes, so an earlier
/// refusal inside that array wins); pairs without exactly two items; and
/// elements nested more than kMaxMessageTextDepth levels below the root.
/// Refused input leaves the output tree exactly as it was; accepted input
/// replaces it (cursor on the root, no namespace selected). Reading is a single
/// pass with its own bounded stack, so no input, however deep, can exhaust the
/// thread's stack.
///
/// Cost: time linear in the text, but for the repeated-id check, n log n in
/// the values of an element; the tree read takes at most about 13 bytes of
/// memory per byte of text (an empty child, "[1,{}],", is the densest case;
/// bench/MessageTextBench.cpp measures it), on top of the text itself.
///
/// An error's `where` and `reason` are one line of printable ASCII: every text
/// of the input in them (a key, an echoed token) goes through printableText
/// (QRBPrintable.h), so a refusal can be shown on a terminal as it is.
///
/// Writing does not recurse either, so trees of any depth can be written; a
/// tree deeper than kMaxMessageTextDepth is written but not read back.
/// Both functions are free of shared state and safe to call from any thread.
///
/// Not supported: JSON beyond this shape (comments, other members, numbers
/// with fractions or exponents); reading part of a text, or reading into an
/// existing tree without replacing it; elements deeper than
/// kMaxMessageTextDepth.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "QRBMessage/QRBMessageElement.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBTrace/QRBTraceExport.h"

namespace QRB {

/// Deepest level of elements below the root that reading accepts (the root is
/// level 0, its children level 1).
constexpr std::size_t kMaxMessageTextDepth = 64;

struct QRBTRACE_EXPORT QRBMessageTextError {
  /// JSON pointer of the offending member or item, such as
  /// "/children/0/1/values/2"; "" is the document itself. For malformed JSON
  /// it is the container in which the syntax broke.
  std::string where;
  /// For malformed JSON only: the 0-based byte offset at which the parser gave
  /// up, that is the last byte of the offending token, or the input's length
  /// when the input ended too early.
  std::optional<std::size_t> offset;
  std::string reason;

  /// "at /values/0/1: a value must be an integer, a text or {"hex": ...}" or,
  /// for a syntax error, "at byte 17 (in /values): ...".
  std::string toString() const;
};

enum class QRBMessageTextLayout { kCompact, kPretty };

QRBTRACE_EXPORT std::string toMessageText(
    const QRBMessageElement& element, QRBMessageTextLayout layout = QRBMessageTextLayout::kCompact);

/// True and `out` replaced on success; false, `out` untouched and `*error`
/// filled (when given) on failure.
QRBTRACE_EXPORT bool parseMessageText(std::string_view text, QRBMessageTree& out,
                                      QRBMessageTextError* error = nullptr);

/// The reason in an error message of the JSON parser this library reads with
/// (nlohmann-json's what()), for other readers of JSON text to word their
/// syntax errors alike: without the "[json.exception...] parse error at line
/// L, column C: " preamble, and with the input it echoes ("last read: '...'",
/// or a number too large, "number overflow parsing '...'") cut and escaped by
/// printableText.
QRBTRACE_EXPORT std::string jsonSyntaxReason(const std::string& parserMessage);

}  // namespace QRB
