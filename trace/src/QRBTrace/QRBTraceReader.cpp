#include "QRBTrace/QRBTraceReader.h"

#include "QRBTrace/QRBTraceLine.h"

namespace QRB {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

}  // namespace

QRBTraceReader::QRBTraceReader(std::istream& in_, std::size_t maxLineBytes)
    : in(in_), limit(maxLineBytes), chunk(kChunkBytes + 1) {}

QRBTraceReader::Status QRBTraceReader::next(std::string& line) {
  line.clear();
  bool tooLong = false;
  bool any = false;
  // istream::getline into a chunk: it stops at '\n' (taken, not stored), at
  // the end of the input, or when the chunk is full (failbit), so a line of
  // any length passes through in bounded pieces.
  for (;;) {
    in.getline(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (in.bad()) return kError;
    const std::size_t count = static_cast<std::size_t>(in.gcount());
    const bool ended = !in.fail() && !in.eof();  // by its '\n'
    const bool full = in.fail() && !in.eof() && count == chunk.size() - 1;
    const std::size_t stored = ended ? count - 1 : count;
    if (count > 0) any = true;
    if (!tooLong) {
      if (stored > limit - line.size()) {
        tooLong = true;
        std::string().swap(line);
      } else {
        line.append(chunk.data(), stored);
      }
    }
    if (full) {
      in.clear(in.rdstate() & ~std::ios::failbit);
      continue;
    }
    if (!ended && !any) return kEnd;
    break;
  }
  ++number;
  if (tooLong) return kTooLong;
  if (number == 1 && line.compare(0, sizeof(kByteOrderMark) - 1, kByteOrderMark) == 0) {
    line.erase(0, sizeof(kByteOrderMark) - 1);
  }
  return kLine;
}

}  // namespace QRB
