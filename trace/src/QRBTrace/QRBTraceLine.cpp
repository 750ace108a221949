#include "QRBTrace/QRBTraceLine.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBJsonSyntax.h"
#include "QRBTrace/QRBMessageText.h"
#include "QRBTrace/QRBPrintable.h"
#include "QRBTrace/QRBTraceTime.h"
#include "QRBTraceLineReaders.h"

namespace QRB {
namespace {

using Json = nlohmann::json;

const char* const kTypeMember = "type";
const char* const kMessageMember = "message";
const char* const kTimeMember = "time";
const char* const kHostMember = "host";
const char* const kShape = "a trace line is a JSON object with \"type\" and \"message\"";
const char* const kMembers =
    "a trace line has \"type\", \"message\" and, optionally, \"time\" and \"host\"";

// Checks the envelope from the parser's events: a top-level object whose
// members are one text "type" and one object "message", and perhaps one text
// "time" and one text "host", which it reads as it meets them. It keeps no tree, only
// the nesting depth, so hostile nesting costs nothing. On success it knows
// which member holds the message, so the caller can cut the message's own text
// out of the line.
class EnvelopeChecker : public nlohmann::json_sax<Json> {
 public:
  explicit EnvelopeChecker(std::size_t firstNul_) : firstNul(firstNul_) {}

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& value) override {
    if (depth == 1 && pending == kType) {
      type = value;
      pending = kNone;
      return true;
    }
    if (depth == 1 && (pending == kTime || pending == kHost)) {
      const bool isTime = pending == kTime;
      pending = kNone;
      return isTime ? readTime(value) : readHost(value);
    }
    return scalar();
  }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth != 1) return true;
    if (!seen.insert(name).second) return fail("repeated member " + printableQuoted(name));
    if (name == kTypeMember) {
      pending = kType;
    } else if (name == kMessageMember) {
      pending = kMessage;
      messageMember = memberCount;
    } else if (name == kTimeMember) {
      pending = kTime;
    } else if (name == kHostMember) {
      pending = kHost;
    } else {
      return fail("unknown member " + printableQuoted(name) + " (" + kMembers + ")");
    }
    ++memberCount;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // The parser counts from 1; the byte offset is 0-based.
    const std::size_t offset = position > 0 ? position - 1 : 0;
    if (offset == firstNul && Details::isEndOfInputError(ex.what())) return failAtNul();
    return fail("not valid JSON at byte " + std::to_string(offset) + ": " +
                jsonSyntaxReason(ex.what()));
  }
  // The parser takes a NUL byte outside a string for the end of the input.
  bool failAtNul() {
    return fail("not valid JSON at byte " + std::to_string(firstNul) + ": " +
                Details::kNulByteReason);
  }

  // After a successful parse: the reason the envelope is incomplete, or "".
  std::string missing() const {
    if (seen.count(kTypeMember) == 0) return std::string("missing \"type\" (") + kShape + ")";
    if (seen.count(kMessageMember) == 0) {
      return std::string("missing \"message\" (") + kShape + ")";
    }
    return std::string();
  }

  std::string type;
  std::optional<std::int64_t> time;
  QRBEID host;
  std::size_t messageMember = 0;
  std::string error;

 private:
  enum Pending { kNone, kType, kMessage, kTime, kHost };

  bool readTime(const std::string& text) {
    std::int64_t nanoseconds = 0;
    std::string why;
    if (!parseTraceTime(text, nanoseconds, &why)) {
      return fail("\"time\" " + printableQuoted(text) + ": " + why);
    }
    time = nanoseconds;
    return true;
  }
  // Only the canonical text: the one formatTraceLine writes, and one text per
  // host, so that traces can be searched and compared as text.
  bool readHost(const std::string& text) {
    QRBEID eid;
    if (!QRBEID::fromString(text, eid) || eid.toString() != text) {
      return fail("\"host\" " + printableQuoted(text) +
                  ": expected an EID in its canonical text, 8-4-4-4-12 lower-case hex digits");
    }
    if (!eid.isValid())
      return fail("\"host\" " + printableQuoted(text) + ": the empty EID names no host");
    host = eid;
    return true;
  }

  bool scalar() {
    if (depth == 0) return fail(kShape);
    if (depth == 1) return wrongValue();
    return true;
  }
  bool open(bool object) {
    if (depth == 0 && !object) return fail(kShape);
    if (depth == 1) {
      if (pending != kMessage || !object) return wrongValue();
      pending = kNone;
    }
    ++depth;
    return true;
  }
  bool close() {
    --depth;
    return true;
  }
  bool wrongValue() {
    switch (pending) {
      case kType:
        return fail("\"type\" must be a text");
      case kTime:
        return fail("\"time\" must be a text");
      case kHost:
        return fail("\"host\" must be a text");
      default:
        return fail("\"message\" must be an element object");
    }
  }
  bool fail(const std::string& reason) {
    if (error.empty()) error = reason;
    return false;
  }

  std::size_t firstNul;
  std::size_t depth = 0;
  Pending pending = kNone;
  std::size_t memberCount = 0;
  std::set<std::string> seen;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::size_t skipBlanks(const std::string& text, std::size_t pos) {
  while (pos < text.size() && isBlank(text[pos])) ++pos;
  return pos;
}

// `pos` is on the opening quote of a string; returns the position after its
// closing quote. The text is known to be valid JSON.
std::size_t skipString(const std::string& text, std::size_t pos) {
  for (++pos; pos < text.size(); ++pos) {
    if (text[pos] == '\\') {
      ++pos;
    } else if (text[pos] == '"') {
      return pos + 1;
    }
  }
  return pos;
}

// `pos` is on the first character of a value; returns the position after it.
std::size_t skipValue(const std::string& text, std::size_t pos) {
  if (pos >= text.size()) return pos;
  if (text[pos] == '"') return skipString(text, pos);
  if (text[pos] != '{' && text[pos] != '[') {
    while (pos < text.size() && !isBlank(text[pos]) && text[pos] != ',' && text[pos] != '}' &&
           text[pos] != ']') {
      ++pos;
    }
    return pos;
  }
  std::size_t depth = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') {
      pos = skipString(text, pos);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      --depth;
      if (depth == 0) return pos + 1;
    }
    ++pos;
  }
  return pos;
}

// The text of the value of member `index` of the top-level object of a line
// that is known to be valid JSON and to start with no byte-order mark.
std::string_view memberText(const std::string& line, std::size_t index) {
  std::size_t pos = skipBlanks(line, 0) + 1;  // past '{'
  for (std::size_t member = 0;; ++member) {
    pos = skipBlanks(line, pos);
    pos = skipString(line, pos);      // the key
    pos = skipBlanks(line, pos) + 1;  // past ':'
    const std::size_t start = skipBlanks(line, pos);
    pos = skipValue(line, start);
    if (member == index || pos >= line.size()) {
      return std::string_view(line).substr(start, pos - start);
    }
    pos = skipBlanks(line, pos) + 1;  // past ','
  }
}

bool startsWithByteOrderMark(std::string_view line) {
  return line.compare(0, sizeof(kByteOrderMark) - 1, kByteOrderMark) == 0;
}

}  // namespace

namespace Details {

const char* const kByteOrderMarkReason =
    "not valid JSON at byte 0: a byte-order mark (U+FEFF), which only the first line of a "
    "trace may start with";

bool isTraceComment(std::string_view line) {
  std::size_t first = 0;
  while (first < line.size() && isBlank(line[first])) ++first;
  return first == line.size() || line[first] == '#';
}

QRBTraceLine readTraceLineInDetail(const std::string& line) {
  QRBTraceLine result;
  if (isTraceComment(line)) return result;
  // The JSON parser would skip a byte-order mark at the start of what it is
  // given; inside a trace it is text, which is not JSON.
  if (startsWithByteOrderMark(line)) {
    result.kind = QRBTraceLine::kRefused;
    result.reason = kByteOrderMarkReason;
    return result;
  }

  EnvelopeChecker checker(line.find('\0'));
  bool parsed = Json::sax_parse(line, &checker);
  // A whole object before a NUL byte: the parser took the NUL for the end.
  if (parsed && line.find('\0') != std::string::npos) parsed = checker.failAtNul();
  if (!parsed || !checker.missing().empty()) {
    result.kind = QRBTraceLine::kRefused;
    result.reason = !checker.error.empty() ? checker.error : checker.missing();
    if (result.reason.empty()) result.reason = "not valid JSON";
    return result;
  }

  QRBMessageTextError error;
  if (!parseMessageText(memberText(line, checker.messageMember), result.message, &error)) {
    result.kind = QRBTraceLine::kRefused;
    // The envelope was valid JSON, so the message's own error has a place.
    result.reason = error.offset ? "in \"message\": " + error.toString()
                                 : "at /message" + error.where + ": " + error.reason;
    return result;
  }
  result.kind = QRBTraceLine::kRecord;
  result.type = checker.type;
  result.time = checker.time;
  result.host = checker.host;
  return result;
}

}  // namespace Details

QRBTraceLineParser::QRBTraceLineParser()
    : fast(std::make_unique<Details::QRBFastTraceLineReader>()) {}

QRBTraceLineParser::~QRBTraceLineParser() = default;

void QRBTraceLineParser::parse(const std::string& line, QRBTraceLine& out) {
  if (fast->read(line, out)) return;
  if (Details::isTraceComment(line)) return;
  if (startsWithByteOrderMark(line)) {
    out.kind = QRBTraceLine::kRefused;
    out.reason = Details::kByteOrderMarkReason;
    return;
  }
  // Refused: the detailed reader says why. (It reads what the fast one
  // accepts alike, so its record would be the same too.)
  QRBTraceLine detailed = Details::readTraceLineInDetail(line);
  if (detailed.kind == QRBTraceLine::kRefused) {
    out.kind = QRBTraceLine::kRefused;
    out.reason = std::move(detailed.reason);
  } else {
    out = std::move(detailed);
  }
}

QRBTraceLine parseTraceLine(const std::string& line) {
  QRBTraceLine result;
  QRBTraceLineParser().parse(line, result);
  return result;
}

std::string formatTraceLine(const std::string& type, const QRBMessageElement& message,
                            std::optional<std::int64_t> time, const QRBEID& host) {
  std::string line = "{\"type\":" + Json(type).dump();
  if (time) line += ",\"time\":\"" + formatTraceTime(*time) + "\"";
  if (host.isValid()) line += ",\"host\":\"" + host.toString() + "\"";
  return line + ",\"message\":" + toMessageText(message) + "}";
}

}  // namespace QRB
