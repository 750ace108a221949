// LineEnvelope: the "time" and "host" of a trace line, read without its
// message, to sort the files of a group by host and time and to merge the
// hosts' lines in time order.
//
//   QRB::Replay::LineEnvelopeReader reader;
//   const QRB::Replay::LineEnvelope& envelope = reader.read(line);
//   if (envelope.kind == QRB::Replay::LineEnvelope::kRecord && envelope.time) ...
//
// kComment for a line the trace skips (blank, or '#' first); kRecord for a
// JSON object, its "time" and "host" read when they are well-formed (the
// grammars of QRBTrace/QRBTraceLine.h); kUnreadable for anything else. A line
// as the recorder writes it ({"type":"...","time":"...","host":"...",
// "message":...) is read off its start, without a parser; any other, by
// simdjson's On-Demand parser, member by member up to the last of the two.
// The rest of the line is not checked, which the replay does.
// A line the replay accepts has exactly the time and host it replays with;
// one it refuses may still have either (or both) here. A member whose name
// or text has an escape (rare: a hand-made trace) is read by the trace
// library's own parser, so it reads as the replay reads it.
//
// A reader belongs to one thread at a time; it keeps a buffer of the longest
// line read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "QRBFunctionalityCore/QRBEID.h"

namespace QRB {
namespace Replay {

struct LineEnvelope {
  enum Kind { kComment, kRecord, kUnreadable };
  Kind kind = kComment;
  std::optional<std::int64_t> time;
  QRBEID host;  // the empty EID: none, or none that reads
};

class LineEnvelopeReader {
 public:
  LineEnvelopeReader();
  ~LineEnvelopeReader();
  LineEnvelopeReader(const LineEnvelopeReader&) = delete;
  LineEnvelopeReader& operator=(const LineEnvelopeReader&) = delete;

  // Valid until the next call.
  const LineEnvelope& read(std::string_view line);
  // Gives the buffers back until the next read.
  void release();

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace Replay
}  // namespace QRB
