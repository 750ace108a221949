/*
 * Checks how an error record, a code with its text, is built, copied and carried through a
 * message. The Writer stores the code as integer 1405 and then the text as string 1224 of the
 * current element, and the Reader fetches them in the same order. Mocked iterators fix that order
 * and the results on failure; a real message tree then shows that the values survive the trip and
 * what an incomplete tree leaves in the record. A result of 0 means success.
 */
#include "QRBLibCore/QRBRequestErrorData.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "QRBMessage/QRBMessageIterator.h"
#include "QRBMessage/QRBMessageTree.h"

namespace {

using QRB::QRBRequestErrorData;
using ::testing::_;
using ::testing::DoAll;
using ::testing::InSequence;
using ::testing::Return;
using ::testing::SetArgReferee;
using ::testing::StrictMock;

// Expectations are set just for the four read and write calls. Under StrictMock a call to one of
// the others fails the test, which shows that reader and writer stay on the current element.
class MockIterator : public QRB::QRBMessageIterator {
 public:
  MOCK_METHOD(int, leaveChild, (), (const, override));
  MOCK_METHOD(int, enterChild, (std::uint32_t), (const, override));
  MOCK_METHOD(int, setNamespace, (std::uint32_t), (override));
  MOCK_METHOD(int, setType, (std::uint32_t, std::uint32_t), (override));
  MOCK_METHOD(int, addChild, (std::uint32_t), (override));
  MOCK_METHOD(int, removeCurrent, (), (override));
  MOCK_METHOD(int, readInt, (std::int32_t&, std::uint32_t), (const, override));
  MOCK_METHOD(int, readString, (std::string&, std::uint32_t), (const, override));
  MOCK_METHOD(int, writeInt, (std::int32_t, std::uint32_t), (override));
  MOCK_METHOD(int, writeString, (const std::string&, std::uint32_t), (override));
};

TEST(RequestErrorDataTest, ConstructsAndCopiesBothFields) {
  QRBRequestErrorData none;
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.message, "");
  QRBRequestErrorData codeOnly(-3);
  EXPECT_EQ(codeOnly.code, -3);
  EXPECT_EQ(codeOnly.message, "");

  QRBRequestErrorData error(-5, "Can't parse qrbagent message");
  QRBRequestErrorData copy(error);
  EXPECT_EQ(copy.code, -5);
  EXPECT_EQ(copy.message, "Can't parse qrbagent message");
  none = error;
  EXPECT_EQ(none.code, -5);
  EXPECT_EQ(none.message, "Can't parse qrbagent message");
}

TEST(RequestErrorDataTest, WriterWritesCodeThenMessageAndPassesTheMessageResultOn) {
  for (int messageResult : {0, 3, -9}) {
    SCOPED_TRACE(messageResult);
    StrictMock<MockIterator> it;
    // Without the sequence the mock would accept the two writes in either order.
    InSequence order;
    EXPECT_CALL(it, writeInt(-6, 1405u)).WillOnce(Return(0));
    EXPECT_CALL(it, writeString(std::string("bad id"), 1224u)).WillOnce(Return(messageResult));
    EXPECT_EQ(QRBRequestErrorData::Writer()(it, QRBRequestErrorData(-6, "bad id")), messageResult);
  }
}

TEST(RequestErrorDataTest, WriterStopsAtAFailedCodeWithMinusOne) {
  StrictMock<MockIterator> it;
  // The 5 is turned into -1, unlike a failure of the text, whose result is passed on. No
  // writeString is expected, so StrictMock also fails the test if the text is still written.
  EXPECT_CALL(it, writeInt(-2, 1405u)).WillOnce(Return(5));
  EXPECT_EQ(QRBRequestErrorData::Writer()(it, QRBRequestErrorData(-2, "x")), -1);
}

TEST(RequestErrorDataTest, ReaderReadsCodeThenMessage) {
  StrictMock<MockIterator> it;
  InSequence order;
  EXPECT_CALL(it, readInt(_, 1405u)).WillOnce(DoAll(SetArgReferee<0>(-4), Return(0)));
  EXPECT_CALL(it, readString(_, 1224u))
      .WillOnce(DoAll(SetArgReferee<0>(std::string("closed")), Return(0)));
  // Starts with other values, so a field the reader failed to fill would show.
  QRBRequestErrorData data(1, "old");
  EXPECT_EQ(QRBRequestErrorData::Reader()(it, data), 0);
  EXPECT_EQ(data.code, -4);
  EXPECT_EQ(data.message, "closed");
}

TEST(RequestErrorDataTest, ReaderFailures) {
  {
    SCOPED_TRACE("missing code: -1, nothing changes, the message is not read");
    StrictMock<MockIterator> it;
    EXPECT_CALL(it, readInt(_, 1405u)).WillOnce(Return(2));
    QRBRequestErrorData data(1, "old");
    EXPECT_EQ(QRBRequestErrorData::Reader()(it, data), -1);
    EXPECT_EQ(data.code, 1);
    EXPECT_EQ(data.message, "old");
  }
  {
    SCOPED_TRACE("missing message: the iterator's result, the code already read");
    StrictMock<MockIterator> it;
    EXPECT_CALL(it, readInt(_, 1405u)).WillOnce(DoAll(SetArgReferee<0>(-7), Return(0)));
    EXPECT_CALL(it, readString(_, 1224u)).WillOnce(Return(4));
    QRBRequestErrorData data(1, "old");
    EXPECT_EQ(QRBRequestErrorData::Reader()(it, data), 4);
    // After a non-zero result the record can mix two errors, here the new code -7 with the old
    // text, so callers have to check the result before using it.
    EXPECT_EQ(data.code, -7);
    EXPECT_EQ(data.message, "old");
  }
}

TEST(RequestErrorDataTest, RoundTripsThroughAMessageTree) {
  // Covers an empty record, the lowest code, signs that a formatter or a quoting step would alter,
  // and 5000 characters, which must come back whole: the 4095-character cut of formatted texts
  // does not apply here.
  const QRBRequestErrorData cases[] = {
      QRBRequestErrorData(),
      QRBRequestErrorData(-2, "The request was timed out"),
      QRBRequestErrorData(INT32_MIN, "100% \"quoted\" text"),
      QRBRequestErrorData(7, std::string(5000, 'z')),
  };
  for (const auto& original : cases) {
    SCOPED_TRACE(original.code);
    // A fresh tree for each row, so that values left by an earlier row cannot hide a missing
    // write.
    QRB::QRBMessageTree tree;
    ASSERT_EQ(QRBRequestErrorData::Writer()(tree, original), 0);

    // The record is two values of the current element, by their ids.
    std::int32_t code = 1;
    std::string message = "unset";
    EXPECT_EQ(tree.readInt(code, 1405), 0);
    EXPECT_EQ(tree.readString(message, 1224), 0);
    EXPECT_EQ(code, original.code);
    EXPECT_EQ(message, original.message);

    // No row uses 99 or "stale", so a field left unread cannot pass by chance.
    QRBRequestErrorData read(99, "stale");
    EXPECT_EQ(QRBRequestErrorData::Reader()(tree, read), 0);
    EXPECT_EQ(read.code, original.code);
    EXPECT_EQ(read.message, original.message);
  }
}

TEST(RequestErrorDataTest, WritingAgainReplacesTheValues) {
  QRB::QRBMessageTree tree;
  ASSERT_EQ(QRBRequestErrorData::Writer()(tree, QRBRequestErrorData(-3, "first")), 0);
  // The second write has to overwrite the values under both ids; a tree that kept the first ones
  // could hand back -3 or "first".
  ASSERT_EQ(QRBRequestErrorData::Writer()(tree, QRBRequestErrorData(-4, "second")), 0);
  QRBRequestErrorData read;
  EXPECT_EQ(QRBRequestErrorData::Reader()(tree, read), 0);
  EXPECT_EQ(read.code, -4);
  EXPECT_EQ(read.message, "second");
}

TEST(RequestErrorDataTest, ReaderOnIncompleteTrees) {
  {
    SCOPED_TRACE("no values at all");
    QRB::QRBMessageTree tree;
    QRBRequestErrorData read(5, "kept");
    EXPECT_EQ(QRBRequestErrorData::Reader()(tree, read), -1);
    EXPECT_EQ(read.code, 5);
    EXPECT_EQ(read.message, "kept");
  }
  {
    SCOPED_TRACE("a text only");
    QRB::QRBMessageTree tree;
    tree.writeString("orphan", 1224);
    QRBRequestErrorData read(5, "kept");
    // The code is read first and its absence ends the read, so the text that is present stays
    // unread.
    EXPECT_EQ(QRBRequestErrorData::Reader()(tree, read), -1);
    EXPECT_EQ(read.code, 5);
    EXPECT_EQ(read.message, "kept");
  }
  {
    SCOPED_TRACE("a code whose text is missing or of the other kind");
    // In the first pass id 1224 is absent, in the second it holds the integer 3, which must not be
    // taken as a text.
    for (bool wrongKind : {false, true}) {
      QRB::QRBMessageTree tree;
      tree.writeInt(-8, 1405);
      if (wrongKind) tree.writeInt(3, 1224);
      QRBRequestErrorData read(5, "kept");
      // Any non-zero result will do, as the reader passes on whatever the tree returns for the
      // text.
      EXPECT_NE(QRBRequestErrorData::Reader()(tree, read), 0);
      EXPECT_EQ(read.code, -8);
      EXPECT_EQ(read.message, "kept");
    }
  }
}

}  // namespace
