/// @file
/// QRBTraceReader: the lines of a trace, one at a time, each with its number,
/// never holding more than a limit of one line.
#pragma once

#include <cstddef>
#include <cstdint>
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
///   QRB::QRBTraceLineParser parser;
///   QRB::QRBTraceLine record;
///   std::string line;
///   for (;;) {
///     const auto status = reader.next(line);
///     if (status == QRB::QRBTraceReader::kEnd) break;
///     if (status == QRB::QRBTraceReader::kTooLong) {
///       refuse(reader.lineNumber(), reader.skipLine());  // the line's length
///     } else {
///       parser.parse(line, record);
///       replay(record, reader.lineNumber());
///     }
///   }
/// @endcode
///
/// Lines end at '\\n'; a last line without one counts, an empty end does not.
/// A '\\r' before the '\\n' stays in the line (trace lines treat it as a
/// blank). A UTF-8 byte-order mark at the very start of the input, as editors
/// write it, is dropped and does not count toward the first line's length;
/// anywhere else it stays (a line starting with one is then not JSON,
/// QRBTrace/QRBTraceLine.h).
///
/// A line longer than `maxLineBytes` is kTooLong as soon as more than that
/// much of it has been read (at most kChunkBytes more), with `line` empty: so
/// memory stays within the limit whatever the input, and a line that never
/// ends is refused too. The rest of the line is read by skipLine(), or by the
/// next next(), which skips it first. kError when the stream fails to read
/// (the stream's badbit); nothing can be read after it.
///
/// Not supported: other line ends (a lone '\\r' does not end a line), and
/// seeking; the stream is read once, front to back.
///
/// A reader belongs to one thread, like the stream it reads.
class QRBTRACE_EXPORT QRBTraceReader {
 public:
  enum Status { kLine, kTooLong, kEnd, kError };

  /// The pieces a line is read in: a line is found too long at most this many
  /// bytes past the limit.
  static constexpr std::size_t kChunkBytes = 64 * 1024;

  QRBTraceReader(std::istream& in, std::size_t maxLineBytes = kDefaultMaxTraceLineBytes);

  Status next(std::string& line);
  /// After kTooLong: reads the rest of that line through its '\\n', throwing
  /// it away, and returns the line's length in bytes, its '\\n' not counted.
  /// 0 when the last line was not kTooLong, or has been skipped already. A
  /// stream that fails ends the skip (the next next() is kError); one that
  /// never gives a '\\n' or an end keeps it reading.
  std::uint64_t skipLine();
  /// The number of the line last returned, from 1.
  std::size_t lineNumber() const { return number; }
  std::size_t maxLineBytes() const { return limit; }

 private:
  // One getline into the chunk.
  struct Piece {
    std::size_t bytes = 0;  // stored in the chunk
    bool any = false;       // anything taken, a '\\n' included
    bool ended = false;     // by a '\\n'
    bool full = false;      // the chunk is full: more of the line follows
    bool error = false;
  };
  Piece readPiece();
  // The mark at the start of the input, dropped; a part of one goes to `line`.
  std::size_t takeByteOrderMark(std::string& line);

  std::istream& in;
  std::size_t limit;
  std::size_t number = 0;
  std::vector<char> chunk;
  bool startRead = false;
  // The last line was kTooLong and the rest of it is unread.
  bool unfinished = false;
  std::uint64_t lineBytes = 0;
};

}  // namespace QRB
