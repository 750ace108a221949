// The recorder's lines in memory (QRBTraceLines, internal): the order and
// times lines get, chunks sealed when the next line does not fit and taken in
// that order, a line longer than a chunk, the ring, and the writer that waits
// for a line placed but not yet copied in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "QRBTraceFile.h"
#include "QRBTraceLines.h"

namespace {

using QRB::Details::kTraceBufferBytes;
using QRB::Details::QRBTraceChunk;
using QRB::Details::QRBTraceLines;

// A clock that goes back a second at each call: the lines' times are its,
// whatever their order.
std::function<std::int64_t()> backwardsClock() {
  auto next = std::make_shared<std::int64_t>(1000000000000);
  return [next] { return *next -= 1000000000; };
}

// Places `line`, making a chunk when asked to, and fills it in.
QRBTraceLines::Place placeAndFill(QRBTraceLines& lines, std::string line) {
  std::unique_ptr<QRBTraceChunk> fresh;
  QRBTraceLines::Place place;
  QRBTraceLines::Outcome outcome;
  while ((outcome = lines.place(line.size() + 1, fresh, place)) == QRBTraceLines::kNeedChunk) {
    fresh = std::make_unique<QRBTraceChunk>(std::max(line.size() + 1, kTraceBufferBytes));
  }
  EXPECT_EQ(outcome, QRBTraceLines::kPlaced);
  lines.fill(place, line);
  return place;
}

std::string contentOf(const QRBTraceChunk& chunk) {
  return std::string(chunk.data.get(), chunk.reserved);
}

TEST(TraceLines, ChunksAreSealedWhenTheNextLineDoesNotFitAndTakenInOrder) {
  QRBTraceLines lines(0, true, backwardsClock());
  const std::string line(999, 'x');  // 1000 bytes with its line end
  const std::size_t perChunk = kTraceBufferBytes / 1000;
  std::vector<std::int64_t> times;
  std::size_t sealed = 0;
  for (std::size_t n = 0; n < 2 * perChunk + 1; ++n) {
    const QRBTraceLines::Place place = placeAndFill(lines, line);
    EXPECT_EQ(place.number, n);
    sealed += place.sealed ? 1 : 0;
    times.push_back(place.time);
  }
  EXPECT_EQ(sealed, 2u) << "the lines " << perChunk << " and " << 2 * perChunk;
  EXPECT_EQ(lines.placed(), 2 * perChunk + 1);
  for (std::size_t n = 1; n < times.size(); ++n) EXPECT_LT(times[n], times[n - 1]);
  EXPECT_EQ(lines.sealedChunks(), 2u);
  for (int k = 0; k < 2; ++k) {
    QRBTraceChunk* chunk = lines.takeSealed();
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->lines, perChunk);
    std::string expected;
    for (std::size_t n = 0; n < perChunk; ++n) expected += line + "\n";
    EXPECT_EQ(contentOf(*chunk), expected);
    lines.release(chunk);
  }
  EXPECT_EQ(lines.takeSealed(), nullptr) << "the last line waits in the chunk being filled";
  EXPECT_EQ(lines.sealCurrent(), 1u);
  QRBTraceChunk* last = lines.takeSealed();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(contentOf(*last), line + "\n");
  lines.release(last);
  EXPECT_EQ(lines.sealCurrent(), 0u) << "an empty chunk is not sealed";
}

TEST(TraceLines, ALineLongerThanAChunkHasOneOfItsOwn) {
  QRBTraceLines lines(0, true, nullptr);
  placeAndFill(lines, "short");
  const std::string huge(3 * kTraceBufferBytes, 'h');
  EXPECT_TRUE(placeAndFill(lines, huge).sealed);
  EXPECT_TRUE(placeAndFill(lines, "after").sealed);
  lines.close();
  std::vector<std::string> chunks;
  while (QRBTraceChunk* chunk = lines.takeSealed()) {
    chunks.push_back(contentOf(*chunk));
    lines.release(chunk);
  }
  EXPECT_EQ(chunks, (std::vector<std::string>{"short\n", huge + "\n", "after\n"}));
  std::unique_ptr<QRBTraceChunk> fresh;
  QRBTraceLines::Place place;
  EXPECT_EQ(lines.place(10, fresh, place), QRBTraceLines::kClosed);
}

TEST(TraceLines, TheRingKeepsTheLastLinesOldestFirstButThoseNotYetFilledIn) {
  QRBTraceLines lines(3, false, nullptr);
  EXPECT_TRUE(lines.ring().empty());
  for (const char* text : {"a", "b", "c", "d"}) placeAndFill(lines, text);
  EXPECT_EQ(lines.ring(), (std::vector<std::string>{"b", "c", "d"}));
  // Placed, not yet filled in: left out, where the slot still holds "b".
  std::unique_ptr<QRBTraceChunk> fresh;
  QRBTraceLines::Place pending;
  ASSERT_EQ(lines.place(2, fresh, pending), QRBTraceLines::kPlaced);
  EXPECT_EQ(lines.ring(), (std::vector<std::string>{"c", "d"}));
  std::string e = "e";
  lines.fill(pending, e);
  EXPECT_EQ(lines.ring(), (std::vector<std::string>{"c", "d", "e"}));
  // A line longer than the slot's text is handed over, for the old text.
  std::string longer(100, 'f');
  placeAndFill(lines, longer);
  EXPECT_EQ(lines.ring(), (std::vector<std::string>{"d", "e", longer}));
}

// A line placed in a chunk that another line then sealed: the writer takes
// the chunk only once that line is copied in.
TEST(TraceLines, TheWriterWaitsForALineStillOnItsWayIn) {
  QRBTraceLines lines(0, true, nullptr);
  const std::string line(kTraceBufferBytes - 1, 'w');  // fills a chunk alone
  std::unique_ptr<QRBTraceChunk> fresh = std::make_unique<QRBTraceChunk>(kTraceBufferBytes);
  QRBTraceLines::Place pending;
  ASSERT_EQ(lines.place(line.size() + 1, fresh, pending), QRBTraceLines::kPlaced);
  EXPECT_TRUE(placeAndFill(lines, "next").sealed);

  auto taking = std::async(std::launch::async, [&] { return lines.takeSealed(); });
  EXPECT_EQ(taking.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  std::string copy = line;
  lines.fill(pending, copy);
  QRBTraceChunk* chunk = taking.get();
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(contentOf(*chunk), line + "\n");
  lines.release(chunk);
}

}  // namespace
