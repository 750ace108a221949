// readElement, writeElement and writeTypedValue, observed on a recording tree.
#include "QRBLibCore/QRBElementIO.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QRBFunctionalityCore/QRBGUID.h"
#include "RecordTestSupport.h"
#include "RecordingIterator.h"

namespace {

using QRBTest::RecordingIterator;
using Calls = std::vector<std::string>;

// A writer with chosen annotation ids that writes one integer and logs itself.
struct IdsWriter {
  std::uint32_t ns;
  std::uint32_t type;
  int result = 0;

  std::uint32_t getNSID() const { return ns; }
  std::uint32_t getTypeID() const { return type; }
  // Returns the chosen `result` after the write, so a test can have a writer that fails although
  // its value is already in the element.
  int operator()(QRB::QRBMessageIterator& it, const int& value) const {
    it.writeInt(value, 9);
    return result;
  }
};

// A type is annotated when its id is above 100, whatever the namespace: 101 is, 100 is not. The
// namespace is selected only when it is not 0, and is then cleared last. So 280/100 selects
// without a setType, and 0/150 calls setType without selecting.
TEST(WriteTypedValue, AnnotatesByTheWritersIds) {
  const struct {
    std::uint32_t ns;
    std::uint32_t type;
    Calls expected;
  } cases[] = {
      {280, 186, {"setNamespace(280)", "setType(280,186)", "writeInt(5,9)", "setNamespace(0)"}},
      {280, 101, {"setNamespace(280)", "setType(280,101)", "writeInt(5,9)", "setNamespace(0)"}},
      {280, 100, {"setNamespace(280)", "writeInt(5,9)", "setNamespace(0)"}},
      {280, 0, {"setNamespace(280)", "writeInt(5,9)", "setNamespace(0)"}},
      {0, 50, {"writeInt(5,9)"}},
      {0, 150, {"setType(0,150)", "writeInt(5,9)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ns) + "/" + std::to_string(c.type));
    RecordingIterator tree;
    EXPECT_EQ(QRB::writeTypedValue(tree, 5, IdsWriter{c.ns, c.type}), 0);
    EXPECT_EQ(tree.calls(), c.expected);
    EXPECT_EQ(tree.root().hasType(), c.type > 100);
    EXPECT_EQ(tree.selectedNamespace(), 0u);
  }
}

// A failing writer must not skip the clearing, or the namespace would stay selected for whatever
// is written next.
TEST(WriteTypedValue, ReturnsTheWritersResultAndStillClearsTheNamespace) {
  RecordingIterator tree;
  IdsWriter writer{280, 186};
  writer.result = 7;
  EXPECT_EQ(QRB::writeTypedValue(tree, 5, writer), 7);
  EXPECT_EQ(tree.calls().back(), "setNamespace(0)");
}

class WriteElementTest : public ::testing::Test {
 protected:
  // A copy of `tree`, with a second child 1866 at the end when `duplicate`.
  RecordingIterator messageWith(bool duplicate) const {
    RecordingIterator message{tree.root()};
    if (duplicate) {
      message.addChild(1866);
      // Goes back to the root, so a caller finds the cursor there with or without the duplicate.
      message.leaveChild();
    }
    // The set-up calls were recorded as well; dropping them leaves only the calls under test in
    // the list.
    message.clearCalls();
    return message;
  }

  // A record element holding an old GUID child between two other children.
  RecordingIterator tree{QRBTest::treeFrom(R"({"children":[
      [7, {"values":[[1,"x"]]}],
      [1866, {"values":[[1,"0a0b0c0d-1111-4222-8333-444455556666"]]}],
      [8, {}]]})")
                             .root()};
};

// The old child is removed and the new one appended, so 7, 1866, 8 becomes 7, 8, 1866. A replaced
// child does not keep its position, but the others keep their order.
TEST_F(WriteElementTest, ReplacesAnExistingChildOfTheId) {
  ASSERT_EQ(QRB::writeElement(tree, 1866, QRBTest::envEid(), QRB::QRBGUID::Writer()), 0);

  EXPECT_EQ(tree.root().childIds(), (std::vector<std::uint32_t>{7, 8, 1866}));
  EXPECT_EQ(tree.root().findChild(1866)->findString(1), QRBTest::kEnvText);
  EXPECT_EQ(tree.depth(), 0u);
}

// The children are 7, 1866, 8, 1866 before the write, and both old ones have to go. If one stayed,
// it would come before the new child, and readElement, which enters the first match, would return
// the old content.
TEST_F(WriteElementTest, LeavesNoDuplicateEvenWhenTheMessageHadSome) {
  tree.addChild(1866);
  tree.writeString("stale", 1);
  tree.leaveChild();

  ASSERT_EQ(QRB::writeElement(tree, 1866, QRBTest::envEid(), QRB::QRBGUID::Writer()), 0);

  EXPECT_EQ(tree.root().childIds(), (std::vector<std::uint32_t>{7, 8, 1866}));
  QRB::QRBEID back;
  EXPECT_EQ(QRB::readElement(tree, 1866, back, QRB::QRBGUID::Reader(), true), 0);
  EXPECT_EQ(back, QRBTest::envEid());
}

// With id 0 there is no child to enter, add or leave, so the call list holds just the typed write
// and the cursor stays on 8.
TEST_F(WriteElementTest, IdZeroWritesIntoTheCurrentElement) {
  tree.enterChild(8);
  tree.clearCalls();
  ASSERT_EQ(QRB::writeElement(tree, 0, 5, IdsWriter{280, 186}), 0);
  EXPECT_EQ(tree.calls(),
            (Calls{"setNamespace(280)", "setType(280,186)", "writeInt(5,9)", "setNamespace(0)"}));
  EXPECT_EQ(tree.current().id(), 8u);
  EXPECT_EQ(tree.current().findInt(9), 5);
}

// The child has to be under the cursor before setType is called; otherwise the annotation would
// land on the parent.
TEST_F(WriteElementTest, AnnotatesTheNewChildAndReturnsToTheParent) {
  EXPECT_EQ(QRB::writeElement(tree, 1185, 5, IdsWriter{280, 186}), 0);

  EXPECT_EQ(tree.depth(), 0u);
  const QRB::QRBMessageElement* child = tree.root().findChild(1185);
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(child->hasType());
  EXPECT_EQ(child->nsid(), 280u);
  EXPECT_EQ(child->typeId(), 186u);
  EXPECT_FALSE(tree.root().hasType());
}

// A writer that fails part-way: a new child, one replacing an old child, one
// replacing duplicates, and the current element itself (id 0, as a factory
// writes a record over the one the element holds). The message is as it was,
// the writer's result is returned and the cursor is back where it started.
TEST_F(WriteElementTest, AFailedWriteLeavesTheMessageAsItWas) {
  // Writes one value, then a child, then fails.
  struct FailingWriter {
    static std::uint32_t getNSID() { return 280; }
    static std::uint32_t getTypeID() { return 186; }
    int operator()(QRB::QRBMessageIterator& it, const int& value) const {
      it.writeInt(value, 1);
      // A nested write makes the undo harder. With id 0 at the root, this replaces the record's
      // own 1866 child before the failure, so the old child has to be brought back as well as the
      // new content dropped.
      QRB::writeElement(it, 1866, QRBTest::hostEid(), QRB::QRBGUID::Writer());
      return 5;
    }
  };
  const struct {
    const char* name;
    std::uint32_t id;
    bool duplicate;
    // The child to enter before the write; 0 stays at the root.
    std::uint32_t startOn;
  } cases[] = {{"new child", 1185, false, 0},
               {"over an old child", 1866, false, 0},
               {"over duplicates", 1866, true, 0},
               {"the current element", 0, false, 7},
               {"the root", 0, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingIterator message = messageWith(c.duplicate);
    if (c.startOn != 0) {
      ASSERT_EQ(message.enterChild(c.startOn), 0);
    }
    // Taken after the cursor has moved to its start, since the position as well as the content has
    // to be restored. In the case that starts on 7, the writer puts 9 over the text "x" before it
    // fails.
    const QRB::QRBMessageElement before = message.root();
    const std::vector<std::size_t> where = message.cursor();
    EXPECT_EQ(QRB::writeElement(message, c.id, 9, FailingWriter()), 5);
    EXPECT_EQ(message.root(), before);
    EXPECT_EQ(message.cursor(), where);
    EXPECT_EQ(message.selectedNamespace(), 0u);
  }
}

// The writer itself would return 0, so the 4 can only come from addChild. The value 5 must not end
// up in the parent instead.
TEST_F(WriteElementTest, AChildThatCannotBeAddedWritesNothing) {
  tree.failAddChild(1185, 4);
  const QRB::QRBMessageElement before = tree.root();
  EXPECT_EQ(QRB::writeElement(tree, 1185, 5, IdsWriter{280, 186}), 4);
  EXPECT_EQ(tree.root(), before);
  EXPECT_EQ(tree.depth(), 0u);
}

// When a removal is refused the cursor is still on the old child, so writeElement has to leave it
// itself. The first refusal ends the work: with duplicates the second one is not tried, no new
// child is added, and the result 6 is returned.
TEST_F(WriteElementTest, AChildThatCannotBeRemovedWritesNothingAndLeavesTheCursorOnTheParent) {
  const struct {
    const char* name;
    bool duplicate;
  } cases[] = {{"one old child", false}, {"duplicates", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingIterator message = messageWith(c.duplicate);
    message.failRemoveCurrent(1866, 6);
    const QRB::QRBMessageElement before = message.root();
    message.clearCalls();
    EXPECT_EQ(QRB::writeElement(message, 1866, QRBTest::envEid(), QRB::QRBGUID::Writer()), 6);
    EXPECT_EQ(message.calls(), (Calls{"enterChild(1866)", "removeCurrent()=6", "leaveChild()"}));
    EXPECT_EQ(message.depth(), 0u);
    EXPECT_EQ(message.root(), before);
  }
}

// An absent child gives -1 when mandatory and 0 otherwise, and the output keeps its earlier value
// in both cases. No leaveChild follows a failed enterChild, because the cursor has not moved and
// leaving would go one level too far up.
TEST(ReadElement, AbsentChildFailsOnlyWhenMandatory) {
  RecordingIterator tree;
  QRB::QRBEID eid = QRBTest::hostEid();
  EXPECT_EQ(QRB::readElement(tree, 1866, eid, QRB::QRBGUID::Reader(), true), -1);
  EXPECT_EQ(QRB::readElement(tree, 1866, eid, QRB::QRBGUID::Reader(), false), 0);
  EXPECT_EQ(eid, QRBTest::hostEid());
  EXPECT_EQ(tree.calls(), (Calls{"enterChild(1866)=-1", "enterChild(1866)=-1"}));
}

// The child is there but its text is malformed, so the reader's own code comes back rather than
// the -1 of a missing child. leaveChild still runs after the failed read.
TEST(ReadElement, PassesTheReadersResultOnAndReturnsToTheParent) {
  RecordingIterator tree(
      QRBTest::treeFrom(R"({"children":[[1866,{"values":[[1,"bad"]]}]]})").root());
  QRB::QRBEID eid;
  EXPECT_EQ(QRB::readElement(tree, 1866, eid, QRB::QRBGUID::Reader(), true),
            QRB::QRBGUID::kMalformedText);
  EXPECT_EQ(tree.depth(), 0u);
  EXPECT_EQ(tree.calls(), (Calls{"enterChild(1866)", "readString(1)", "leaveChild()"}));
}

TEST(ReadElement, IdZeroReadsTheCurrentElement) {
  RecordingIterator tree(
      QRBTest::treeFrom(R"({"values":[[1,"6f1c0e2a-93b4-4c1d-8e0f-0123456789ab"]]})").root());
  QRB::QRBEID eid;
  EXPECT_EQ(QRB::readElement(tree, 0, eid, QRB::QRBGUID::Reader(), true), 0);
  EXPECT_EQ(eid, QRBTest::envEid());
  // A single read and no enterChild or leaveChild: id 0 means the element under the cursor, as it
  // does in writeElement.
  EXPECT_EQ(tree.calls(), (Calls{"readString(1)"}));
}

}  // namespace
