#include "qrbreplay/group/LineEnvelope.h"

// As the trace library's fast reader does: a debug build runs what a release
// build runs.
#define SIMDJSON_DEVELOPMENT_CHECKS 0
#include <simdjson.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "QRBTrace/QRBTraceLine.h"
#include "QRBTrace/QRBTraceTime.h"

namespace QRB {
namespace Replay {
namespace {

namespace json = simdjson::ondemand;
using simdjson::SUCCESS;

// Past a line this long, the buffers go with it: memory follows the lines
// being read, not the longest one ever read.
constexpr std::size_t kKeptLineBytes = std::size_t(1) << 20;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isComment(std::string_view line) {
  std::size_t first = 0;
  while (first < line.size() && isBlank(line[first])) ++first;
  return first == line.size() || line[first] == '#';
}

// The text between a string token's quotes; false when it is not a string.
bool rawText(json::value& value, std::string_view& text) {
  const std::string_view token = value.raw_json_token();
  if (token.empty() || token.front() != '"') return false;
  const std::size_t close = token.find_last_of('"');
  if (close == 0) return false;
  text = token.substr(1, close - 1);
  return true;
}

// The canonical text of a host: lower-case, never the empty EID.
bool readHost(std::string_view text, QRBEID& host) {
  if (text.size() != QRBEID::kTextLength) return false;
  for (const char c : text) {
    if (c >= 'A' && c <= 'F') return false;
  }
  QRBEID eid;
  if (!QRBEID::fromString(std::string(text), eid) || !eid.isValid()) return false;
  host = eid;
  return true;
}

// The text of the string that starts at `at` (its opening quote), when it
// has no escape; `at` then past its closing quote.
bool plainText(std::string_view line, std::size_t& at, std::string_view& text) {
  if (at >= line.size() || line[at] != '"') return false;
  const std::size_t close = line.find('"', at + 1);
  if (close == std::string_view::npos) return false;
  text = line.substr(at + 1, close - at - 1);
  if (text.find('\\') != std::string_view::npos) return false;
  at = close + 1;
  return true;
}

bool expect(std::string_view line, std::size_t& at, std::string_view token) {
  if (line.compare(at, token.size(), token) != 0) return false;
  at += token.size();
  return true;
}

// A line as the recorder writes it, {"type":"...","time":"...","host":"...",
// "message":...: its time and host are read off its start. (Both must come
// before the message: a member after it would be missed.)
bool readRecorderLine(std::string_view line, LineEnvelope& result) {
  std::size_t at = 0;
  std::string_view type;
  std::string_view time;
  std::string_view host;
  std::int64_t nanoseconds = 0;
  QRBEID eid;
  if (!expect(line, at, "{\"type\":") || !plainText(line, at, type) ||
      !expect(line, at, ",\"time\":") || !plainText(line, at, time) ||
      !expect(line, at, ",\"host\":") || !plainText(line, at, host) ||
      !expect(line, at, ",\"message\":") || !parseTraceTime(time, nanoseconds) ||
      !readHost(host, eid)) {
    return false;
  }
  result.kind = LineEnvelope::kRecord;
  result.time = nanoseconds;
  result.host = eid;
  return true;
}

}  // namespace

struct LineEnvelopeReader::State {
  json::parser parser;
  std::unique_ptr<char[]> padded;
  std::size_t paddedSize = 0;
  LineEnvelope result;

  // False when a name or a text has an escape: the line is then read whole.
  bool readMembers(json::object object);
};

bool LineEnvelopeReader::State::readMembers(json::object object) {
  bool timeSeen = false;
  bool hostSeen = false;
  for (auto member : object) {
    json::field field;
    if (std::move(member).get(field) != SUCCESS) return true;
    const char* const start = field.key().raw();
    const char* end = start;
    for (; *end != '"'; ++end) {
      if (*end == '\\') return false;
    }
    const std::string_view key(start, static_cast<std::size_t>(end - start));
    const bool isTime = key == "time";
    if (!isTime && key != "host") continue;
    // A repeated member is refused by the replay; the first one is kept here.
    if ((isTime && timeSeen) || (!isTime && hostSeen)) return true;
    std::string_view text;
    if (!rawText(field.value(), text)) return true;
    if (text.find('\\') != std::string_view::npos) return false;
    if (isTime) {
      timeSeen = true;
      std::int64_t nanoseconds = 0;
      if (parseTraceTime(text, nanoseconds)) result.time = nanoseconds;
    } else {
      hostSeen = true;
      readHost(text, result.host);
    }
    if (timeSeen && hostSeen) return true;
  }
  return true;
}

LineEnvelopeReader::LineEnvelopeReader() : state(std::make_unique<State>()) {}

LineEnvelopeReader::~LineEnvelopeReader() = default;

const LineEnvelope& LineEnvelopeReader::read(std::string_view line) {
  State& s = *state;
  s.result = LineEnvelope();
  if (isComment(line)) return s.result;
  s.result.kind = LineEnvelope::kUnreadable;
  // A byte-order mark inside a trace is text, and the line is not JSON.
  if (line.size() >= 3 && std::memcmp(line.data(), kByteOrderMark, 3) == 0) return s.result;
  if (readRecorderLine(line, s.result)) return s.result;
  const std::size_t size = line.size() + simdjson::SIMDJSON_PADDING;
  if (s.paddedSize < size) {
    s.padded.reset(new char[size]);
    s.paddedSize = size;
  }
  std::memcpy(s.padded.get(), line.data(), line.size());
  std::memset(s.padded.get() + line.size(), 0, simdjson::SIMDJSON_PADDING);
  json::document document;
  json::object object;
  if (s.parser.iterate(s.padded.get(), line.size(), s.paddedSize).get(document) == SUCCESS &&
      document.get_object().get(object) == SUCCESS) {
    s.result.kind = LineEnvelope::kRecord;
    if (!s.readMembers(object)) {
      const QRBTraceLine whole = parseTraceLine(std::string(line));
      s.result = LineEnvelope();
      s.result.kind =
          whole.kind == QRBTraceLine::kRecord ? LineEnvelope::kRecord : LineEnvelope::kUnreadable;
      s.result.time = whole.time;
      s.result.host = whole.host;
    }
  }
  if (line.size() > kKeptLineBytes) release();
  return s.result;
}

void LineEnvelopeReader::release() {
  State& s = *state;
  s.parser = json::parser();
  s.padded.reset();
  s.paddedSize = 0;
}

}  // namespace Replay
}  // namespace QRB
