#include "QRBTrace/QRBTraceReader.h"

#include "QRBTrace/QRBTraceLine.h"

namespace QRB {

QRBTraceReader::QRBTraceReader(std::istream& in_, std::size_t maxLineBytes)
    : in(in_), limit(maxLineBytes), chunk(kChunkBytes + 1) {}

QRBTraceReader::Piece QRBTraceReader::readPiece() {
  // istream::getline into a chunk: it stops at '\n' (taken, not stored), at
  // the end of the input, or when the chunk is full (failbit), so a line of
  // any length passes through in bounded pieces.
  in.getline(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  Piece piece;
  piece.error = in.bad();
  const std::size_t count = static_cast<std::size_t>(in.gcount());
  piece.ended = !in.fail() && !in.eof();  // by its '\n'
  piece.full = in.fail() && !in.eof() && count == chunk.size() - 1;
  piece.bytes = piece.ended ? count - 1 : count;
  piece.any = count > 0;
  if (piece.full) in.clear(in.rdstate() & ~std::ios::failbit);
  return piece;
}

std::size_t QRBTraceReader::takeByteOrderMark(std::string& line) {
  // Byte by byte, so that what is not the mark stays the start of line 1.
  std::size_t matched = 0;
  while (matched < sizeof(kByteOrderMark) - 1) {
    const int next = in.peek();
    if (next == std::char_traits<char>::eof() ||
        static_cast<char>(next) != kByteOrderMark[matched]) {
      break;
    }
    in.get();
    ++matched;
  }
  if (matched < sizeof(kByteOrderMark) - 1) line.assign(kByteOrderMark, matched);
  return matched;
}

QRBTraceReader::Status QRBTraceReader::next(std::string& line) {
  if (unfinished) skipLine();
  lineBytes = 0;
  line.clear();
  bool any = false;
  if (number == 0 && !startRead) {
    startRead = true;
    any = takeByteOrderMark(line) > 0;
  }
  if (in.bad()) return kError;
  for (;;) {
    if (line.size() > limit) {
      // Only a piece of a byte-order mark can be longer than the limit here.
      lineBytes = line.size();
      unfinished = true;
      std::string().swap(line);
      ++number;
      return kTooLong;
    }
    const Piece piece = readPiece();
    if (piece.error) return kError;
    any = any || piece.any;
    if (piece.bytes > limit - line.size()) {
      // Refused as soon as it passes the limit; the rest waits for skipLine.
      lineBytes = line.size() + piece.bytes;
      unfinished = piece.full;
      std::string().swap(line);
      ++number;
      return kTooLong;
    }
    line.append(chunk.data(), piece.bytes);
    if (piece.full) continue;
    if (!piece.ended && !any) return kEnd;
    break;
  }
  ++number;
  return kLine;
}

std::uint64_t QRBTraceReader::skipLine() {
  while (unfinished) {
    const Piece piece = readPiece();
    lineBytes += piece.bytes;
    // A failed stream ends the skip; next() then reports it.
    unfinished = piece.full && !piece.error;
  }
  const std::uint64_t bytes = lineBytes;
  lineBytes = 0;
  return bytes;
}

}  // namespace QRB
