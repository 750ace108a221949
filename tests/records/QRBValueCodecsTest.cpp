// The data model's value encodings: GUIDs, IP addresses, environment statuses.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "QRBCommon/QRBIPv6.h"
#include "QRBFunctionalityCore/QRBElementIO.h"
#include "QRBFunctionalityCore/QRBEnvStatus.h"
#include "QRBFunctionalityCore/QRBGUID.h"
#include "QRBFunctionalityCore/QRBIPCodec.h"
#include "QRBMessage/QRBMessageTree.h"
#include "RecordTestSupport.h"

namespace {

using QRB::QRBEnvStatus;
using QRB::QRBGUID;
using QRB::QRBMessageTree;
using QRBTest::treeFrom;

// One element a reader must refuse, with the exact code it has to return.
struct BadElementCase {
  const char* label;
  const char* text;  // the element the reader runs on
  int expected;
};

// The id becomes a child element with its text as value 1 and nothing else. It carries no
// namespace or type, in contrast to the environment status further down, so a reader can recognize
// it only by the child's id.
TEST(QRBGUIDCodec, WritesTheCanonicalTextAsValueOneWithoutAnnotation) {
  QRBMessageTree tree;
  ASSERT_EQ(QRB::writeElement(tree, 1866, QRBTest::envEid(), QRBGUID::Writer()), 0);

  ASSERT_EQ(tree.root().childCount(), 1u);
  const QRB::QRBMessageElement& child = tree.root().child(0);
  EXPECT_EQ(child.id(), 1866u);
  EXPECT_FALSE(child.hasType());
  EXPECT_EQ(child.findString(1), QRBTest::kEnvText);
  EXPECT_EQ(child.values().size(), 1u);
  EXPECT_EQ(tree.selectedNamespace(), 0u);
}

TEST(QRBGUIDCodec, ReaderAcceptsCanonicalTextInEitherCase) {
  // The same digits as envEid in upper case: letter case is ignored when parsing, though writing
  // produces the canonical form.
  QRBMessageTree tree = treeFrom(R"({"values":[[1,"6F1C0E2A-93B4-4C1D-8E0F-0123456789AB"]]})");
  QRB::QRBEID eid;
  EXPECT_EQ(QRBGUID::Reader()(tree, eid), 0);
  EXPECT_EQ(eid, QRBTest::envEid());
}

// Separates two kinds of failure. With no text under value id 1 the result is -1; with text that
// is not a canonical GUID it is kMalformedText. Empty text belongs to the second kind, because the
// value is there. The truncated case has 35 characters instead of 36.
TEST(QRBGUIDCodec, ReaderRefusesMissingWrongAndMalformedTextLeavingTheValue) {
  const BadElementCase cases[] = {
      {"empty element", "{}", -1},
      {"other value id", R"({"values":[[2,"6f1c0e2a-93b4-4c1d-8e0f-0123456789ab"]]})", -1},
      {"integer instead of text", R"({"values":[[1,42]]})", -1},
      {"empty text", R"({"values":[[1,""]]})", QRBGUID::kMalformedText},
      {"braced", R"({"values":[[1,"{6f1c0e2a-93b4-4c1d-8e0f-0123456789ab}"]]})",
       QRBGUID::kMalformedText},
      {"truncated", R"({"values":[[1,"6f1c0e2a-93b4-4c1d-8e0f-0123456789a"]]})",
       QRBGUID::kMalformedText},
      {"no dashes", R"({"values":[[1,"6f1c0e2a93b44c1d8e0f0123456789ab"]]})",
       QRBGUID::kMalformedText},
      {"not hex", R"({"values":[[1,"zf1c0e2a-93b4-4c1d-8e0f-0123456789ab"]]})",
       QRBGUID::kMalformedText},
  };
  // The reader parses a plain tree's text in place and reads any other
  // iterator (here one that forwards to the tree) through readString: both
  // ways give the same results.
  for (const BadElementCase& c : cases) {
    SCOPED_TRACE(c.label);
    QRBMessageTree tree = treeFrom(c.text);
    QRB::Details::QRBDirectWrites forwarded(tree);
    // The casts bring two different iterator classes to one base pointer type, so that a single
    // loop body can run both.
    for (const QRB::QRBMessageIterator* it :
         {static_cast<const QRB::QRBMessageIterator*>(&tree),
          static_cast<const QRB::QRBMessageIterator*>(&forwarded)}) {
      // Set anew for each iterator to an id that no case contains, so a partly parsed value would
      // show up.
      QRB::QRBEID eid = QRBTest::hostEid();
      EXPECT_EQ(QRBGUID::Reader()(*it, eid), c.expected) << (it == &tree ? "tree" : "forwarded");
      EXPECT_EQ(eid, QRBTest::hostEid());
    }
  }
  // Success through the forwarding iterator; the plain tree's success is covered by the test
  // before.
  QRBMessageTree tree = treeFrom(R"({"values":[[1,"6f1c0e2a-93b4-4c1d-8e0f-0123456789ab"]]})");
  QRB::Details::QRBDirectWrites forwarded(tree);
  QRB::QRBEID eid;
  EXPECT_EQ(QRBGUID::Reader()(forwarded, eid), 0);
  EXPECT_EQ(eid, QRBTest::envEid());
}

TEST(QRBIPCodec, RoundTripsAddressesAsText) {
  const char* texts[] = {"::1", "fe80::1", "192.0.2.7", "2001:db8::8a2e:370:7334"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    QRB::QRBIPv6 address;
    ASSERT_TRUE(QRB::QRBIPv6::fromString(text, address));
    QRBMessageTree tree;
    ASSERT_EQ(QRB::writeElement(tree, 1262, address, QRB::QRBIPWriter()), 0);
    EXPECT_FALSE(tree.root().child(0).hasType());
    // Compared with the address's own text and not with the input, since an address can be written
    // in several ways and toString chooses one. The IPv4 input is held in a QRBIPv6 as well.
    EXPECT_EQ(tree.root().child(0).findString(1), address.toString());

    QRB::QRBIPv6 back;
    EXPECT_EQ(QRB::readElement(tree, 1262, back, QRB::QRBIPReader(), true), 0);
    EXPECT_EQ(back, address);
  }
}

// Follows the same split as the GUID reader: -1 for no text, kMalformedText for text that does not
// parse. In the last two cases 300 is beyond an octet's 255, and nine groups are one more than
// IPv6 has.
TEST(QRBIPCodec, ReaderRefusesMissingWrongAndMalformedTextLeavingTheValue) {
  const BadElementCase cases[] = {
      {"empty element", "{}", -1},
      {"integer instead of text", R"({"values":[[1,17]]})", -1},
      {"empty text", R"({"values":[[1,""]]})", QRB::QRBIPReader::kMalformedText},
      {"garbage", R"({"values":[[1,"not an address"]]})", QRB::QRBIPReader::kMalformedText},
      {"bad IPv4", R"({"values":[[1,"192.0.2.300"]]})", QRB::QRBIPReader::kMalformedText},
      {"too many groups", R"({"values":[[1,"1:2:3:4:5:6:7:8:9"]]})",
       QRB::QRBIPReader::kMalformedText},
  };
  QRB::QRBIPv6 before;
  ASSERT_TRUE(QRB::QRBIPv6::fromString("::1", before));
  for (const BadElementCase& c : cases) {
    SCOPED_TRACE(c.label);
    QRBMessageTree tree = treeFrom(c.text);
    // Starts from a real address, so that clearing it on failure would be noticed just like
    // overwriting it.
    QRB::QRBIPv6 address = before;
    EXPECT_EQ(QRB::QRBIPReader()(tree, address), c.expected);
    EXPECT_EQ(address, before);
  }
}

TEST(QRBEnvStatusCodec, WritesStatusThenTransitionUnderItsAnnotation) {
  QRBMessageTree tree;
  ASSERT_EQ(QRB::writeElement(tree, 1312, QRBEnvStatus(3, -7), QRBEnvStatus::Writer()), 0);

  const QRB::QRBMessageElement& child = tree.root().child(0);
  EXPECT_TRUE(child.hasType());
  // A status carries its namespace and type, 280 and 185, where the GUID and address codecs write
  // none.
  EXPECT_EQ(child.nsid(), 280u);
  EXPECT_EQ(child.typeId(), 185u);
  ASSERT_EQ(child.values().size(), 2u);
  // Checks id, value and position together: the status comes first as 1313, then the transition as
  // 1314. The negative transition must keep its sign.
  EXPECT_EQ(child.values()[0], (QRB::QRBMessageValueEntry{1313, std::int32_t{3}}));
  EXPECT_EQ(child.values()[1], (QRB::QRBMessageValueEntry{1314, std::int32_t{-7}}));

  QRBEnvStatus back;
  EXPECT_EQ(QRB::readElement(tree, 1312, back, QRBEnvStatus::Reader(), true), 0);
  EXPECT_EQ(back, QRBEnvStatus(3, -7));
}

TEST(QRBEnvStatusCodec, ReaderNeedsBothValuesAndLeavesTheStatusOnFailure) {
  const BadElementCase cases[] = {
      {"empty element", "{}", -1},
      {"status only", R"({"values":[[1313,2]]})", -1},
      {"transition only", R"({"values":[[1314,2]]})", -1},
      {"status as text", R"({"values":[[1313,"2"],[1314,0]]})", -1},
      {"transition as text", R"({"values":[[1313,2],[1314,"0"]]})", -1},
  };
  for (const BadElementCase& c : cases) {
    SCOPED_TRACE(c.label);
    QRBMessageTree tree = treeFrom(c.text);
    // The starting values 4 and 9 differ from the 2 and 0 in the messages. In the case where only
    // the transition is bad, the status 2 reads well but must not be stored, so the reader has to
    // have both values before it changes anything. The restart event's reader gives no such
    // guarantee.
    QRBEnvStatus status(4, 9);
    EXPECT_EQ(QRBEnvStatus::Reader()(tree, status), c.expected);
    EXPECT_EQ(status, QRBEnvStatus(4, 9));
  }
}

TEST(QRBEnvStatus, OnlyTheAbsentStatusReportsTheEnvironmentGone) {
  const struct {
    int status;
    bool absent;
  } cases[] = {{QRBEnvStatus::StatusUnknown, false},
               {QRBEnvStatus::StatusRunning, false},
               {QRBEnvStatus::StatusStopped, false},
               {QRBEnvStatus::StatusPaused, false},
               {QRBEnvStatus::StatusSuspended, false},
               {QRBEnvStatus::StatusAbsent, true},
               {-5, false},
               {6, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // isAbsent is compared with 0 so that any nonzero answer counts as yes. The transition of 3
    // plays no part in the result.
    EXPECT_EQ(QRBEnvStatus(c.status, 3).isAbsent() != 0, c.absent);
  }
  EXPECT_EQ(QRBEnvStatus(), QRBEnvStatus(0, 0));
  // Equality takes in the transition too: two running statuses with different transitions are not
  // equal.
  EXPECT_NE(QRBEnvStatus(1, 0), QRBEnvStatus(1, 2));
}

}  // namespace
