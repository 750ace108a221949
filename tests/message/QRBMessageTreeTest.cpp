/*
 * Tests the message tree as a cursor over nested elements: an operation acts on the element under
 * the cursor and returns 0 on success. The cursor is a path of child indexes from the root. The
 * table tests start from the shared sample, whose root has the values 1 = 7 and 2 = "two" and the
 * children 10, 20, 10; they walk to a start element, run one operation and compare the outcome.
 * The later tests cover longer sequences, the namespace and type annotation, and what copies and
 * moves carry over.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "MessageSamples.h"
#include "QRBMessage/QRBMessageTree.h"

namespace {

using QRB::QRBMessageElement;
using QRB::QRBMessageIterator;
using QRB::QRBMessageTree;
using QRB::QRBMessageValue;
using QRB::QRBMessageValueEntry;
using Ids = std::vector<std::uint32_t>;
using Cursor = std::vector<std::size_t>;
using Operation = std::function<int(QRBMessageIterator&)>;

QRBMessageValue intValue(std::int32_t v) {
  return QRBMessageValue(std::in_place_type<std::int32_t>, v);
}
QRBMessageValue textValue(std::string v) {
  return QRBMessageValue(std::in_place_type<std::string>, std::move(v));
}

// The sample tree with the cursor moved down through `ids` from the root.
class TreeTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns from this helper only, not from the test that called it. The walk then
  // stops part-way and the test goes on from wherever the cursor is.
  void enter(const Ids& ids) {
    for (std::uint32_t id : ids) ASSERT_EQ(tree.enterChild(id), 0) << "cannot enter " << id;
  }

  // Kept apart from `tree` and const, so that it can serve as the reference for an unchanged tree
  // after operations have run.
  const QRBMessageElement sample = QRBTest::sampleElement();
  QRBMessageTree tree{QRBTest::sampleElement()};
};

// Mirrors how the core library replaces a child element: an existing child of
// the id is removed, then a new one is added at the end and written.
int writeChildElement(QRBMessageIterator& it, std::uint32_t id, const Operation& writer) {
  // Removal puts the cursor back on the parent, so the addChild that follows adds a sibling of the
  // removed child. When there is no such child the cursor has not moved, and the same addChild
  // works from there too.
  if (it.enterChild(id) == 0) it.removeCurrent();
  it.addChild(id);
  const int result = writer(it);
  // Runs whatever the writer returned, so a failed write also ends with the cursor on the parent.
  it.leaveChild();
  return result;
}

// A case gives its start as child ids but the expected cursor as indexes: the start {10, 30} is
// the cursor {0, 0}, because 30 is the first child of the root's first 10. Lookup by id covers
// direct children only, so 30 cannot be entered from the root.
TEST_F(TreeTest, EachOperationGivesItsResultAndMovesTheCursorAsDocumented) {
  auto enterOp = [](std::uint32_t id) -> Operation {
    return [id](QRBMessageIterator& it) { return it.enterChild(id); };
  };
  auto addOp = [](std::uint32_t id) -> Operation {
    return [id](QRBMessageIterator& it) { return it.addChild(id); };
  };
  const Operation leaveOp = [](QRBMessageIterator& it) { return it.leaveChild(); };
  const Operation removeOp = [](QRBMessageIterator& it) { return it.removeCurrent(); };
  const Operation namespaceOp = [](QRBMessageIterator& it) { return it.setNamespace(280); };
  const Operation typeOp = [](QRBMessageIterator& it) { return it.setType(280, 188); };
  const Operation writeOp = [](QRBMessageIterator& it) { return it.writeInt(1, 2); };
  // This covers the root's own child ids, not the whole tree. Removing the grandchild 30 therefore
  // still counts as unchanged here, and that case shows its effect through the cursor moving up to
  // {0}.
  const Ids unchanged{10, 20, 10};
  const struct {
    const char* name;
    Ids start;
    Operation op;
    bool succeeds;
    Cursor cursorAfter;
    Ids rootChildrenAfter;
  } cases[] = {
      {"enter a child", {}, enterOp(20), true, {1}, unchanged},
      {"enter the first of repeated ids", {}, enterOp(10), true, {0}, unchanged},
      {"enter below a child", {10}, enterOp(30), true, {0, 0}, unchanged},
      {"enter a missing id", {}, enterOp(99), false, {}, unchanged},
      {"enter id 0", {20}, enterOp(0), false, {1}, unchanged},
      {"enter skips grandchildren", {}, enterOp(30), false, {}, unchanged},
      {"enter the element's own id", {20}, enterOp(20), false, {1}, unchanged},
      {"leave at the root", {}, leaveOp, false, {}, unchanged},
      {"leave a grandchild", {10, 30}, leaveOp, true, {0}, unchanged},
      {"add at the root", {}, addOp(40), true, {3}, {10, 20, 10, 40}},
      {"add a repeated id", {}, addOp(20), true, {3}, {10, 20, 10, 20}},
      {"add below a child", {20}, addOp(50), true, {1, 0}, unchanged},
      {"add id 0", {20}, addOp(0), false, {1}, unchanged},
      {"remove at the root", {}, removeOp, false, {}, unchanged},
      {"remove a child", {20}, removeOp, true, {}, {10, 10}},
      {"remove a grandchild", {10, 30}, removeOp, true, {0}, unchanged},
      {"setNamespace stays", {10}, namespaceOp, true, {0}, unchanged},
      {"setType stays", {10}, typeOp, true, {0}, unchanged},
      {"writeInt stays", {10, 30}, writeOp, true, {0, 0}, unchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The operations change the tree, so a case needs a fresh one. The assignment also puts the
    // cursor back at the root, where enter has to begin.
    tree = QRBMessageTree(sample);
    enter(c.start);
    QRBMessageIterator& it = tree;
    EXPECT_EQ(c.op(it) == 0, c.succeeds);
    EXPECT_EQ(tree.cursor(), c.cursorAfter);
    EXPECT_EQ(tree.depth(), c.cursorAfter.size());
    EXPECT_EQ(tree.root().childIds(), c.rootChildrenAfter);
    // The whole tree is compared only after a failure, since a successful operation may change
    // values or annotations that the list of root children does not show.
    if (!c.succeeds) {
      EXPECT_EQ(tree.root(), sample) << "a failed operation changed the tree";
    }
  }
}

TEST_F(TreeTest, ReadsTakeTheCurrentElementsValueOfThatKindOrLeaveOutAlone) {
  const struct {
    const char* name;
    Ids start;
    std::uint32_t id;
    // Picks the read call and also which alternative of `expected` is looked at. Cases that find
    // nothing leave `expected` as {}, and it is not read for them.
    bool asInt;
    bool found;
    QRBMessageValue expected;
  } cases[] = {
      {"integer", {}, 1, true, true, intValue(7)},
      {"text", {}, 2, false, true, textValue("two")},
      {"integer absent", {}, 99, true, false, {}},
      {"text absent", {}, 99, false, false, {}},
      {"integer asked, text stored", {}, 2, true, false, {}},
      {"text asked, integer stored", {}, 1, false, false, {}},
      {"id 0", {}, 0, true, false, {}},
      {"the current element, not the root", {10}, 1, true, true, intValue(100)},
      {"not the parent's value", {20}, 1, true, false, {}},
      {"not the parent's text", {20}, 2, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reads do not change the tree, so going back to the root is enough and no new tree is needed.
    tree.rewind();
    enter(c.start);
    const QRBMessageIterator& it = tree;
    if (c.asInt) {
      // Starts at a number no case stores, so a failed read that still wrote to `out` would be
      // noticed. The text branch does the same with "untouched".
      std::int32_t out = -99;
      EXPECT_EQ(it.readInt(out, c.id) == 0, c.found);
      EXPECT_EQ(out, c.found ? std::get<std::int32_t>(c.expected) : -99);
    } else {
      std::string out = "untouched";
      EXPECT_EQ(it.readString(out, c.id) == 0, c.found);
      EXPECT_EQ(out, c.found ? std::get<std::string>(c.expected) : "untouched");
    }
    EXPECT_EQ(tree.cursor().size(), c.start.size()) << "a read moved the cursor";
  }
}

// An id holds one value whatever its kind, so writing the other kind replaces it at the same
// position: "one" over id 1 gives {1, "one"}, {2, "two"}. A new id goes to the end, and id 0 is
// refused with the values left as they were.
TEST_F(TreeTest, WritesAppendNewIdsAndReplaceExistingOnesInPlace) {
  // Both limits are constexpr so that the lambda in the "extremes" case can use them without a
  // capture.
  constexpr std::uint32_t kMaxId = std::numeric_limits<std::uint32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const struct {
    const char* name;
    Operation op;
    bool succeeds;
    std::vector<QRBMessageValueEntry> rootValuesAfter;
  } cases[] = {
      {"new integer",
       [](QRBMessageIterator& it) { return it.writeInt(5, 3); },
       true,
       {{1, intValue(7)}, {2, textValue("two")}, {3, intValue(5)}}},
      {"integer over integer",
       [](QRBMessageIterator& it) { return it.writeInt(8, 1); },
       true,
       {{1, intValue(8)}, {2, textValue("two")}}},
      {"text over integer",
       [](QRBMessageIterator& it) { return it.writeString("one", 1); },
       true,
       {{1, textValue("one")}, {2, textValue("two")}}},
      {"integer over text",
       [](QRBMessageIterator& it) { return it.writeInt(2, 2); },
       true,
       {{1, intValue(7)}, {2, intValue(2)}}},
      {"empty text",
       [](QRBMessageIterator& it) { return it.writeString("", 3); },
       true,
       {{1, intValue(7)}, {2, textValue("two")}, {3, textValue("")}}},
      {"extremes",
       [](QRBMessageIterator& it) { return it.writeInt(kMin, kMaxId); },
       true,
       {{1, intValue(7)}, {2, textValue("two")}, {kMaxId, intValue(kMin)}}},
      {"integer id 0",
       [](QRBMessageIterator& it) { return it.writeInt(1, 0); },
       false,
       {{1, intValue(7)}, {2, textValue("two")}}},
      {"text id 0",
       [](QRBMessageIterator& it) { return it.writeString("x", 0); },
       false,
       {{1, intValue(7)}, {2, textValue("two")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree = QRBMessageTree(sample);
    EXPECT_EQ(c.op(tree) == 0, c.succeeds);
    EXPECT_EQ(tree.root().values(), c.rootValuesAfter);
  }
}

TEST_F(TreeTest, WritesGoToTheCurrentElementOnly) {
  // The cursor is now two levels down, on the child 30 of the first 10. Writing id 1 there must
  // leave the id 1 of the root and that of the 10 alone.
  enter({10, 30});
  EXPECT_EQ(tree.writeString("deep", 1), 0);
  tree.rewind();
  EXPECT_EQ(tree.root().values(), sample.values());
  EXPECT_EQ(tree.root().child(0).values(), sample.child(0).values());
  EXPECT_EQ(tree.root().child(0).child(0).findString(1), "deep");
}

// The root's ids are 10, 20, 10 and the new 10 sits at index 3. Removal by id would take index 0
// instead, and the tree would no longer equal the sample; the value 300 tells the new element from
// the older ones.
TEST_F(TreeTest, RemoveCurrentRemovesTheElementUnderTheCursorNotTheFirstOfItsId) {
  ASSERT_EQ(tree.addChild(10), 0);  // a third 10, now current
  ASSERT_EQ(tree.writeInt(300, 1), 0);
  ASSERT_EQ(tree.removeCurrent(), 0);
  EXPECT_EQ(tree.root(), sample);
  EXPECT_EQ(tree.depth(), 0u);
}

TEST_F(TreeTest, ReplacingAChildElementLeavesExactlyOneAtTheEnd) {
  auto writeText = [](const char* text) {
    return [text](QRBMessageIterator& it) { return it.writeString(text, 1); };
  };
  EXPECT_EQ(writeChildElement(tree, 20, writeText("first")), 0);
  // The first call turned 10, 20, 10 into 10, 10, 20. This one removes that 20 and appends
  // another, so the ids stay the same and only the text changes.
  EXPECT_EQ(writeChildElement(tree, 20, writeText("second")), 0);
  EXPECT_EQ(tree.depth(), 0u);
  EXPECT_EQ(tree.root().childIds(), (Ids{10, 10, 20}));
  EXPECT_EQ(tree.root().child(2).values(),
            (std::vector<QRBMessageValueEntry>{{1, textValue("second")}}));

  // With a repeated id the first one is replaced; the later one stays as it was.
  EXPECT_EQ(writeChildElement(tree, 10, writeText("new")), 0);
  // Taking the first 10 out of 10, 10, 20 leaves 10, 20, and the new 10 goes last. Index 0 is now
  // the 10 that holds 200, and index 2 is the one just written.
  EXPECT_EQ(tree.root().childIds(), (Ids{10, 20, 10}));
  EXPECT_EQ(tree.root().child(0).findInt(1), 200);
  EXPECT_EQ(tree.root().child(2).childCount(), 0u) << "the replaced child kept its children";
  EXPECT_EQ(tree.root().child(2).findString(1), "new");
}

// Removal leaves 20, 10, so the added 10 lands at index 2. It gets the value 1, but entering 10
// again takes the first match, which is the older one at index 1 with 200.
TEST_F(TreeTest, ChildElementsCanBeWrittenAgainAfterRemoval) {
  enter({10});
  ASSERT_EQ(tree.removeCurrent(), 0);
  ASSERT_EQ(tree.addChild(10), 0);
  EXPECT_EQ(tree.cursor(), (Cursor{2}));
  EXPECT_EQ(tree.writeInt(1, 1), 0);
  ASSERT_EQ(tree.leaveChild(), 0);
  ASSERT_EQ(tree.enterChild(10), 0);
  EXPECT_EQ(tree.current().findInt(1), 200) << "the survivor is now the first 10";
}

// The selected namespace belongs to the tree, while the annotation belongs to the element under
// the cursor. The steps change one at a time to show that neither follows from the other.
TEST(QRBMessageTreeTest, TypedWritesAnnotateWithTheNamespaceGivenToSetType) {
  QRBMessageTree tree;
  // The sequence a typed record write makes on its element.
  ASSERT_EQ(tree.addChild(1866), 0);
  EXPECT_EQ(tree.setNamespace(280), 0);
  EXPECT_EQ(tree.selectedNamespace(), 280u);
  EXPECT_FALSE(tree.current().hasType()) << "selecting a namespace annotates nothing";
  EXPECT_EQ(tree.setType(280, 188), 0);
  EXPECT_EQ(tree.writeInt(3, 1405), 0);
  EXPECT_EQ(tree.setNamespace(0), 0);
  EXPECT_EQ(tree.selectedNamespace(), 0u);
  EXPECT_TRUE(tree.current().hasType()) << "clearing the namespace keeps the annotation";
  EXPECT_EQ(tree.current().nsid(), 280u);
  EXPECT_EQ(tree.current().typeId(), 188u);
  EXPECT_FALSE(tree.root().hasType());

  // Another namespace than the selected one: the element gets the one given.
  EXPECT_EQ(tree.setNamespace(298), 0);
  EXPECT_EQ(tree.setType(292, 121), 0);
  EXPECT_EQ(tree.current().nsid(), 292u);
  EXPECT_EQ(tree.current().typeId(), 121u);

  // Namespace 0 with a type is an annotation too.
  EXPECT_EQ(tree.setType(0, 150), 0);
  EXPECT_TRUE(tree.current().hasType());
  EXPECT_EQ(tree.current().nsid(), 0u);

  tree.rewind();
  EXPECT_EQ(tree.depth(), 0u);
  EXPECT_EQ(tree.selectedNamespace(), 298u) << "rewind moves only the cursor";
}

// A copy takes the elements but neither the cursor nor the selected namespace, so code that copies
// a tree has to walk down again before it writes.
TEST(QRBMessageTreeTest, CopiesAreDeepAndStartAtTheRoot) {
  QRBMessageTree tree{QRBTest::sampleElement()};
  ASSERT_EQ(tree.enterChild(10), 0);
  ASSERT_EQ(tree.setNamespace(280), 0);

  QRBMessageTree copy = tree;
  EXPECT_EQ(copy.depth(), 0u);
  EXPECT_EQ(copy.selectedNamespace(), 0u);
  EXPECT_EQ(copy.root(), tree.root());
  ASSERT_EQ(copy.enterChild(10), 0);
  ASSERT_EQ(copy.writeInt(-1, 1), 0);
  // The original's cursor is still on its own 10, so this reads the counterpart of the element the
  // copy has just changed.
  EXPECT_EQ(tree.current().findInt(1), 100) << "the copy shares elements with the original";

  QRBMessageTree assigned;
  assigned = tree;
  EXPECT_EQ(assigned.depth(), 0u);
  EXPECT_EQ(assigned.root(), tree.root());
  // Assignment to itself must keep the elements, which would be lost if the target were emptied
  // before the source was read.
  assigned = assigned;
  EXPECT_EQ(assigned.root(), tree.root());
}

// Unlike a copy, a move carries the cursor and the selected namespace along. Entering 10 and then
// 30 gives {0, 0}, and leaveChild on the new tree goes up from there to the 10 that holds 100.
TEST(QRBMessageTreeTest, MovesTakeTheCursorAndLeaveAnEmptyTree) {
  QRBMessageTree tree{QRBTest::sampleElement()};
  ASSERT_EQ(tree.enterChild(10), 0);
  ASSERT_EQ(tree.enterChild(30), 0);
  ASSERT_EQ(tree.setNamespace(280), 0);

  QRBMessageTree moved = std::move(tree);
  EXPECT_EQ(moved.cursor(), (Cursor{0, 0}));
  EXPECT_EQ(moved.selectedNamespace(), 280u);
  EXPECT_EQ(moved.leaveChild(), 0);
  EXPECT_EQ(moved.current().findInt(1), 100);

  // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from state is documented.
  EXPECT_EQ(tree.root(), QRBMessageElement());
  EXPECT_EQ(tree.depth(), 0u);
  EXPECT_EQ(tree.addChild(1), 0) << "a moved-from tree is usable";

  QRBMessageTree target;
  target = std::move(moved);
  // `moved` had left the 30 before it was moved again, so the path that arrives here is one step
  // long.
  EXPECT_EQ(target.cursor(), (Cursor{0}));
  EXPECT_EQ(target.current().findInt(1), 100);
}

// The given element has the id 1866, but as a root it reports 0. Its contents are kept, as the
// value under id 1 shows.
TEST(QRBMessageTreeTest, TheRootHasIdZero) {
  QRBMessageElement element(1866);
  element.setInt(1, 1);
  QRBMessageTree tree(element);
  EXPECT_EQ(tree.root().id(), 0u);
  EXPECT_EQ(tree.root().findInt(1), 1);
  EXPECT_EQ(QRBMessageTree().root().id(), 0u);
}

}  // namespace
