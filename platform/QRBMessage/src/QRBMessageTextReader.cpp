/*
 * Parses JSON text into a message tree directly from parser events, without building a JSON
 * document first. Values and containers arrive as tokens in accept, which hands them on according
 * to the innermost open frame; key checks and remembers the member name before its value comes,
 * and close completes a container and drops its frame. An accepted text looks like {"ns": 280,
 * "type": 188, "values": [[1, "a"]], "children": [[1866, {}]]}. The first failure is recorded with
 * a JSON Pointer to its place and stops the parser, and the caller's tree is replaced only after
 * the whole text has been accepted.
 */
#include <cstdint>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "QRBMessage/QRBMessageText.h"

namespace QRB {
namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint32_t>::max();

// One JSON token as the grammar sees it: a scalar, or the start of a
// container.
struct Token {
  // The kind decides which of the fields below may be read: negative goes with kNegative,
  // unsignedValue with kUnsigned, literal with kFloat and text with kString.
  enum Kind { kNull, kBoolean, kNegative, kUnsigned, kFloat, kString, kObject, kArray };
  Kind kind;
  std::int64_t negative = 0;
  std::uint64_t unsignedValue = 0;
  // The float's literal, to tell "1.5" from an integer too large for 64 bits.
  const std::string* literal = nullptr;
  // Borrowed from the parser for the length of one callback. It is not const, so a handler may
  // move the string out instead of copying it.
  std::string* text = nullptr;
};

// "1e3" counts as a non-integer here although its value is whole, because only the spelling is
// looked at.
bool isIntegerLiteral(const std::string& literal) {
  return literal.find_first_of(".eE") == std::string::npos;
}

// Builds the tree straight from the SAX events, checking the grammar as it
// goes. Its own stack grows only for containers the grammar allows, and never
// beyond kMaxMessageTextDepth elements, so hostile nesting is refused at the
// first bracket that does not belong.
class Reader : public nlohmann::json_sax<Json> {
 public:
  Reader() : root(std::make_unique<QRBMessageElement>(0)) {}

  bool null() override { return accept(Token{Token::kNull}); }
  bool boolean(bool) override { return accept(Token{Token::kBoolean}); }
  bool number_integer(number_integer_t value) override {
    Token token{Token::kNegative};
    token.negative = value;
    // The parser reports non-negative integers as unsigned; be safe anyway.
    if (value >= 0) {
      token.kind = Token::kUnsigned;
      token.unsignedValue = static_cast<std::uint64_t>(value);
    }
    return accept(token);
  }
  bool number_unsigned(number_unsigned_t value) override {
    Token token{Token::kUnsigned};
    token.unsignedValue = value;
    return accept(token);
  }
  bool number_float(number_float_t, const string_t& literal) override {
    Token token{Token::kFloat};
    token.literal = &literal;
    return accept(token);
  }
  bool string(string_t& value) override {
    Token token{Token::kString};
    token.text = &value;
    return accept(token);
  }
  bool binary(binary_t&) override { return fail(slotPath(), "binary data is not supported"); }
  bool start_object(std::size_t) override { return accept(Token{Token::kObject}); }
  bool key(string_t& name) override;
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return accept(Token{Token::kArray}); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override;

  std::unique_ptr<QRBMessageElement> takeRoot() { return std::move(root); }
  QRBMessageTextError takeError() { return std::move(error); }

 private:
  // Frames nest in a fixed pattern: kElement holds kValues and kChildren, kValues holds
  // kValuePair, which may hold kHex, and kChildren holds kChildPair, which holds the next
  // kElement. One element level therefore costs three frames.
  enum class Kind { kElement, kValues, kValuePair, kChildren, kChildPair, kHex };

  struct Frame {
    Kind kind;
    std::string path;
    // Not owned. The pointer stays good while siblings are added, since a parent's list holds its
    // children by unique_ptr and growing it moves only those pointers.
    QRBMessageElement* element;  // the element filled, or the one owning the value
    std::size_t depth;           // level of that element below the root
    // Raised before the item is checked, so the first item has index 0 and a refused item still
    // gets its own index in the error path.
    std::size_t items = 0;       // array items seen
    std::string key{};           // object member being read
    // One bit for each key already read in this object, numbered in key().
    unsigned seenKeys = 0;
    bool hasNs = false;
    bool hasType = false;
    std::uint32_t ns = 0;
    std::uint32_t type = 0;
    // The id from the first item of a pair, kept until the second item arrives.
    std::uint32_t pairId = 0;
    bool hasHex = false;
    std::string bytes{};
  };

  bool accept(const Token& token);
  bool acceptInElement(Frame& frame, const Token& token);
  bool acceptInValuePair(Frame& frame, const Token& token);
  bool acceptInChildPair(Frame& frame, const Token& token);
  bool acceptInHex(Frame& frame, const Token& token);
  bool close();

  // Pointer of the item or member the next token is, inside the innermost
  // container; arrays count it as read already.
  std::string slotPath() const;
  std::string memberPath(const Frame& frame) const;
  static std::string itemPath(const Frame& frame, std::size_t index) {
    return frame.path + "/" + std::to_string(index);
  }

  bool readId(const Token& token, std::uint64_t low, const std::string& where, const char* what,
              std::uint32_t& out);
  // May reallocate the frame list, which invalidates every Frame reference held by a caller.
  // Anything needed from the old frame must be copied out before this call.
  void push(Kind kind, std::string path, QRBMessageElement* element, std::size_t depth) {
    Frame frame{kind, std::move(path), element, depth};
    frames.push_back(std::move(frame));
  }
  // Keeps the first failure and ignores later ones. It returns false so that a handler can pass
  // the result straight on, which tells the parser to stop.
  bool fail(std::string where, std::string reason) {
    if (!failed) {
      failed = true;
      error.where = std::move(where);
      error.reason = std::move(reason);
    }
    return false;
  }

  std::unique_ptr<QRBMessageElement> root;
  std::vector<Frame> frames;
  bool started = false;
  bool failed = false;
  QRBMessageTextError error;
};

// Escapes a member name for a JSON Pointer: "a/b~c" becomes "a~1b~0c". Working in one pass keeps
// the '~' of an inserted "~1" from being escaped again.
std::string escapePointerToken(const std::string& token) {
  std::string escaped;
  escaped.reserve(token.size());
  for (char c : token) {
    if (c == '~') {
      escaped += "~0";
    } else if (c == '/') {
      escaped += "~1";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// dump() throws on text that is not valid UTF-8. The strings passed here are object keys, which
// the parser has already checked.
std::string jsonQuoted(const std::string& text) { return Json(text).dump(); }

std::string Reader::memberPath(const Frame& frame) const {
  return frame.path + "/" + escapePointerToken(frame.key);
}

std::string Reader::slotPath() const {
  if (frames.empty()) return "";
  const Frame& top = frames.back();
  if (top.kind == Kind::kElement || top.kind == Kind::kHex) return memberPath(top);
  return itemPath(top, top.items == 0 ? 0 : top.items - 1);
}

// The lower bound is 0 for "ns" and "type" and 1 for value and child ids, where 0 is not valid.
// 4294967295 is accepted and 4294967296 refused; a token of another kind fails with the same
// reason. `out` is written only on success.
bool Reader::readId(const Token& token, std::uint64_t low, const std::string& where,
                    const char* what, std::uint32_t& out) {
  if (token.kind == Token::kUnsigned && token.unsignedValue >= low &&
      token.unsignedValue <= kMaxId) {
    out = static_cast<std::uint32_t>(token.unsignedValue);
    return true;
  }
  std::string reason =
      std::string(what) + " must be an integer from " + std::to_string(low) + " to 4294967295";
  return fail(where, reason);
}

bool Reader::key(string_t& name) {
  // A key comes only inside an open object, and objects are accepted only as an element or a hex
  // value, so a frame exists and the else branch below means kHex.
  Frame& top = frames.back();
  const std::string where = top.path + "/" + escapePointerToken(name);
  unsigned bit = 0;
  if (top.kind == Kind::kElement) {
    if (name == "ns") {
      bit = 1;
    } else if (name == "type") {
      bit = 2;
    } else if (name == "values") {
      bit = 4;
    } else if (name == "children") {
      bit = 8;
    }
  } else if (name == "hex") {
    bit = 1;
  }
  if (bit == 0) return fail(where, "unknown key " + jsonQuoted(name));
  // The parser reports a repeated key like any other, so the repeat has to be caught here. A
  // second "type" finds bit 2 already set and fails.
  if (top.seenKeys & bit) return fail(where, "key " + jsonQuoted(name) + " appears twice");
  top.seenKeys |= bit;
  top.key = name;
  return true;
}

bool Reader::accept(const Token& token) {
  if (frames.empty()) {
    // The parser delivers exactly one document, so this is its first token.
    if (started || token.kind != Token::kObject) {
      return fail("", "the document must be an element object {...}");
    }
    started = true;
    // The empty path is the JSON Pointer of the whole document, so paths below it begin with a
    // slash, as in "/children/0/1/values/2".
    push(Kind::kElement, "", root.get(), 0);
    return true;
  }
  Frame& top = frames.back();
  switch (top.kind) {
    case Kind::kElement:
      return acceptInElement(top, token);
    case Kind::kValues:
    case Kind::kChildren: {
      const bool values = top.kind == Kind::kValues;
      const std::string where = itemPath(top, top.items++);
      if (token.kind != Token::kArray) {
        return fail(where,
                    values ? "expected an [id, value] pair" : "expected an [id, element] pair");
      }
      // A pair still belongs to the element that holds the list, so element and depth pass through
      // unchanged. Depth grows only when a child element opens.
      push(values ? Kind::kValuePair : Kind::kChildPair, where, top.element, top.depth);
      return true;
    }
    case Kind::kValuePair:
      return acceptInValuePair(top, token);
    case Kind::kChildPair:
      return acceptInChildPair(top, token);
    case Kind::kHex:
      return acceptInHex(top, token);
  }
  return false;
}

bool Reader::acceptInElement(Frame& frame, const Token& token) {
  // key() let only four names through, so whatever is neither "ns" nor "type" below is "values" or
  // "children".
  const std::string where = memberPath(frame);
  if (frame.key == "ns" || frame.key == "type") {
    std::uint32_t number = 0;
    const std::string what = jsonQuoted(frame.key);
    if (!readId(token, 0, where, what.c_str(), number)) return false;
    if (frame.key == "ns") {
      // The number waits in the frame until close(), because "ns" and "type" may come in either
      // order and are applied together.
      frame.hasNs = true;
      frame.ns = number;
    } else {
      frame.hasType = true;
      frame.type = number;
    }
    return true;
  }
  if (token.kind != Token::kArray) {
    return fail(where, frame.key == "values"
                           ? "\"values\" must be an array of [id, value] pairs"
                           : "\"children\" must be an array of [id, element] pairs");
  }
  QRBMessageElement* element = frame.element;
  const std::size_t depth = frame.depth;
  push(frame.key == "values" ? Kind::kValues : Kind::kChildren, where, element, depth);
  return true;
}

bool Reader::acceptInValuePair(Frame& frame, const Token& token) {
  const std::size_t index = frame.items++;
  const std::string where = itemPath(frame, index);
  if (index == 0) {
    if (!readId(token, 1, where, "a value id", frame.pairId)) return false;
    // setInt and setString would silently replace the earlier value, so a repeated id is refused
    // before its value is read. In [[1, "a"], [1, 2]] the failure is reported at "/values/1/0".
    if (frame.element->findValue(frame.pairId) != nullptr) {
      return fail(where, "value id " + std::to_string(frame.pairId) + " appears twice");
    }
    return true;
  }
  if (index > 1) return fail(where, "a pair has exactly two items");
  constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min();
  constexpr std::uint64_t kHigh = std::numeric_limits<std::int32_t>::max();
  static const char kRange[] = "an integer value must be from -2147483648 to 2147483647";
  switch (token.kind) {
    case Token::kUnsigned:
      // The two signs are checked apart because they arrive in different 64-bit types. 2147483648
      // is refused here, while -2147483648 passes the check for negative numbers below.
      if (token.unsignedValue > kHigh) return fail(where, kRange);
      // The result can be ignored: setting a value fails only for id 0, which readId has ruled
      // out.
      frame.element->setInt(frame.pairId, static_cast<std::int32_t>(token.unsignedValue));
      return true;
    case Token::kNegative:
      if (token.negative < kLow) return fail(where, kRange);
      frame.element->setInt(frame.pairId, static_cast<std::int32_t>(token.negative));
      return true;
    case Token::kFloat:
      // 99999999999999999999 does not fit 64 bits and arrives as a float, yet its literal has no
      // point or exponent, so it gets the range reason. 1.0 gets the other one.
      if (isIntegerLiteral(*token.literal)) return fail(where, kRange);
      return fail(where, "a value must be an integer, not a fraction or exponent");
    case Token::kString:
      frame.element->setString(frame.pairId, std::move(*token.text));
      return true;
    case Token::kObject: {
      // Copied out first, because push may move the frames and leave `frame` dangling. The value
      // itself is stored when the hex object closes.
      QRBMessageElement* element = frame.element;
      const std::uint32_t id = frame.pairId;
      const std::size_t depth = frame.depth;
      push(Kind::kHex, where, element, depth);
      frames.back().pairId = id;
      return true;
    }
    default:
      return fail(where, "a value must be an integer, a text or {\"hex\": ...}");
  }
}

bool Reader::acceptInChildPair(Frame& frame, const Token& token) {
  const std::size_t index = frame.items++;
  const std::string where = itemPath(frame, index);
  // Unlike value ids, child ids may repeat within one element; the children keep the order of the
  // text.
  if (index == 0) return readId(token, 1, where, "a child id", frame.pairId);
  if (index > 1) return fail(where, "a pair has exactly two items");
  if (token.kind != Token::kObject) return fail(where, "expected an element object {...}");
  // The root is at depth 0, so an element exactly kMaxMessageTextDepth levels below it is still
  // accepted.
  if (frame.depth + 1 > kMaxMessageTextDepth) {
    return fail(where, "elements nest deeper than " + std::to_string(kMaxMessageTextDepth) +
                           " levels below the root");
  }
  // Never null here, since addChild returns null only for id 0. The child joins the tree before
  // its content is read; if that fails later, the partial tree goes away with the reader.
  QRBMessageElement* child = frame.element->addChild(frame.pairId);
  const std::size_t depth = frame.depth + 1;
  push(Kind::kElement, where, child, depth);
  return true;
}

// Decodes the whole text before storing anything in the frame. This form can carry bytes that are
// not valid UTF-8, which a JSON string cannot.
bool Reader::acceptInHex(Frame& frame, const Token& token) {
  const std::string where = memberPath(frame);
  static const char kReason[] = "\"hex\" must be a text of hex digits, two per byte";
  if (token.kind != Token::kString || token.text->size() % 2 != 0) return fail(where, kReason);
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const std::string& hex = *token.text;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return fail(where, kReason);
    // "4a" gives 4 and 10, and (4 << 4) | 10 is 74, the byte 'J'.
    bytes += static_cast<char>((high << 4) | low);
  }
  // A flag of its own is needed because an empty hex text is valid and leaves `bytes` empty too.
  frame.hasHex = true;
  frame.bytes = std::move(bytes);
  return true;
}

// The parser has matched the brackets already, so the innermost frame is the container that ends
// here. What is checked is whether its content is complete.
bool Reader::close() {
  Frame& top = frames.back();
  switch (top.kind) {
    case Kind::kElement:
      // Neither key is fine and leaves the element without an annotation. Given together, even 0
      // and 0 annotate it.
      if (top.hasNs != top.hasType) {
        return fail(top.path, "\"ns\" and \"type\" must be given together");
      }
      if (top.hasType) top.element->setType(top.ns, top.type);
      break;
    case Kind::kValuePair:
      // Only too few items can be found here; a third one was refused when it arrived.
      if (top.items < 2) return fail(top.path, "a pair needs an id and a value");
      break;
    case Kind::kChildPair:
      if (top.items < 2) return fail(top.path, "a pair needs an id and an element");
      break;
    case Kind::kHex:
      if (!top.hasHex) return fail(top.path, "expected {\"hex\": \"...\"}");
      top.element->setString(top.pairId, std::move(top.bytes));
      break;
    case Kind::kValues:
    case Kind::kChildren:
      break;
  }
  // Comes last, because `top` refers to the frame being removed.
  frames.pop_back();
  return true;
}

// The parser's message without its "[json.exception...] parse error at line
// L, column C: " preamble (the offset says where). The input it echoes can be
// as long as the input and need not be valid UTF-8, so it is cut short and
// anything but printable ASCII is written as \xHH.
std::string syntaxReason(const std::string& message) {
  std::string reason = message;
  const std::size_t start = reason.find("] ");
  if (start != std::string::npos) reason.erase(0, start + 2);
  const std::size_t column = reason.find(", column ");
  // The search starts at the column so that an earlier colon cannot end the preamble. If either
  // mark is missing, the text after the bracket stays whole.
  const std::size_t colon = column == std::string::npos ? column : reason.find(": ", column);
  if (reason.compare(0, 12, "parse error ") == 0 && colon != std::string::npos) {
    reason.erase(0, colon + 2);
  }
  static const char kEcho[] = "last read: '";
  const std::size_t echo = reason.find(kEcho);
  if (echo != std::string::npos) {
    constexpr std::size_t kKeep = 32;
    static const char kDigits[] = "0123456789abcdef";
    const std::size_t from = echo + sizeof(kEcho) - 1;
    const std::size_t to = reason.find("'; ", from);
    // Without a closing mark the echo is taken to run to the end of the message.
    const std::size_t length = (to == std::string::npos ? reason.size() : to) - from;
    std::string excerpt;
    // The limit counts input bytes, not output characters: 32 unprintable bytes become 128
    // characters before the "..." is added.
    for (std::size_t i = 0; i < length && i < kKeep; ++i) {
      // Unsigned, because a byte such as 0xC3 could be negative as a plain char and index outside
      // kDigits.
      const auto byte = static_cast<unsigned char>(reason[from + i]);
      if (byte >= 0x20 && byte < 0x7F) {
        excerpt += static_cast<char>(byte);
      } else {
        excerpt += "\\x";
        excerpt += kDigits[byte >> 4];
        excerpt += kDigits[byte & 0x0F];
      }
    }
    if (length > kKeep) excerpt += "...";
    reason.replace(from, length, excerpt);
  }
  return "malformed JSON: " + reason;
}

bool Reader::parse_error(std::size_t position, const std::string&,
                         const nlohmann::detail::exception& ex) {
  // A failure already recorded by a handler is kept, and its offset stays unset.
  if (failed) return false;
  // The parser counts the offending byte as read.
  const std::size_t offset = position == 0 ? 0 : position - 1;
  const std::string where = frames.empty() ? std::string() : frames.back().path;
  fail(where, syntaxReason(ex.what()));
  error.offset = offset;
  return false;
}

}  // namespace

// With an offset the text reads "at byte 12 (in /values): ..."; without one, as for grammar
// failures, it reads "at /values/1/0: ...".
std::string QRBMessageTextError::toString() const {
  std::string text = "at ";
  if (offset) {
    text += "byte " + std::to_string(*offset);
    text += where.empty() ? std::string(" (in the document)") : " (in " + where + ")";
  } else {
    text += where.empty() ? std::string("the document") : where;
  }
  return text + ": " + reason;
}

// On failure `out` is left alone and `error`, which may be null, is filled; on success `error` is
// not touched.
bool parseMessageText(const std::string& text, QRBMessageTree& out, QRBMessageTextError* error) {
  Reader reader;
  // In strict mode anything but whitespace after the document is an error, so "{} x" is refused.
  const bool ok = Json::sax_parse(text, &reader, Json::input_format_t::json, /*strict=*/true,
                                  /*ignore_comments=*/false);
  if (!ok) {
    if (error != nullptr) *error = reader.takeError();
    return false;
  }
  // Replaces whatever `out` held, including its cursor and selected namespace: the new tree stands
  // on its root with none selected.
  out = QRBMessageTree(std::move(*reader.takeRoot()));
  return true;
}

}  // namespace QRB
