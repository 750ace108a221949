// The one-pass reader of trace lines (QRBTraceLineReaders.h), on simdjson's
// On-Demand parser: the envelope and the message are read as the parser
// walks the line once, and the message is built into the elements and lists
// of the record read before.
//
// It must accept exactly what the detailed reader accepts. Where the two
// parsers see JSON alike (simdjson validates UTF-8, control characters,
// numbers and the structure as nlohmann-json does), that is simdjson's doing;
// escapes are resolved below by nlohmann-json's rules; where the grammar of a
// line decides, each rule below mirrors one of the detailed reader's, and
// anything it does not recognise is refused, for the detailed reader to say
// why.
//
// Escapes are resolved here, not by the parser: simdjson 3.0 does not check
// that the buffer it unescapes into could be allocated, so the reader never
// asks it to (and turns off its development checks, whose buffer is
// unchecked alike, so that a debug build runs the code a release build runs).
#define SIMDJSON_DEVELOPMENT_CHECKS 0
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBMessage/QRBMessageElement.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBTrace/QRBMessageText.h"
#include "QRBTrace/QRBTraceLine.h"
#include "QRBTrace/QRBTraceTime.h"
#include "QRBTraceLineReaders.h"

namespace QRB {
namespace Details {
namespace {

namespace json = simdjson::ondemand;
using simdjson::SUCCESS;

constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint32_t>::max();
// Past a line this long, the parser's buffers and the spare elements go with
// it instead of being kept for the next line: memory follows the lines being
// read, not the longest one ever read.
constexpr std::size_t kKeptLineBytes = std::size_t(1) << 20;
constexpr std::size_t kKeptSpares = 1024;
// The message of a line up to this long is kept whole from one line to the
// next, to build the next one in: what it holds is a short line's.
constexpr std::size_t kKeptMessageLineBytes = 4096;

// What a reader keeps from line to line, and the reading of one line. All of
// it is local to this file: the compiler then sees every call of the
// functions that take the parser's objects, and passes those in registers
// instead of through memory, where a value stored in parts and loaded whole
// stalls the processor at every member of a line.
struct LineState {
  json::parser parser;
  // The line and the padding the parser reads past its end.
  std::unique_ptr<char[]> padded;
  std::size_t paddedSize = 0;
  // The root the next message is built in: empty between lines, and from
  // the start of a line the message read before, rebuilt in place.
  QRBMessageElement root;
  // Whether the message read last is kept whole, to build the next one in.
  bool keep = false;
  // Emptied elements of the records read before, for the next ones.
  std::vector<std::unique_ptr<QRBMessageElement>> spares;
  // The entries of the "values" array being read; at most one is open.
  std::vector<QRBMessageValueEntry> values;
  std::string hostText;
  // An unescaped name or text, until the next one.
  std::string scratch;

  bool readEnvelope(json::object line, QRBTraceLine& out, QRBMessageElement& root);
  bool readElement(json::object object, QRBMessageElement& element, std::size_t depth);
  bool readValues(json::value array, QRBMessageElement& element);
  void dropValues(QRBMessageElement& element) noexcept;
  bool readChildren(json::value array, QRBMessageElement& element, std::size_t depth);
  QRBMessageElement* nextChild(QRBMessageElement& parent, std::size_t index, std::uint32_t id);
};

// Exchanges the message of `tree` with `root`, and puts the cursor on the
// root with no namespace selected, as a tree read anew has it.
void exchangeRoot(QRBMessageTree& tree, QRBMessageElement& root) noexcept {
  tree.rewind();
  tree.setNamespace(0);
  tree.swapCurrent(root);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `at`, as a UTF-16 unit.
bool readUnit(std::string_view text, std::size_t at, std::uint32_t& unit) {
  if (text.size() < 4 || at > text.size() - 4) return false;
  unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = hexDigit(text[i]);
    if (digit < 0) return false;
    unit = (unit << 4) | static_cast<std::uint32_t>(digit);
  }
  return true;
}

void appendUtf8(std::string& out, std::uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// The text of a JSON string between its quotes, its escapes resolved as the
// JSON parsers resolve them: false for an escape they refuse (an unknown
// one, \u without four hex digits, a surrogate that is not one of a pair).
// The other bytes are checked already (UTF-8, no control characters).
bool unescape(std::string_view raw, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    if (++i == raw.size()) return false;
    switch (raw[i]) {
      case '"':
      case '\\':
      case '/':
        out += raw[i];
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::uint32_t unit = 0;
        if (!readUnit(raw, i + 1, unit)) return false;
        i += 4;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          std::uint32_t low = 0;
          if (i + 2 >= raw.size() || raw[i + 1] != '\\' || raw[i + 2] != 'u' ||
              !readUnit(raw, i + 3, low) || low < 0xDC00 || low > 0xDFFF) {
            return false;
          }
          i += 6;
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, unit);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// A member's name: where it stands in the line when it has no escapes (most
// have none), else unescaped into `scratch`.
bool readName(json::field& field, std::string& scratch, std::string_view& name) {
  const char* const start = field.key().raw();
  const char* end = start;
  bool escaped = false;
  // The name ends at the first quote that no backslash escapes; the parser
  // has checked that there is one.
  for (; *end != '"'; ++end) {
    if (*end == '\\') {
      escaped = true;
      ++end;
    }
  }
  name = std::string_view(start, static_cast<std::size_t>(end - start));
  if (!escaped) return true;
  if (!unescape(name, scratch)) return false;
  name = scratch;
  return true;
}

// Whether the name at `raw` (just after its opening quote) is `name` as
// written: its bytes, then the closing quote. No quote that an escape could
// hide can end a name that matches, and the padding after the line keeps
// every byte compared inside the buffer.
template <std::size_t N>
bool nameIs(const char* raw, const char (&name)[N]) {
  return std::memcmp(raw, name, N - 1) == 0 && raw[N - 1] == '"';
}

// The bit of a member's name among `names` (1 << i for the i-th), 0 for a
// name not among them; false when the name's escapes are refused. A known
// name without escapes, nearly every name, is compared where it stands.
template <std::size_t... N>
bool readNameBit(json::field& field, std::string& scratch, unsigned& bit,
                 const char (&... names)[N]) {
  const char* const raw = field.key().raw();
  unsigned i = 0;
  bit = 0;
  ((bit == 0 && nameIs(raw, names) ? bit = 1u << i : 0, ++i), ...);
  if (bit != 0) return true;
  std::string_view name;
  if (!readName(field, scratch, name)) return false;
  i = 0;
  ((bit == 0 && name == names ? bit = 1u << i : 0, ++i), ...);
  return true;
}

// A text: where it stands in the line when it has no escapes (the usual
// case), else unescaped into `scratch`.
bool readText(json::value value, std::string& scratch, std::string_view& text) {
  const std::string_view token = value.raw_json_token();
  json::raw_json_string raw;
  if (token.empty() || token.front() != '"' || value.get_raw_json_string().get(raw) != SUCCESS) {
    return false;
  }
  // The token runs from the opening quote to the next token, so its last
  // quote closes the text.
  const std::size_t close = token.find_last_of('"');
  if (close == 0) return false;
  text = token.substr(1, close - 1);
  if (text.find('\\') == std::string_view::npos) return true;
  if (!unescape(text, scratch)) return false;
  text = scratch;
  return true;
}

// A non-negative integer from `low` to 4294967295. nlohmann-json reads "-0"
// as the integer 0 too.
bool readId(json::value value, std::uint64_t low, std::uint32_t& out) {
  std::uint64_t number = 0;
  if (value.get_uint64().get(number) != SUCCESS) {
    std::int64_t negative = 0;
    if (value.get_int64().get(negative) != SUCCESS || negative != 0) return false;
  }
  if (number < low || number > kMaxId) return false;
  out = static_cast<std::uint32_t>(number);
  return true;
}

// An array of [id, x] pairs, ids from 1 to 4294967295, each x read by
// `second(id, x)`.
template <class Second>
bool readPairs(json::value value, Second second) {
  json::array items;
  if (value.get_array().get(items) != SUCCESS) return false;
  for (auto item : items) {
    json::array pair;
    if (item.get_array().get(pair) != SUCCESS) return false;
    std::size_t count = 0;
    std::uint32_t id = 0;
    for (auto part : pair) {
      json::value partValue;
      if (std::move(part).get(partValue) != SUCCESS) return false;
      const bool read = count == 0 ? readId(partValue, 1, id) : count == 1 && second(id, partValue);
      if (!read) return false;
      ++count;
    }
    if (count != 2) return false;
  }
  return true;
}

// {"hex": "..."}: exactly that one member, two hex digits per byte.
bool readHex(json::value value, std::string& scratch, std::string& bytes) {
  json::object object;
  if (value.get_object().get(object) != SUCCESS) return false;
  bool seen = false;
  for (auto member : object) {
    json::field field;
    std::string_view key;
    std::string_view hex;
    if (std::move(member).get(field) != SUCCESS || !readName(field, scratch, key) || key != "hex" ||
        seen || !readText(field.value(), scratch, hex) || hex.size() % 2 != 0) {
      return false;
    }
    seen = true;
    bytes.resize(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      const int high = hexDigit(hex[i]);
      const int low = hexDigit(hex[i + 1]);
      if (high < 0 || low < 0) return false;
      bytes[i / 2] = static_cast<char>((high << 4) | low);
    }
  }
  return seen;
}

// The entry at `at` of a list being rebuilt: the one the list had there,
// else a new one.
QRBMessageValueEntry& entryAt(std::vector<QRBMessageValueEntry>& values, std::size_t at,
                              std::uint32_t id) {
  if (at == values.size()) values.emplace_back();
  values[at].id = id;
  return values[at];
}

// A text put where a text may have stood before, into its memory (a short
// line's: see kKeptMessageLineBytes).
void putText(QRBMessageValue& value, std::string_view text) {
  if (std::string* const held = std::get_if<std::string>(&value)) {
    held->assign(text);
  } else {
    value.emplace<std::string>(text);
  }
}

// An integer of 32 bits, a text, or {"hex": ...}, as the entry at `at` of
// `values` (overwritten, or appended when `at` is its size).
bool readValue(json::value value, std::uint32_t id, std::vector<QRBMessageValueEntry>& values,
               std::size_t at, std::string& scratch) {
  json::json_type type;
  if (value.type().get(type) != SUCCESS) return false;
  switch (type) {
    case json::json_type::number: {
      std::int64_t number = 0;
      if (value.get_int64().get(number) != SUCCESS ||
          number < std::numeric_limits<std::int32_t>::min() ||
          number > std::numeric_limits<std::int32_t>::max()) {
        return false;
      }
      entryAt(values, at, id).value.emplace<std::int32_t>(static_cast<std::int32_t>(number));
      return true;
    }
    case json::json_type::string: {
      std::string_view text;
      if (!readText(value, scratch, text)) return false;
      putText(entryAt(values, at, id).value, text);
      return true;
    }
    case json::json_type::object: {
      std::string bytes;
      if (!readHex(value, scratch, bytes)) return false;
      putText(entryAt(values, at, id).value, bytes);
      return true;
    }
    default:
      return false;
  }
}

// The canonical text of an EID other than the empty one: what
// QRBEID::toString writes, lower-case.
bool readHost(std::string_view text, std::string& buffer, QRBEID& host) {
  buffer.assign(text);
  QRBEID eid;
  if (!QRBEID::fromString(buffer, eid) || !eid.isValid()) return false;
  for (const char c : buffer) {
    if (c >= 'A' && c <= 'F') return false;
  }
  host = eid;
  return true;
}

// The child at `index` of an element being rebuilt: the one the message read
// before had there, else a spare, else a new one.
QRBMessageElement* LineState::nextChild(QRBMessageElement& parent, std::size_t index,
                                        std::uint32_t id) {
  if (index < parent.childCount()) return parent.reuseChild(index, id);
  if (spares.empty()) return parent.addChild(id);
  QRBMessageElement* child = parent.addChild(id, spares.back());
  spares.pop_back();
  return child;
}

bool LineState::readValues(json::value value, QRBMessageElement& element) {
  // The element's list is taken out (an empty list, which repeats no id, is
  // put in its place), its entries overwritten in place, and put back.
  values.clear();
  element.setValues(std::move(values));
  std::size_t count = 0;
  if (!readPairs(value, [&](std::uint32_t id, json::value second) {
        return readValue(second, id, values, count++, scratch);
      })) {
    return false;
  }
  values.erase(values.begin() + static_cast<std::ptrdiff_t>(count), values.end());
  // Refused when an id repeats (the list then stays here, for the next one).
  return element.setValues(std::move(values)) == 0;
}

// Empties the values of an element being rebuilt, whose line has none.
void LineState::dropValues(QRBMessageElement& element) noexcept {
  if (element.values().empty()) return;
  values.clear();
  element.setValues(std::move(values));
  values.clear();
}

bool LineState::readChildren(json::value value, QRBMessageElement& element, std::size_t depth) {
  std::size_t count = 0;
  const bool ok = readPairs(value, [&](std::uint32_t id, json::value second) {
    json::object object;
    if (depth + 1 > kMaxMessageTextDepth || second.get_object().get(object) != SUCCESS) {
      return false;
    }
    // Recursion, but never deeper than kMaxMessageTextDepth levels.
    return readElement(object, *nextChild(element, count++, id), depth + 1);
  });
  if (ok) element.keepChildren(count, &spares, kKeptSpares);
  return ok;
}

bool LineState::readElement(json::object object, QRBMessageElement& element, std::size_t depth) {
  enum : unsigned { kNs = 1, kType = 2, kValues = 4, kChildren = 8 };
  unsigned seen = 0;
  std::uint32_t ns = 0;
  std::uint32_t type = 0;
  for (auto member : object) {
    json::field field;
    unsigned bit = 0;
    if (std::move(member).get(field) != SUCCESS ||
        !readNameBit(field, scratch, bit, "ns", "type", "values", "children") || bit == 0 ||
        (seen & bit)) {
      return false;
    }
    json::value& value = field.value();
    bool ok = false;
    if (bit == kNs) {
      ok = readId(value, 0, ns);
    } else if (bit == kType) {
      ok = readId(value, 0, type);
    } else if (bit == kValues) {
      ok = readValues(value, element);
    } else {
      ok = readChildren(value, element, depth);
    }
    if (!ok) return false;
    seen |= bit;
  }
  if (((seen & kNs) != 0) != ((seen & kType) != 0)) return false;
  // What the line leaves out, the element read before must not keep.
  if (seen & kType) {
    element.setType(ns, type);
  } else {
    element.clearType();
  }
  if (!(seen & kValues)) dropValues(element);
  if (!(seen & kChildren)) element.keepChildren(0, &spares, kKeptSpares);
  return true;
}

bool LineState::readEnvelope(json::object line, QRBTraceLine& out, QRBMessageElement& root) {
  enum : unsigned { kType = 1, kMessage = 2, kTime = 4, kHost = 8 };
  unsigned seen = 0;
  for (auto member : line) {
    json::field field;
    unsigned bit = 0;
    if (std::move(member).get(field) != SUCCESS ||
        !readNameBit(field, scratch, bit, "type", "message", "time", "host") || bit == 0 ||
        (seen & bit)) {
      return false;
    }
    json::value& value = field.value();
    seen |= bit;
    if (bit == kMessage) {
      json::object message;
      if (value.get_object().get(message) != SUCCESS || !readElement(message, root, 0)) {
        return false;
      }
      continue;
    }
    std::string_view text;
    if (!readText(value, scratch, text)) return false;
    if (bit == kType) {
      out.type.assign(text);
    } else if (bit == kTime) {
      std::int64_t nanoseconds = 0;
      if (!parseTraceTime(text, nanoseconds)) return false;
      out.time = nanoseconds;
    } else if (!readHost(text, hostText, out.host)) {
      return false;
    }
  }
  return (seen & (kType | kMessage)) == (kType | kMessage);
}

}  // namespace

struct QRBFastTraceLineReader::State : LineState {};

QRBFastTraceLineReader::QRBFastTraceLineReader() : state(std::make_unique<State>()) {}

QRBFastTraceLineReader::~QRBFastTraceLineReader() = default;

void QRBFastTraceLineReader::recycle(QRBTraceLine& out) noexcept {
  out.kind = QRBTraceLine::kComment;
  out.type.clear();
  out.time.reset();
  out.host = QRBEID();
  out.reason.clear();
  // The tree takes the reader's root, and the reader keeps the message the
  // tree held, to build the next one in its elements and lists. Unless the
  // tree is empty already: the reader keeps what it has (a message taken
  // back before, or nothing). A large message is not kept whole: its
  // elements become spares, as many as are kept.
  State& s = *state;
  const QRBMessageElement& held = out.message.root();
  if (held.childCount() == 0 && held.values().empty() && !held.hasType()) {
    out.message.rewind();
    out.message.setNamespace(0);
    return;
  }
  s.root.clear(&s.spares, kKeptSpares);
  exchangeRoot(out.message, s.root);
  if (!s.keep) s.root.clear(&s.spares, kKeptSpares);
}

bool QRBFastTraceLineReader::read(std::string_view line, QRBTraceLine& out) {
  recycle(out);
  if (isTraceComment(line)) return false;
  State& s = *state;
  const std::size_t size = line.size() + simdjson::SIMDJSON_PADDING;
  if (s.paddedSize < size) {
    s.padded.reset(new char[size]);
    s.paddedSize = size;
  }
  std::memcpy(s.padded.get(), line.data(), line.size());
  std::memset(s.padded.get() + line.size(), 0, simdjson::SIMDJSON_PADDING);

  QRBMessageElement& root = s.root;
  json::document document;
  json::object object;
  // The whole line is the one object: after it the parser is at the end.
  const bool ok =
      s.parser.iterate(s.padded.get(), line.size(), s.paddedSize).get(document) == SUCCESS &&
      document.get_object().get(object) == SUCCESS && s.readEnvelope(object, out, root) &&
      document.current_location().error() == simdjson::OUT_OF_BOUNDS;
  if (ok) {
    out.kind = QRBTraceLine::kRecord;
    exchangeRoot(out.message, root);
  } else {
    out.type.clear();
    out.time.reset();
    out.host = QRBEID();
    root.clear(&s.spares, kKeptSpares);
  }
  s.keep = ok && line.size() <= kKeptMessageLineBytes;
  if (line.size() > kKeptLineBytes) {
    s.parser = json::parser();
    s.padded.reset();
    s.paddedSize = 0;
  }
  return ok;
}

}  // namespace Details
}  // namespace QRB
