// The reader of trace lines in-process: line ends, the byte-order mark, and
// lines at, below and above the limit, across the reader's chunks.
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "QRBTrace/QRBTraceLine.h"
#include "QRBTrace/QRBTraceReader.h"

namespace {

using QRB::QRBTraceReader;

struct Read {
  QRBTraceReader::Status status;
  std::size_t number;
  std::string line;
};

std::vector<Read> readAll(const std::string& input, std::size_t limit) {
  std::istringstream in(input);
  QRBTraceReader reader(in, limit);
  std::vector<Read> reads;
  std::string line;
  for (;;) {
    const QRBTraceReader::Status status = reader.next(line);
    if (status == QRBTraceReader::kEnd) break;
    reads.push_back(Read{status, reader.lineNumber(), line});
    if (reads.size() > 100) break;
  }
  return reads;
}

TEST(TraceReader, SplitsAtLineFeedsLikeGetline) {
  const std::string bom = QRB::kByteOrderMark;
  const struct {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing", "", {}},
      {"one line without an end", "a", {"a"}},
      {"one line", "a\n", {"a"}},
      {"empty lines count", "\n\nb\n", {"", "", "b"}},
      {"carriage returns stay", "a\r\nb\r\n", {"a\r", "b\r"}},
      {"NUL bytes stay", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      {"a byte-order mark at the start is dropped", bom + "a\n" + bom + "b\n", {"a", bom + "b"}},
      {"only the first line's", "\n" + bom + "b", {"", bom + "b"}},
      {"a mark alone", bom, {""}},
      {"a mark before an empty line", bom + "\nb", {"", "b"}},
      {"part of a mark is text", bom.substr(0, 2) + "a\n", {bom.substr(0, 2) + "a"}},
      {"part of a mark, alone", bom.substr(0, 1), {bom.substr(0, 1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Read> reads = readAll(c.input, 1000);
    ASSERT_EQ(reads.size(), c.lines.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
      EXPECT_EQ(reads[i].status, QRBTraceReader::kLine);
      EXPECT_EQ(reads[i].number, i + 1);
      EXPECT_EQ(reads[i].line, c.lines[i]);
    }
  }
}

// The reader takes lines in chunks of 64 KiB, so lengths around one and two
// chunks are where it could go wrong.
TEST(TraceReader, LinesUpToTheLimitAreWholeAndLongerOnesAreSkipped) {
  constexpr std::size_t kChunk = 64 * 1024;
  for (const std::size_t length : {std::size_t(0), std::size_t(1), kChunk - 1, kChunk, kChunk + 1,
                                   2 * kChunk, 2 * kChunk + 7}) {
    for (const std::size_t limit : {length - 1, length, length + 1}) {
      if (limit == 0 || limit > length + 1) continue;  // "a" and "b" must fit
      SCOPED_TRACE("length " + std::to_string(length) + ", limit " + std::to_string(limit));
      const std::string line(length, 'x');
      const std::vector<Read> reads = readAll("a\n" + line + "\nb", limit);
      ASSERT_EQ(reads.size(), 3u);
      EXPECT_EQ(reads[0].line, "a");
      EXPECT_EQ(reads[2].line, "b");
      EXPECT_EQ(reads[2].number, 3u);
      if (length <= limit) {
        EXPECT_EQ(reads[1].status, QRBTraceReader::kLine);
        EXPECT_EQ(reads[1].line, line);
      } else {
        EXPECT_EQ(reads[1].status, QRBTraceReader::kTooLong);
        EXPECT_EQ(reads[1].line, "");
      }
    }
  }
  // A line that never ends is still too long, and then the input ends.
  const std::vector<Read> endless = readAll(std::string(3 * kChunk, 'y'), kChunk);
  ASSERT_EQ(endless.size(), 1u);
  EXPECT_EQ(endless[0].status, QRBTraceReader::kTooLong);
}

// The mark an editor writes does not count toward the first line's limit; a
// part of one is text, and counts.
TEST(TraceReader, AByteOrderMarkDoesNotCountTowardTheLimit) {
  const std::string bom = QRB::kByteOrderMark;
  const std::vector<Read> marked = readAll(bom + "abc\nd", 3);
  ASSERT_EQ(marked.size(), 2u);
  EXPECT_EQ(marked[0].status, QRBTraceReader::kLine);
  EXPECT_EQ(marked[0].line, "abc");
  const std::vector<Read> part = readAll(bom.substr(0, 2) + "a\nd", 2);
  ASSERT_EQ(part.size(), 2u);
  EXPECT_EQ(part[0].status, QRBTraceReader::kTooLong);
  EXPECT_EQ(part[1].line, "d");
}

// Serves `total` bytes of 'x' and counts what it served: a line that, for the
// reader, might as well never end.
class EndlessLine : public std::streambuf {
 public:
  explicit EndlessLine(std::size_t total_) : total(total_), block(4096, 'x') {}
  std::size_t served = 0;

 protected:
  int_type underflow() override {
    if (served >= total) return traits_type::eof();
    served += block.size();
    setg(block.data(), block.data(), block.data() + block.size());
    return traits_type::to_int_type(block[0]);
  }

 private:
  std::size_t total;
  std::string block;
};

// A line is refused once it passes the limit, not when it ends: an endless
// one too. skipLine reads the rest and tells the line's length; next() skips
// it itself when skipLine was not called.
TEST(TraceReader, ALineIsTooLongAsSoonAsItPassesTheLimit) {
  EndlessLine endless(std::size_t(1) << 30);
  std::istream in(&endless);
  QRBTraceReader reader(in, 1);
  std::string line = "stale";
  EXPECT_EQ(reader.next(line), QRBTraceReader::kTooLong);
  EXPECT_EQ(line, "");
  EXPECT_EQ(reader.lineNumber(), 1u);
  EXPECT_LE(endless.served, 2 * QRBTraceReader::kChunkBytes) << "read no further than needed";

  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "skipLine" : "next skips");
    std::istringstream text("ab\n" + std::string(300000, 'y') + "\ncd\n");
    QRBTraceReader limited(text, 2);
    ASSERT_EQ(limited.next(line), QRBTraceReader::kLine);
    EXPECT_EQ(limited.skipLine(), 0u) << "nothing to skip after a line that fits";
    ASSERT_EQ(limited.next(line), QRBTraceReader::kTooLong);
    EXPECT_LT(static_cast<std::size_t>(text.tellg()), 3 + 2 * QRBTraceReader::kChunkBytes);
    if (skip) {
      EXPECT_EQ(limited.skipLine(), 300000u);
      EXPECT_EQ(limited.skipLine(), 0u);
    }
    ASSERT_EQ(limited.next(line), QRBTraceReader::kLine);
    EXPECT_EQ(line, "cd");
    EXPECT_EQ(limited.lineNumber(), 3u);
    EXPECT_EQ(limited.next(line), QRBTraceReader::kEnd);
  }
  // A line that ends in the piece that made it too long has nothing left.
  std::istringstream text("abcdef\ng");
  QRBTraceReader limited(text, 3);
  ASSERT_EQ(limited.next(line), QRBTraceReader::kTooLong);
  EXPECT_EQ(limited.skipLine(), 6u);
  ASSERT_EQ(limited.next(line), QRBTraceReader::kLine);
  EXPECT_EQ(line, "g");
}

TEST(TraceReader, AReadErrorIsReported) {
  std::istringstream in("a\n");
  in.setstate(std::ios::badbit);
  QRBTraceReader reader(in);
  std::string line;
  EXPECT_EQ(reader.next(line), QRBTraceReader::kError);
}

}  // namespace
