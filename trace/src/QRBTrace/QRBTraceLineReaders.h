// The two readers of a trace line behind QRBTraceLineParser (QRBTrace/QRBTraceLine.h):
//
//   QRB::Details::QRBFastTraceLineReader fast;
//   QRB::QRBTraceLine out;
//   if (!fast.read(line, out)) out = QRB::Details::readTraceLineInDetail(line);
//
// The fast reader reads the envelope and the message in one pass of a
// simdjson On-Demand parser, into the memory of the record it read last. It
// accepts exactly the record lines the detailed reader accepts, with the same
// record, but says nothing about a line it refuses. The detailed reader
// (nlohmann-json's SAX parser over the envelope, then the message text form's
// reader over the message) gives every refusal its reason, byte offset and
// element path; refusals are rare, so they are read twice.
// fuzz/TraceLineDifferentialFuzzer.cpp holds the two to agreeing.
//
// Exported for that fuzz target and the tests only; not installed.
// A reader belongs to one thread at a time; the function is free of shared state.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "QRBTrace/QRBTraceExport.h"
#include "QRBTrace/QRBTraceLine.h"

namespace QRB {
namespace Details {

// Blank, or with '#' as its first character after blanks.
bool isTraceComment(std::string_view line);
// The reason of a line that starts with a byte-order mark.
extern const char* const kByteOrderMarkReason;

class QRBTRACE_EXPORT QRBFastTraceLineReader {
 public:
  QRBFastTraceLineReader();
  ~QRBFastTraceLineReader();
  QRBFastTraceLineReader(const QRBFastTraceLineReader&) = delete;
  QRBFastTraceLineReader& operator=(const QRBFastTraceLineReader&) = delete;

  // Empties `out` as a comment line: kComment, no type, reason, time or host,
  // and an empty message; the reader keeps the memory of what it held: the
  // whole message when the last line it read was a short one (up to 4 KiB),
  // to read the next line into, else as many emptied elements as it keeps.
  void recycle(QRBTraceLine& out) noexcept;
  // True with `out` the record when `line` is a record line; false, with
  // `out` as recycle() leaves it, for anything else (comments included).
  // Throws std::bad_alloc when memory runs out, `out` then valid but
  // unspecified.
  bool read(std::string_view line, QRBTraceLine& out);

 private:
  struct State;
  std::unique_ptr<State> state;
};

// What parseTraceLine returns, with every refusal's reason.
QRBTRACE_EXPORT QRBTraceLine readTraceLineInDetail(const std::string& line);

}  // namespace Details
}  // namespace QRB
