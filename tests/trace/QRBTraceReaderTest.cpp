// The reader of trace lines in-process: line ends, the byte-order mark, and
// lines at, below and above the limit, across the reader's chunks.
#include <gtest/gtest.h>

#include <sstream>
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

TEST(TraceReader, AReadErrorIsReported) {
  std::istringstream in("a\n");
  in.setstate(std::ios::badbit);
  QRBTraceReader reader(in);
  std::string line;
  EXPECT_EQ(reader.next(line), QRBTraceReader::kError);
}

}  // namespace
