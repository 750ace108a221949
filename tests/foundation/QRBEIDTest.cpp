#include "QRBFunctionalityCore/QRBEID.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace {

TEST(QRBEIDTest, DefaultIsInvalidAndPrintsAsZeros) {
  QRB::QRBEID eid;
  EXPECT_FALSE(eid.isValid());
  EXPECT_EQ(eid.toString(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(eid, QRB::QRBEID());
}

TEST(QRBEIDTest, ParsesTheCanonicalFormInEitherCase) {
  QRB::QRBEID eid;
  ASSERT_TRUE(QRB::QRBEID::fromString("6F1C0E2A-93b4-4c1d-8E0F-0123456789ab", eid));
  EXPECT_TRUE(eid.isValid());
  EXPECT_EQ(eid.toString(), "6f1c0e2a-93b4-4c1d-8e0f-0123456789ab");
  EXPECT_EQ(eid.getBytes()[0], 0x6f);
  EXPECT_EQ(eid.getBytes()[15], 0xab);
  // The same, as a value.
  const std::optional<QRB::QRBEID> value =
      QRB::QRBEID::fromString("6F1C0E2A-93b4-4c1d-8E0F-0123456789ab");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, eid);
}

TEST(QRBEIDTest, RefusesMalformedTextAndKeepsTheValue) {
  const std::string bad[] = {
      "",
      "6f1c0e2a-93b4-4c1d-8e0f-0123456789a",    // short
      "6f1c0e2a-93b4-4c1d-8e0f-0123456789abc",  // long
      "6f1c0e2a93b4-4c1d-8e0f-0123456789abcd",  // dash missing
      "6f1c0e2a-93b4-4c1d-8e0f+0123456789ab",   // wrong separator
      "6f1c0e2g-93b4-4c1d-8e0f-0123456789ab",   // not hex
      "{6f1c0e2a-93b4-4c1d-8e0f-0123456789}",   // braces
      " 6f1c0e2a-93b4-4c1d-8e0f-0123456789a",   // blank
      std::string("6f1c0e2a-93b4-4c1d-8e0f-0123456789a\0", 36),
  };
  QRB::QRBEID kept = QRB::QRBEID::generate();
  const QRB::QRBEID before = kept;
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(QRB::QRBEID::fromString(text, kept));
    EXPECT_EQ(kept, before);
    EXPECT_EQ(QRB::QRBEID::fromString(text), std::nullopt);
  }
}

TEST(QRBEIDTest, GeneratedIdsAreValidDistinctAndRoundTrip) {
  std::set<QRB::QRBEID> seen;
  for (int i = 0; i < 1000; ++i) {
    QRB::QRBEID eid = QRB::QRBEID::generate();
    ASSERT_TRUE(eid.isValid());
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), and index 19 the first of
    // the fourth. A variant of binary 10 in the top bits leaves only 8, 9, a or b there.
    EXPECT_EQ(eid.toString()[14], '4');                                          // version nibble
    EXPECT_NE(std::string("89ab").find(eid.toString()[19]), std::string::npos);  // variant 10
    QRB::QRBEID parsed;
    ASSERT_TRUE(QRB::QRBEID::fromString(eid.toString(), parsed));
    EXPECT_EQ(parsed, eid);
    seen.insert(eid);
  }
  // The set drops an id that is equivalent under operator<, so a single repeat would leave 999.
  EXPECT_EQ(seen.size(), 1000u);
}

// Identifiers come from the system's entropy, not from a generator state that
// a process shares with its forks (or, seeded with 32 bits, with some thread of
// another agent): a forked child and its parent draw different ones.
TEST(QRBEIDTest, AForkedProcessDrawsOtherIdsThanItsParent) {
  (void)QRB::QRBEID::generate();  // whatever state there is, the child gets a copy
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const QRB::QRBEID::Bytes drawn = QRB::QRBEID::generate().getBytes();
    const bool sent =
        write(pipeEnds[1], drawn.data(), drawn.size()) == static_cast<ssize_t>(drawn.size());
    // _exit ends the child here without running the test program's exit handlers or flushing its
    // copied output buffers, and keeps it from going on with the parent's tests.
    _exit(sent ? 0 : 1);
  }
  // The parent must drop its own write end before reading. If the child died without writing, read
  // would otherwise wait forever on a pipe that still has a writer.
  close(pipeEnds[1]);
  const QRB::QRBEID mine = QRB::QRBEID::generate();
  QRB::QRBEID::Bytes theirs{};
  // One read is enough: a write this small reaches a pipe in one piece.
  const ssize_t got = read(pipeEnds[0], theirs.data(), theirs.size());
  close(pipeEnds[0]);
  int status = 0;
  // Reaps the child, then checks its exit status and the byte count before the comparison. With no
  // bytes received, `theirs` would still be zeros and would differ from `mine` for the wrong
  // reason.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, static_cast<ssize_t>(theirs.size()));
  EXPECT_NE(QRB::QRBEID(QRB::QRBGUIDBase(theirs)), mine);
}

TEST(QRBEIDTest, OrderIsStrictAndFollowsTheText) {
  // Adjacent entries are compared, five pairs in all. In 0fffffff... before 10000000... the first
  // byte decides although the later bytes are larger on the smaller side.
  const char* sorted[] = {
      "00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000001",
      "00000000-0000-0000-0000-000000000100", "0fffffff-ffff-ffff-ffff-ffffffffffff",
      "10000000-0000-0000-0000-000000000000", "ffffffff-ffff-ffff-ffff-ffffffffffff"};
  for (std::size_t i = 0; i + 1 < std::size(sorted); ++i) {
    QRB::QRBEID a, b;
    ASSERT_TRUE(QRB::QRBEID::fromString(sorted[i], a));
    ASSERT_TRUE(QRB::QRBEID::fromString(sorted[i + 1], b));
    EXPECT_TRUE(a < b) << sorted[i];
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a < a);
    EXPECT_NE(a, b);
  }
}

// Order and equality are computed on the two 64-bit halves; they must stay
// those of the 16 bytes, whichever byte differs and whatever the values.
TEST(QRBEIDTest, OrderAndEqualityAreThoseOfTheBytes) {
  // Includes both sides of the sign bit: 0x7f must sort before 0x80, which a comparison of signed
  // bytes or signed halves would reverse.
  const std::uint8_t values[] = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff};
  for (std::size_t at = 0; at < 16; ++at) {
    for (std::uint8_t x : values) {
      for (std::uint8_t y : values) {
        QRB::QRBGUIDBase::Bytes a{}, b{};
        a.fill(0x5a);
        b.fill(0x5a);
        a[at] = x;
        b[at] = y;
        // With at = 3 this changes byte 12, in the other half. With at = 12 it changes byte 3,
        // which then decides; the expectations follow because they come from the arrays. No ~x
        // here equals 0x5a, so equal pairs arise only at position 15 with x == y.
        if (at != 15) b[15 - at] = static_cast<std::uint8_t>(~x);  // a later byte must not decide
        const QRB::QRBEID ea{QRB::QRBGUIDBase(a)}, eb{QRB::QRBGUIDBase(b)};
        SCOPED_TRACE(ea.toString() + " " + eb.toString());
        EXPECT_EQ(ea < eb, a < b);
        EXPECT_EQ(eb < ea, b < a);
        EXPECT_EQ(ea == eb, a == b);
        EXPECT_EQ(ea != eb, a != b);
      }
    }
  }
}

TEST(QRBEIDTest, EveryDigitPositionRefusesANonDigitAndTextMatchesString) {
  const std::string good = "6f1c0e2a-93b4-4c1d-8e0f-0123456789ab";
  for (std::size_t at = 0; at < good.size(); ++at) {
    if (good[at] == '-') continue;
    // The first six characters sit just outside the ranges 0-9, A-F and a-f. The last two are
    // negative where char is signed, which matters to a parser that uses the character as a table
    // index.
    for (char c : {'/', ':', '@', 'G', '`', 'g', '-', ' ', '\0', '\xff', '\x80'}) {
      std::string text = good;
      text[at] = c;
      QRB::QRBEID eid;
      EXPECT_FALSE(QRB::QRBEID::fromString(text, eid)) << at << " " << int(c);
    }
  }
  QRB::QRBEID eid;
  ASSERT_TRUE(QRB::QRBEID::fromString(good, eid));
  EXPECT_EQ(std::string(eid.toText().data()), good);
  EXPECT_EQ(eid.toText()[QRB::QRBGUIDBase::kTextLength], '\0');
}

// Every byte value at every digit position, against a digit's definition:
// accepted exactly when it is a hex digit of either case, and then read as
// that digit into its byte, the other digits unchanged.
TEST(QRBEIDTest, EveryByteAtEveryDigitPositionIsReadAsItsDigitOrRefused) {
  const std::string good = "6f1c0e2a-93b4-4c1d-8e0f-0123456789ab";
  QRB::QRBEID base;
  ASSERT_TRUE(QRB::QRBEID::fromString(good, base));
  auto digitOf = [](int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::size_t digits = 0;
  for (std::size_t at = 0; at < good.size(); ++at) {
    if (good[at] == '-') continue;
    const std::size_t byte = digits / 2;
    const bool high = digits % 2 == 0;
    ++digits;
    for (int c = 0; c < 256; ++c) {
      std::string text = good;
      text[at] = static_cast<char>(c);
      QRB::QRBEID eid;
      const int digit = digitOf(c);
      ASSERT_EQ(QRB::QRBEID::fromString(text, eid), digit >= 0) << at << " " << c;
      if (digit < 0) continue;
      QRB::QRBGUIDBase::Bytes expected = base.getBytes();
      expected[byte] = static_cast<std::uint8_t>(high ? (digit << 4 | (expected[byte] & 0x0f))
                                                      : ((expected[byte] & 0xf0) | digit));
      ASSERT_EQ(eid.getBytes(), expected) << at << " " << c;
    }
  }
  EXPECT_EQ(digits, 32u);
}

}  // namespace
