/// @file
/// QRBTraceReader: the lines of a trace, one at a time, each with its number,
/// never holding more than a limit of one line.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "QRBTrace/QRBTraceExport.h"

namespace QRB {

/// The longest line a trace reader takes by default: 64 MiB.
constexpr std::size_t kDefaultMaxTraceLineBytes = std::size_t(64) << 20;

/// QRBTraceReader: the lines of a trace, one at a time, each with its number,
/// never holding more than a limit of one line.
///
/// @code
///   QRB::QRBTraceReader reader(file, 64 << 20);
///   std::string line;
///   for (;;) {
///     const auto status = reader.next(line);
///     if (status == QRB::QRBTraceReader::kEnd) break;
///     if (status == QRB::QRBTraceReader::kTooLong) refuse(reader.lineNumber());
///     else replay(QRB::parseTraceLine(line), reader.lineNumber());
///   }
/// @endcode
///
/// Lines end at '\\n'; a last line without one counts, an empty end does not.
/// A '\\r' before the '\\n' stays in the line (trace lines treat it as a
/// blank). A UTF-8 byte-order mark at the very start of the input, as editors
/// write it, is dropped; anywhere else it stays (a line starting with one is
/// then not JSON, QRBTrace/QRBTraceLine.h).
///
/// A line longer than `maxLineBytes` is kTooLong: it is read to its end and
/// thrown away as it is read, so memory stays within the limit whatever the
/// input, and `line` is empty. kError when the stream fails to read (the
/// stream's badbit); nothing can be read after it.
///
/// Not supported: other line ends (a lone '\\r' does not end a line), and
/// seeking; the stream is read once, front to back.
///
/// A reader belongs to one thread, like the stream it reads.
class QRBTRACE_EXPORT QRBTraceReader {
 public:
  enum Status { kLine, kTooLong, kEnd, kError };

  QRBTraceReader(std::istream& in, std::size_t maxLineBytes = kDefaultMaxTraceLineBytes);

  Status next(std::string& line);
  /// The number of the line last returned, from 1.
  std::size_t lineNumber() const { return number; }
  std::size_t maxLineBytes() const { return limit; }

 private:
  std::istream& in;
  std::size_t limit;
  std::size_t number = 0;
  std::vector<char> chunk;
};

}  // namespace QRB
