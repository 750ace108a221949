#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "QRBJsonSyntax.h"
#include "QRBTrace/QRBMessageText.h"
#include "QRBTrace/QRBPrintable.h"

namespace QRB {
namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint32_t>::max();

// One JSON token as the grammar sees it: a scalar, or the start of a
// container.
struct Token {
  enum Kind { kNull, kBoolean, kNegative, kUnsigned, kFloat, kString, kObject, kArray };
  Kind kind;
  std::int64_t negative = 0;
  std::uint64_t unsignedValue = 0;
  // The float's literal, to tell "1.5" from an integer too large for 64 bits.
  const std::string* literal = nullptr;
  std::string* text = nullptr;
};

bool isIntegerLiteral(const std::string& literal) {
  return literal.find_first_of(".eE") == std::string::npos;
}

// Builds the tree straight from the SAX events, checking the grammar as it
// goes. Its own stack grows only for containers the grammar allows, and never
// beyond kMaxMessageTextDepth elements, so hostile nesting is refused at the
// first bracket that does not belong.
//
// The work per token is constant: the JSON pointers of error messages are
// put together from the stack only when something is refused, and the values
// of an element are collected and checked for repeated ids once, when its
// "values" array closes (sorting them), rather than searched at every value.
class Reader : public nlohmann::json_sax<Json> {
 public:
  explicit Reader(std::size_t firstNul_)
      : root(std::make_unique<QRBMessageElement>(0)), firstNul(firstNul_) {}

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
  // The parser takes a NUL byte outside a string for the end of the input:
  // after a whole document, that is a syntax error of the document.
  bool failAtNul() {
    fail(std::string(), std::string("malformed JSON: ") + Details::kNulByteReason);
    error.offset = firstNul;
    return false;
  }

 private:
  enum class Kind { kElement, kValues, kValuePair, kChildren, kChildPair, kHex };
  enum Key : unsigned {
    kNoKey = 0,
    kNs = 1,
    kType = 2,
    kValuesKey = 4,
    kChildrenKey = 8,
    kHexKey = 1
  };

  struct Frame {
    Kind kind;
    QRBMessageElement* element;  // the element filled, or the one owning the value
    std::size_t depth;           // level of that element below the root
    std::size_t index = 0;       // kValuePair, kChildPair: position in the array
    std::size_t items = 0;       // array items seen
    unsigned key = kNoKey;       // object member being read
    unsigned seenKeys = 0;
    bool hasNs = false;
    bool hasType = false;
    std::uint32_t ns = 0;
    std::uint32_t type = 0;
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
  bool closeValues(const Frame& frame);

  // JSON pointers, for error messages only.
  // The container of frames[at].
  std::string framePath(std::size_t at) const;
  std::string topPath() const {
    return frames.empty() ? std::string() : framePath(frames.size() - 1);
  }
  // The member of the innermost object that is being read.
  std::string memberPath() const { return topPath() + "/" + keyName(frames.back().key); }
  // Item `index` of the innermost array.
  std::string itemPath(std::size_t index) const { return topPath() + "/" + std::to_string(index); }
  // The item or member the next token is, inside the innermost container;
  // arrays count it as read already.
  std::string slotPath() const;
  const char* keyName(unsigned key) const;

  bool readId(const Token& token, std::uint64_t low, const char* what, std::uint32_t& out);
  void push(Kind kind, QRBMessageElement* element, std::size_t depth, std::size_t index = 0) {
    frames.push_back(Frame{kind, element, depth, index});
  }
  bool fail(std::string where, std::string reason) {
    if (!failed) {
      failed = true;
      error.where = std::move(where);
      error.reason = std::move(reason);
    }
    return false;
  }

  std::unique_ptr<QRBMessageElement> root;
  std::size_t firstNul;
  std::vector<Frame> frames;
  // The values of the open "values" array; values hold no elements, so at
  // most one such array is open at a time.
  std::vector<QRBMessageValueEntry> pendingValues;
  bool started = false;
  bool failed = false;
  QRBMessageTextError error;
};

// A key of the input as a JSON pointer token (RFC 6901: "~" is "~0", "/" is
// "~1"), printable.
std::string pointerToken(const std::string& token) {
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
  return printableText(escaped);
}

const char* Reader::keyName(unsigned key) const {
  if (!frames.empty() && frames.back().kind == Kind::kHex) return "hex";
  switch (key) {
    case kNs:
      return "ns";
    case kType:
      return "type";
    case kValuesKey:
      return "values";
    case kChildrenKey:
      return "children";
    default:
      return "";
  }
}

std::string Reader::framePath(std::size_t at) const {
  std::string path;
  for (std::size_t i = 1; i <= at; ++i) {
    switch (frames[i].kind) {
      case Kind::kValues:
        path += "/values";
        break;
      case Kind::kChildren:
        path += "/children";
        break;
      case Kind::kValuePair:
      case Kind::kChildPair:
        path += "/" + std::to_string(frames[i].index);
        break;
      case Kind::kElement:
      case Kind::kHex:
        path += "/1";
        break;
    }
  }
  return path;
}

std::string Reader::slotPath() const {
  if (frames.empty()) return "";
  const Frame& top = frames.back();
  if (top.kind == Kind::kElement || top.kind == Kind::kHex) return memberPath();
  return itemPath(top.items == 0 ? 0 : top.items - 1);
}

bool Reader::readId(const Token& token, std::uint64_t low, const char* what, std::uint32_t& out) {
  if (token.kind == Token::kUnsigned && token.unsignedValue >= low &&
      token.unsignedValue <= kMaxId) {
    out = static_cast<std::uint32_t>(token.unsignedValue);
    return true;
  }
  const Frame& top = frames.back();
  const std::string where =
      top.kind == Kind::kElement ? memberPath() : itemPath(top.items == 0 ? 0 : top.items - 1);
  return fail(where, std::string(what) + " must be an integer from " + std::to_string(low) +
                         " to 4294967295");
}

bool Reader::key(string_t& name) {
  Frame& top = frames.back();
  unsigned bit = kNoKey;
  if (top.kind == Kind::kElement) {
    if (name == "ns") {
      bit = kNs;
    } else if (name == "type") {
      bit = kType;
    } else if (name == "values") {
      bit = kValuesKey;
    } else if (name == "children") {
      bit = kChildrenKey;
    }
  } else if (name == "hex") {
    bit = kHexKey;
  }
  if (bit == kNoKey || (top.seenKeys & bit)) {
    const std::string where = topPath() + "/" + pointerToken(name);
    if (bit == kNoKey) return fail(where, "unknown key " + printableQuoted(name));
    return fail(where, "key " + printableQuoted(name) + " appears twice");
  }
  top.seenKeys |= bit;
  top.key = bit;
  return true;
}

bool Reader::accept(const Token& token) {
  if (frames.empty()) {
    // The parser delivers exactly one document, so this is its first token.
    if (started || token.kind != Token::kObject) {
      return fail("", "the document must be an element object {...}");
    }
    started = true;
    push(Kind::kElement, root.get(), 0);
    return true;
  }
  Frame& top = frames.back();
  switch (top.kind) {
    case Kind::kElement:
      return acceptInElement(top, token);
    case Kind::kValues:
    case Kind::kChildren: {
      const bool values = top.kind == Kind::kValues;
      const std::size_t index = top.items++;
      if (token.kind != Token::kArray) {
        return fail(itemPath(index),
                    values ? "expected an [id, value] pair" : "expected an [id, element] pair");
      }
      QRBMessageElement* element = top.element;
      const std::size_t depth = top.depth;
      push(values ? Kind::kValuePair : Kind::kChildPair, element, depth, index);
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
  if (frame.key == kNs || frame.key == kType) {
    std::uint32_t number = 0;
    if (!readId(token, 0, frame.key == kNs ? "\"ns\"" : "\"type\"", number)) return false;
    if (frame.key == kNs) {
      frame.hasNs = true;
      frame.ns = number;
    } else {
      frame.hasType = true;
      frame.type = number;
    }
    return true;
  }
  if (token.kind != Token::kArray) {
    return fail(memberPath(), frame.key == kValuesKey
                                  ? "\"values\" must be an array of [id, value] pairs"
                                  : "\"children\" must be an array of [id, element] pairs");
  }
  QRBMessageElement* element = frame.element;
  const std::size_t depth = frame.depth;
  const bool values = frame.key == kValuesKey;
  push(values ? Kind::kValues : Kind::kChildren, element, depth);
  if (values) pendingValues.clear();
  return true;
}

bool Reader::acceptInValuePair(Frame& frame, const Token& token) {
  const std::size_t index = frame.items++;
  if (index == 0) return readId(token, 1, "a value id", frame.pairId);
  if (index > 1) return fail(itemPath(index), "a pair has exactly two items");
  constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min();
  constexpr std::uint64_t kHigh = std::numeric_limits<std::int32_t>::max();
  static const char kRange[] = "an integer value must be from -2147483648 to 2147483647";
  switch (token.kind) {
    case Token::kUnsigned:
      if (token.unsignedValue > kHigh) return fail(itemPath(index), kRange);
      pendingValues.emplace_back(
          frame.pairId,
          QRBMessageValue(std::in_place_index<0>, static_cast<std::int32_t>(token.unsignedValue)));
      return true;
    case Token::kNegative:
      if (token.negative < kLow) return fail(itemPath(index), kRange);
      pendingValues.emplace_back(
          frame.pairId,
          QRBMessageValue(std::in_place_index<0>, static_cast<std::int32_t>(token.negative)));
      return true;
    case Token::kFloat:
      if (isIntegerLiteral(*token.literal)) return fail(itemPath(index), kRange);
      return fail(itemPath(index), "a value must be an integer, not a fraction or exponent");
    case Token::kString:
      pendingValues.emplace_back(frame.pairId,
                                 QRBMessageValue(std::in_place_index<1>, std::move(*token.text)));
      return true;
    case Token::kObject: {
      QRBMessageElement* element = frame.element;
      const std::uint32_t id = frame.pairId;
      const std::size_t depth = frame.depth;
      push(Kind::kHex, element, depth);
      frames.back().pairId = id;
      return true;
    }
    default:
      return fail(itemPath(index), "a value must be an integer, a text or {\"hex\": ...}");
  }
}

bool Reader::acceptInChildPair(Frame& frame, const Token& token) {
  const std::size_t index = frame.items++;
  if (index == 0) return readId(token, 1, "a child id", frame.pairId);
  if (index > 1) return fail(itemPath(index), "a pair has exactly two items");
  if (token.kind != Token::kObject)
    return fail(itemPath(index), "expected an element object {...}");
  if (frame.depth + 1 > kMaxMessageTextDepth) {
    return fail(itemPath(index), "elements nest deeper than " +
                                     std::to_string(kMaxMessageTextDepth) +
                                     " levels below the root");
  }
  QRBMessageElement* child = frame.element->addChild(frame.pairId);
  const std::size_t depth = frame.depth + 1;
  push(Kind::kElement, child, depth);
  return true;
}

bool Reader::acceptInHex(Frame& frame, const Token& token) {
  static const char kReason[] = "\"hex\" must be a text of hex digits, two per byte";
  if (token.kind != Token::kString || token.text->size() % 2 != 0) {
    return fail(memberPath(), kReason);
  }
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
    if (high < 0 || low < 0) return fail(memberPath(), kReason);
    bytes += static_cast<char>((high << 4) | low);
  }
  frame.hasHex = true;
  frame.bytes = std::move(bytes);
  return true;
}

bool Reader::closeValues(const Frame& frame) {
  // Without the slack of growth: a value is the largest part of a tree that
  // costs the fewest bytes of text. (Not shrink_to_fit, which would swallow a
  // failed allocation.)
  std::vector<QRBMessageValueEntry> values;
  values.reserve(pendingValues.size());
  std::move(pendingValues.begin(), pendingValues.end(), std::back_inserter(values));
  pendingValues = std::vector<QRBMessageValueEntry>();
  std::size_t repeated = 0;
  if (frame.element->setValues(std::move(values), &repeated) != 0) {
    // Ids are 1 or more by now, so the refused entry repeats an id.
    return fail(topPath() + "/" + std::to_string(repeated) + "/0",
                "value id " + std::to_string(values[repeated].id) + " appears twice");
  }
  return true;
}

bool Reader::close() {
  Frame& top = frames.back();
  switch (top.kind) {
    case Kind::kElement:
      if (top.hasNs != top.hasType) {
        return fail(topPath(), "\"ns\" and \"type\" must be given together");
      }
      if (top.hasType) top.element->setType(top.ns, top.type);
      break;
    case Kind::kValuePair:
      if (top.items < 2) return fail(topPath(), "a pair needs an id and a value");
      break;
    case Kind::kChildPair:
      if (top.items < 2) return fail(topPath(), "a pair needs an id and an element");
      break;
    case Kind::kHex:
      if (!top.hasHex) return fail(topPath(), "expected {\"hex\": \"...\"}");
      pendingValues.emplace_back(top.pairId,
                                 QRBMessageValue(std::in_place_index<1>, std::move(top.bytes)));
      break;
    case Kind::kValues:
      if (!closeValues(top)) return false;
      break;
    case Kind::kChildren:
      break;
  }
  frames.pop_back();
  return true;
}

bool Reader::parse_error(std::size_t position, const std::string&,
                         const nlohmann::detail::exception& ex) {
  if (failed) return false;
  // The parser counts the offending byte as read.
  const std::size_t offset = position == 0 ? 0 : position - 1;
  if (offset == firstNul && Details::isEndOfInputError(ex.what())) {
    fail(topPath(), std::string("malformed JSON: ") + Details::kNulByteReason);
    error.offset = offset;
    return false;
  }
  fail(topPath(), "malformed JSON: " + jsonSyntaxReason(ex.what()));
  error.offset = offset;
  return false;
}

}  // namespace

namespace Details {

const char* const kNulByteReason = "unexpected NUL byte";

bool isEndOfInputError(const std::string& parserMessage) {
  // "...: syntax error while parsing <what> - unexpected end of input; ...":
  // <what> is the parser's own word, and an echo of the input comes later.
  static const char kSyntax[] = "syntax error while parsing ";
  static const char kEnd[] = " - unexpected end of input";
  const std::size_t syntax = parserMessage.find(kSyntax);
  if (syntax == std::string::npos) return false;
  const std::size_t dash = parserMessage.find(" - ", syntax);
  return dash != std::string::npos && parserMessage.compare(dash, sizeof(kEnd) - 1, kEnd) == 0;
}

}  // namespace Details

std::string jsonSyntaxReason(const std::string& parserMessage) {
  // Views, not copies: the message holds the token the parser read, which can
  // be as long as the input.
  std::string_view reason = parserMessage;
  // "[json.exception.parse_error.101] parse error at line L, column C: " is
  // the preamble; the offset says where.
  const std::size_t start = reason.find("] ");
  if (start != std::string_view::npos) reason.remove_prefix(start + 2);
  const std::size_t column = reason.find(", column ");
  const std::size_t colon = column == std::string_view::npos ? column : reason.find(": ", column);
  if (reason.substr(0, 12) == "parse error " && colon != std::string_view::npos) {
    reason.remove_prefix(colon + 2);
  }
  // The echo of that token ("last read: '...'", or the literal of a number
  // too large, "number overflow parsing '...'") is cut and escaped. It ends
  // the message, or comes before "'; expected ...": the token itself may hold
  // "'; ", so the end is looked for from the back, and whatever follows is
  // escaped too.
  static const char kEcho[] = "last read: '";
  static const char kOverflow[] = "number overflow parsing '";
  static const char kExpected[] = "'; expected ";
  std::size_t from = reason.find(kEcho);
  if (from != std::string_view::npos) {
    from += sizeof(kEcho) - 1;
  } else if (reason.substr(0, sizeof(kOverflow) - 1) == kOverflow) {
    from = sizeof(kOverflow) - 1;
  } else {
    return printableText(reason, kNoCut);
  }
  std::size_t end = reason.rfind(kExpected);
  if (end == std::string_view::npos || end < from) {
    end = !reason.empty() && reason.back() == '\'' && reason.size() > from ? reason.size() - 1
                                                                           : reason.size();
  }
  return printableText(reason.substr(0, from), kNoCut) +
         printableText(reason.substr(from, end - from)) + printableText(reason.substr(end), kNoCut);
}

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

bool parseMessageText(std::string_view text, QRBMessageTree& out, QRBMessageTextError* error) {
  const std::size_t firstNul = text.find('\0');
  Reader reader(firstNul);
  bool ok = Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  if (ok && firstNul != std::string_view::npos) ok = reader.failAtNul();
  if (!ok) {
    if (error != nullptr) *error = reader.takeError();
    return false;
  }
  out = QRBMessageTree(std::move(*reader.takeRoot()));
  return true;
}

}  // namespace QRB
