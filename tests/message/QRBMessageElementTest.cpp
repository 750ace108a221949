/*
 * Checks the in-memory message tree: an element with an id, an optional type annotation, ordered
 * values and ordered children. Most tests start from the shared sample tree, change it through the
 * element's own methods, and compare the result with a copy taken before or with a tree built
 * separately. Deep equality therefore carries much of the checking, and it has tests of its own
 * for the differences it must see. Later tests cover the reuse of elements, where cleared or
 * dropped children pass to the caller as spares and addChild takes them back. Chains of 300000
 * levels check that work on a tree does not use stack for each level.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "MessageSamples.h"
#include "QRBMessage/QRBMessageElement.h"

namespace {

using QRB::QRBMessageElement;
using QRB::QRBMessageValue;
using QRB::QRBMessageValueEntry;

// The alternative is named outright, so an expected value has exactly the kind that setInt should
// store, with no conversion choosing it.
QRBMessageValue intValue(std::int32_t v) {
  return QRBMessageValue(std::in_place_type<std::int32_t>, v);
}
QRBMessageValue textValue(std::string v) {
  return QRBMessageValue(std::in_place_type<std::string>, std::move(v));
}

// `ids` first, then enough distinct filler ids (0x00010000 + i) to make 100
// values in all.
std::vector<QRBMessageValueEntry> manyValues(std::vector<std::uint32_t> ids) {
  // The ids under test stay at the front, so the expected refusal index is their place in `ids`.
  // With three ids the loop adds 97 fillers, 0x00010000 to 0x00010060, none of which equals an id
  // the tests pass in.
  std::vector<QRBMessageValueEntry> values;
  for (const std::uint32_t id : ids) values.emplace_back(id, intValue(0));
  for (std::uint32_t i = 0; values.size() < 100; ++i)
    values.emplace_back(0x00010000 + i, intValue(1));
  return values;
}

// Each case runs its writes on a new element and compares the whole value list, so both place and
// content count. Writing 1, 2 and then 1 again must give 1 before 2 with the new number, not 2
// before 1.
TEST(QRBMessageElementTest, ValuesKeepFirstWriteOrderAndReplaceInPlace) {
  using Write = std::function<int(QRBMessageElement&)>;
  const struct {
    const char* name;
    std::vector<Write> writes;
    std::vector<QRBMessageValueEntry> expected;
  } cases[] = {
      {"appends in write order",
       {[](QRBMessageElement& e) { return e.setInt(9, 1); },
        [](QRBMessageElement& e) { return e.setString(3, "b"); },
        [](QRBMessageElement& e) { return e.setInt(5, 2); }},
       {{9, intValue(1)}, {3, textValue("b")}, {5, intValue(2)}}},
      {"a rewrite keeps the place",
       {[](QRBMessageElement& e) { return e.setInt(1, 1); },
        [](QRBMessageElement& e) { return e.setInt(2, 2); },
        [](QRBMessageElement& e) { return e.setInt(1, 3); }},
       {{1, intValue(3)}, {2, intValue(2)}}},
      {"a rewrite may change the kind",
       {[](QRBMessageElement& e) { return e.setInt(1, 1); },
        [](QRBMessageElement& e) { return e.setInt(2, 2); },
        [](QRBMessageElement& e) { return e.setString(1, "one"); },
        [](QRBMessageElement& e) { return e.setInt(1, -1); }},
       {{1, intValue(-1)}, {2, intValue(2)}}},
      {"an empty text is a value",
       {[](QRBMessageElement& e) { return e.setString(4, ""); }},
       {{4, textValue("")}}},
      {"extreme ids and numbers",
       {[](QRBMessageElement& e) {
          // The largest id is written before id 1, so a list kept sorted by id would fail here.
          return e.setInt(std::numeric_limits<std::uint32_t>::max(),
                          std::numeric_limits<std::int32_t>::min());
        },
        [](QRBMessageElement& e) { return e.setInt(1, std::numeric_limits<std::int32_t>::max()); }},
       {{std::numeric_limits<std::uint32_t>::max(),
         intValue(std::numeric_limits<std::int32_t>::min())},
        {1, intValue(std::numeric_limits<std::int32_t>::max())}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QRBMessageElement element(5);
    for (const Write& write : c.writes) EXPECT_EQ(write(element), 0);
    EXPECT_EQ(element.values(), c.expected);
  }
}

// The refused calls run one after another on the same element, and the single comparison at the
// end shows that none of them left a trace. removeChild takes an index, so childCount() is the
// first one past the end.
TEST(QRBMessageElementTest, BuildersRefuseIdZeroAndChangeNothing) {
  QRBMessageElement element = QRBTest::sampleElement();
  const QRBMessageElement before = element;
  EXPECT_NE(element.setInt(0, 1), 0);
  EXPECT_NE(element.setString(0, "x"), 0);
  EXPECT_EQ(element.addChild(0), nullptr);
  EXPECT_NE(element.removeChild(element.childCount()), 0);
  EXPECT_EQ(element, before);
}

// setValues either takes the whole list or changes nothing, and reports the index of the first
// entry it refuses. In 7, 2, 7, 2 the second 7 is at index 2 and the second 2 at index 3, so the
// answer is 2, although a search in id order would meet the repeat of 2 first.
TEST(QRBMessageElementTest, SetValuesReplacesAllOrRefusesTheFirstBadEntry) {
  const struct {
    const char* name;
    std::vector<QRBMessageValueEntry> values;
    bool accepted;
    // Compared only for refused cases; the 0 in accepted rows is a filler.
    std::size_t refusedAt;
  } cases[] = {
      {"none", {}, true, 0},
      {"distinct ids keep their order",
       {{9, intValue(1)}, {3, textValue("b")}, {5, intValue(2)}},
       true,
       0},
      {"a repeat", {{1, intValue(1)}, {2, intValue(2)}, {1, textValue("x")}}, false, 2},
      {"the first repeat in order, not the smallest id",
       {{7, intValue(1)}, {2, intValue(2)}, {7, intValue(3)}, {2, intValue(4)}},
       false,
       2},
      {"id 0", {{1, intValue(1)}, {0, intValue(2)}}, false, 1},
      {"id 0 before a repeat", {{0, intValue(1)}, {1, intValue(2)}, {1, intValue(3)}}, false, 0},
      // More than 64 values go through the radix sort, one byte of the id at a
      // time: ids that differ in one byte only, the highest included.
      {"many, differing in the highest byte only", manyValues({0x01000005, 0x02000005, 0xff000005}),
       true, 0},
      {"many, a repeat beside one differing in the highest byte",
       manyValues({0x01000005, 0x02000005, 0x01000005}), false, 2},
      {"many, a repeat beside one differing in the lowest byte",
       manyValues({0x05000001, 0x05000002, 0x05000001}), false, 2},
      {"many, a repeat of the largest id", manyValues({0xffffffff, 0x7fffffff, 0xffffffff}), false,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QRBMessageElement element = QRBTest::sampleElement();
    const QRBMessageElement before = element;
    // A copy is passed, so c.values stays whole for comparison with what the element holds and
    // with what comes back.
    std::vector<QRBMessageValueEntry> values = c.values;
    // No case expects 99, so a refusal that forgets to write the index fails the comparison.
    std::size_t refusedAt = 99;
    const int result = element.setValues(std::move(values), &refusedAt);
    if (c.accepted) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(element.values(), c.values);
      // An accepted list changes places with the old one: the vector that was passed in now holds
      // the sample's values 1 and 2.
      EXPECT_EQ(values, before.values()) << "the previous values come back";
      EXPECT_EQ(element.childCount(), before.childCount()) << "children are not touched";
    } else {
      EXPECT_NE(result, 0);
      EXPECT_EQ(refusedAt, c.refusedAt);
      EXPECT_EQ(element, before);
      EXPECT_EQ(values, c.values) << "refused values are left to the caller";
    }
  }
}

// A lookup with the wrong kind gives the same empty result as a missing id, so a caller cannot
// tell the two apart by findInt or findString alone. Id 0 finds nothing, as the builders refuse to
// store it.
TEST(QRBMessageElementTest, FindHonoursIdAndKind) {
  const QRBMessageElement element = QRBTest::sampleElement();
  EXPECT_EQ(element.findInt(1), 7);
  EXPECT_EQ(element.findString(2), "two");
  EXPECT_EQ(element.findInt(2), std::nullopt) << "a text is not an integer";
  EXPECT_EQ(element.findString(1), std::nullopt) << "an integer is not a text";
  EXPECT_EQ(element.findInt(99), std::nullopt);
  EXPECT_EQ(element.findValue(99), nullptr);
  EXPECT_EQ(element.findInt(0), std::nullopt);
}

TEST(QRBMessageElementTest, ChildrenKeepOrderAndRepeatedIds) {
  QRBMessageElement element = QRBTest::sampleElement();
  EXPECT_EQ(element.childIds(), (std::vector<std::uint32_t>{10, 20, 10}));
  ASSERT_NE(element.findChild(10), nullptr);
  EXPECT_EQ(element.findChild(10)->findInt(1), 100) << "findChild gives the first of repeated ids";
  EXPECT_EQ(element.findChild(30), nullptr) << "findChild looks at children only";

  std::vector<std::int32_t> seen;
  for (const QRBMessageElement& child : element.children()) {
    // The child with id 20 has no value 1, so -1 marks its place and the list shows all three
    // children in order.
    seen.push_back(child.findInt(1).value_or(-1));
  }
  EXPECT_EQ(seen, (std::vector<std::int32_t>{100, -1, 200}));
  EXPECT_EQ(element.children().size(), 3u);
  EXPECT_EQ(element.children()[2].findInt(1), 200);
}

TEST(QRBMessageElementTest, RemovingAChildKeepsTheOthersAndTheirAddresses) {
  QRBMessageElement element = QRBTest::sampleElement();
  // Both addresses are taken before the removal. The child at index 2 moves to index 1 but must
  // stay the same object, so that pointers held by callers remain good.
  QRBMessageElement* last = &element.child(2);
  QRBMessageElement* first = &element.child(0);
  EXPECT_EQ(element.removeChild(1), 0);
  EXPECT_EQ(element.childIds(), (std::vector<std::uint32_t>{10, 10}));
  EXPECT_EQ(&element.child(0), first);
  EXPECT_EQ(&element.child(1), last);
  last->setInt(1, 201);  // still a live element of the tree
  EXPECT_EQ(element.child(1).findInt(1), 201);
}

// Each case makes one change to a new copy of the sample. The copy is first found equal, so the
// later inequality can only come from that change, and it is checked from both sides to catch a
// comparison that looks at one operand only.
TEST(QRBMessageElementTest, EqualityIsDeepAndSeesEveryDifference) {
  using Change = std::function<void(QRBMessageElement&)>;
  const struct {
    const char* name;
    Change change;
  } cases[] = {
      {"annotation added", [](QRBMessageElement& e) { e.setType(280, 188); }},
      {"annotation (0, 0) is still an annotation", [](QRBMessageElement& e) { e.setType(0, 0); }},
      {"value changed", [](QRBMessageElement& e) { e.setInt(1, 8); }},
      {"value kind changed", [](QRBMessageElement& e) { e.setString(1, "7"); }},
      {"value added", [](QRBMessageElement& e) { e.setInt(3, 0); }},
      {"child removed", [](QRBMessageElement& e) { e.removeChild(1); }},
      {"child added", [](QRBMessageElement& e) { e.addChild(20); }},
      {"grandchild value", [](QRBMessageElement& e) { e.child(0).child(0).setInt(1, 1); }},
      {"grandchild annotation", [](QRBMessageElement& e) { e.child(0).child(0).setType(1, 2); }},
  };
  const QRBMessageElement base = QRBTest::sampleElement();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QRBMessageElement changed = base;
    EXPECT_EQ(changed, base);
    c.change(changed);
    EXPECT_NE(changed, base);
    EXPECT_NE(base, changed);
  }
}

// Order is part of equality for values and for children, even where both sides hold the same set.
// Clearing the annotation must bring an element back to equality with one that had none.
TEST(QRBMessageElementTest, EqualitySeesIdsOrderAndAnnotation) {
  EXPECT_NE(QRBMessageElement(1), QRBMessageElement(2)) << "the element's own id";

  QRBMessageElement a;
  a.setInt(1, 1);
  a.setInt(2, 2);
  QRBMessageElement b;
  b.setInt(2, 2);
  b.setInt(1, 1);
  EXPECT_NE(a, b) << "values in another order";

  QRBMessageElement c;
  c.addChild(1)->setInt(1, 1);
  c.addChild(1)->setInt(1, 2);
  QRBMessageElement d;
  d.addChild(1)->setInt(1, 2);
  d.addChild(1)->setInt(1, 1);
  EXPECT_NE(c, d) << "children with the same id in another order";

  QRBMessageElement typed;
  typed.setType(280, 188);
  QRBMessageElement other;
  other.setType(280, 187);
  EXPECT_NE(typed, other);
  other.setType(280, 188);
  EXPECT_EQ(typed, other);
  other.clearType();
  EXPECT_FALSE(other.hasType());
  EXPECT_EQ(other, QRBMessageElement());
}

TEST(QRBMessageElementTest, CopiesAreDeepAndMovesEmptyTheSource) {
  QRBMessageElement original = QRBTest::sampleElement();
  original.setType(298, 388);
  QRBMessageElement copy = original;
  // The change is made two levels down, in the child with id 30, where a copy that shared anything
  // below its direct children would show it in the original.
  copy.child(0).child(0).setString(5, "changed");
  EXPECT_EQ(original.child(0).child(0).values().size(), 0u) << "the copy shares a grandchild";

  QRBMessageElement assigned(3);
  // The target already has an id and a child of its own; assignment must replace both rather than
  // add to them.
  assigned.addChild(4);
  assigned = original;
  EXPECT_EQ(assigned, original);
  assigned = assigned;  // self-assignment keeps the tree
  EXPECT_EQ(assigned, original);

  // The source is the altered copy, so finding "changed" afterwards shows that the moved tree is
  // that one and not the original.
  QRBMessageElement moved = std::move(copy);
  EXPECT_EQ(moved.child(0).child(0).findString(5), "changed");
  EXPECT_TRUE(copy.values().empty());  // NOLINT(bugprone-use-after-move): documented state
  EXPECT_EQ(copy.childCount(), 0u);
  EXPECT_EQ(copy.id(), 0u);
  EXPECT_TRUE(copy.hasType()) << "a moved-from element keeps its annotation";
}

// Copy, comparison and destruction must not recurse per level: a chain this
// long overflows the stack of a recursive implementation.
TEST(QRBMessageElementTest, VeryDeepTreesAreCopiedComparedAndDestroyed) {
  // The number also has to fit in 32 bits signed, because chainElement stores it as the value of
  // the deepest element.
  constexpr std::size_t kLevels = 300000;
  QRBMessageElement deep = QRBTest::chainElement(kLevels);
  QRBMessageElement copy = deep;
  EXPECT_TRUE(copy == deep);
  // The walk down is a loop for the same reason: a recursive helper would overflow the stack
  // itself. The value at the bottom shows that the copy reached the last level.
  const QRBMessageElement* bottom = &copy;
  while (bottom->childCount() > 0) bottom = &bottom->child(0);
  EXPECT_EQ(bottom->findInt(1), static_cast<std::int32_t>(kLevels));
}

// clear() empties the element and, with spares, hands over every element
// below it, emptied; a tree built again from the spares is equal to one built
// from new elements.
TEST(QRBMessageElementTest, ClearedElementsAreBuiltAgainFromTheirSpares) {
  QRBMessageElement element = QRBTest::sampleElement();
  element.setType(280, 188);
  std::vector<std::unique_ptr<QRBMessageElement>> spares;
  spares.push_back(std::make_unique<QRBMessageElement>(99));  // one already there stays
  // The sample has elements 10, 30, 20 and 10 below the root, so four join the one already in the
  // vector. The root itself is emptied in place and not handed over.
  element.clear(&spares);
  EXPECT_EQ(element, QRBMessageElement()) << "no annotation, values or children; id 0 kept";
  ASSERT_EQ(spares.size(), 5u) << "the four elements below, and the one before";
  for (const auto& spare : spares) {
    ASSERT_NE(spare, nullptr);
    EXPECT_FALSE(spare->hasType());
    EXPECT_TRUE(spare->values().empty());
    EXPECT_EQ(spare->childCount(), 0u);
  }

  // Built again from the spares, in whatever order they come.
  std::vector<const QRBMessageElement*> used;
  // addChild takes the pointer out of the vector's last slot and leaves null there, so the slot is
  // popped only after the call. Any spare will do for any id, since all were emptied.
  auto take = [&](QRBMessageElement& parent, std::uint32_t id) {
    QRBMessageElement* child = parent.addChild(id, spares.back());
    EXPECT_EQ(spares.back(), nullptr) << "the spare itself is the child";
    spares.pop_back();
    used.push_back(child);
    return child;
  };
  element.setInt(1, 7);
  element.setString(2, "two");
  QRBMessageElement* first = take(element, 10);
  first->setInt(1, 100);
  take(*first, 30);
  take(element, 20);
  take(element, 10)->setInt(1, 200);
  EXPECT_EQ(element, QRBTest::sampleElement());
  // Five spares less the four used to rebuild the sample.
  EXPECT_EQ(spares.size(), 1u);

  // Id 0 adds nothing and keeps the spare; a null spare makes a new element;
  // a spare that is not empty is emptied.
  EXPECT_EQ(element.addChild(0, spares.back()), nullptr);
  // The refused call must leave ownership with the caller, or the spare would be lost.
  EXPECT_NE(spares.back(), nullptr);
  std::unique_ptr<QRBMessageElement> none;
  ASSERT_NE(element.addChild(40, none), nullptr);
  EXPECT_EQ(element.child(3), QRBMessageElement(40));
  // The spare is a whole sample tree, so equality with a bare element of id 50 shows that its
  // values and children were dropped.
  auto full = std::make_unique<QRBMessageElement>(QRBTest::sampleElement());
  EXPECT_EQ(*element.addChild(50, full), QRBMessageElement(50));

  // Without spares the elements below are destroyed.
  element.clear();
  EXPECT_EQ(element, QRBMessageElement());
}

// A tree built again in its own elements: reuseChild renames a child and
// leaves the rest of it to the caller; keepChildren drops the children after
// the first few, handing them over as clear() does, or destroying them.
TEST(QRBMessageElementTest, ATreeIsBuiltAgainInItsOwnElements) {
  // Indexes run from 0 to 2 here. reuseChild changes only the id, so a caller that rebuilds a tree
  // must itself overwrite or remove the old values and children, as the 100 still found below
  // shows.
  QRBMessageElement element = QRBTest::sampleElement();
  const QRBMessageElement* second = &element.child(1);
  EXPECT_EQ(element.reuseChild(1, 21), second) << "the child itself";
  EXPECT_EQ(second->id(), 21u);
  ASSERT_NE(element.reuseChild(0, 11), nullptr);
  EXPECT_EQ(element.child(0).id(), 11u);
  EXPECT_EQ(element.child(0).findInt(1), 100) << "values and children stay for the caller";
  EXPECT_EQ(element.child(0).childCount(), 1u);
  EXPECT_EQ(element.reuseChild(3, 5), nullptr) << "past the children";
  EXPECT_EQ(element.reuseChild(2, 0), nullptr) << "id 0";
  // The refused rename to id 0 left the old id in place.
  EXPECT_EQ(element.child(2).id(), 10u);

  std::vector<std::unique_ptr<QRBMessageElement>> spares;
  element.keepChildren(3, &spares);
  EXPECT_EQ(element.childCount(), 3u) << "no more than it has: nothing changes";
  // Children 1 and 2 are dropped. Neither has anything below it, so exactly two spares arrive.
  element.keepChildren(1, &spares);
  ASSERT_EQ(element.childCount(), 1u);
  EXPECT_EQ(element.child(0).id(), 11u);
  EXPECT_EQ(element.child(0).childCount(), 1u) << "the kept child keeps what is below it";
  ASSERT_EQ(spares.size(), 2u);
  for (const auto& spare : spares) {
    EXPECT_TRUE(spare->values().empty());
    EXPECT_EQ(spare->childCount(), 0u);
  }
  EXPECT_EQ(element.findInt(1), 7) << "its own values stay";

  // Up to a number of spares, and without spares, the rest are destroyed.
  QRBMessageElement deep = QRBTest::chainElement(300000);
  deep.addChild(2);
  // The limit counts what the vector already holds. It has two spares, so the dropped child with
  // id 2 is destroyed and the size stays 2.
  deep.keepChildren(1, &spares, 2);
  EXPECT_EQ(deep.childCount(), 1u);
  EXPECT_EQ(spares.size(), 2u);
  // With no vector, the whole chain of 300000 levels is destroyed here, which must not recurse
  // either.
  deep.keepChildren(0);
  EXPECT_EQ(deep, QRBMessageElement());
}

TEST(QRBMessageElementTest, ClearingAVeryDeepTreeHandsOverEveryLevel) {
  constexpr std::size_t kLevels = 300000;
  QRBMessageElement deep = QRBTest::chainElement(kLevels);
  std::vector<std::unique_ptr<QRBMessageElement>> spares;
  deep.clear(&spares);
  // One spare for each level below the root; the root stays with the caller.
  EXPECT_EQ(spares.size(), kLevels);
  for (const auto& spare : spares) ASSERT_EQ(spare->childCount(), 0u);

  // Up to a number of spares; the rest are destroyed, however deep.
  QRBMessageElement again = QRBTest::chainElement(kLevels);
  std::vector<std::unique_ptr<QRBMessageElement>> few;
  few.push_back(std::make_unique<QRBMessageElement>());
  // One spare is already there, so a limit of 3 leaves room for two of the 300000 elements, and
  // the other 299998 are destroyed.
  again.clear(&few, 3);
  EXPECT_EQ(again, QRBMessageElement());
  ASSERT_EQ(few.size(), 3u);
  // The elements kept must have been cut loose from the chain, or a spare would still own part of
  // the tree.
  for (const auto& spare : few) ASSERT_EQ(spare->childCount(), 0u);
}

}  // namespace
