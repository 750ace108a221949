// Allocation failure at every position of copying, assigning, reading and
// writing message trees.
//
// Every failure is a plain std::bad_alloc: the source is unchanged, a target
// of an assignment or a read is as it was, and nothing leaks. (Copying a text
// value inside its variant once reached undefined behaviour when the text's
// allocation failed; the sanitizer builds stop on that.)
#include <gtest/gtest.h>

#include <string>

#include "FailingAllocator.h"
#include "FaultInjection.h"
#include "QRBMessage/QRBMessageElement.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBTrace/QRBMessageText.h"

namespace {

using QRBTest::FailingAllocator;

QRB::QRBMessageTree sample() {
  const std::string text(40, 't');  // long enough to allocate
  QRB::QRBMessageTree tree;
  tree.setType(280, 188);
  tree.writeInt(-3, 1405);
  tree.writeString(text, 1224);
  for (int i = 0; i < 3; ++i) {
    tree.addChild(1866);
    tree.writeString(text + std::to_string(i), 1);
    tree.writeInt(i, 2);
  }
  tree.rewind();
  return tree;
}

class MessageFaultTest : public ::testing::Test {
 protected:
  // Runs `operation` failing each of its allocations in turn; after each
  // failure nothing leaked and `check` holds.
  template <class Operation, class Check>
  void everyAllocation(Operation operation, Check check) {
    long allocated = 0;
    const long positions = QRBTest::forEachAllocationFailure(
        [&] {
          allocated = FailingAllocator::liveAllocations();
          operation();
        },
        [&](long k) {
          EXPECT_EQ(FailingAllocator::liveAllocations(), allocated) << "leak at k=" << k;
          check(k);
        },
        [&](long k) { ADD_FAILURE() << "the failure was swallowed at k=" << k; });
    EXPECT_GT(positions, 0);
    injected += positions;
  }
  void TearDown() override { RecordProperty("positions", static_cast<int>(injected)); }

  long injected = 0;

  const QRB::QRBMessageTree source = sample();
  const QRB::QRBMessageElement original = source.root();
};

TEST_F(MessageFaultTest, CopyingAnElementOrATree) {
  everyAllocation([&] { QRB::QRBMessageElement copy(source.root()); },
                  [&](long k) { EXPECT_EQ(source.root(), original) << k; });
  everyAllocation([&] { QRB::QRBMessageTree copy(source); },
                  [&](long k) { EXPECT_EQ(source.root(), original) << k; });
}

TEST_F(MessageFaultTest, AssigningLeavesTheTargetAsItWas) {
  QRB::QRBMessageTree target;
  target.writeString(std::string(30, 'o'), 9);
  const QRB::QRBMessageElement before = target.root();
  everyAllocation([&] { target = source; },
                  [&](long k) {
                    EXPECT_EQ(target.root(), before) << k;
                    EXPECT_EQ(source.root(), original) << k;
                  });
  EXPECT_EQ(target.root(), original);
}

TEST_F(MessageFaultTest, ReadingAndWritingTheTextForm) {
  const std::string text = QRB::toMessageText(original);
  everyAllocation([&] { (void)QRB::toMessageText(original, QRB::QRBMessageTextLayout::kPretty); },
                  [](long) {});
  QRB::QRBMessageTree target;
  target.writeInt(1, 9);
  const QRB::QRBMessageElement before = target.root();
  everyAllocation([&] { QRB::parseMessageText(text, target); },
                  [&](long k) { EXPECT_EQ(target.root(), before) << "k=" << k; });
  EXPECT_EQ(target.root(), original);
}

TEST_F(MessageFaultTest, WritingValuesThroughTheIterator) {
  QRB::QRBMessageTree tree = source;
  long allocated = 0;
  injected += QRBTest::forEachAllocationFailure(
      [&] {
        allocated = FailingAllocator::liveAllocations();
        tree.rewind();
        tree.writeString(std::string(50, 'n'), 1224);  // replaces a text
        tree.addChild(7);
        tree.writeString(std::string(50, 'c'), 1);
      },
      [&](long k) {
        {
          // Each step happened whole or not at all.
          const auto message = tree.root().findString(1224);
          ASSERT_TRUE(message) << k;
          EXPECT_TRUE(*message == std::string(40, 't') || *message == std::string(50, 'n')) << k;
          const QRB::QRBMessageElement* added = tree.root().findChild(7);
          if (added != nullptr && !added->values().empty()) {
            EXPECT_EQ(added->findString(1), std::string(50, 'c')) << k;
          }
        }
        // A fresh copy (the tree keeps spare cursor room it reserved), and as
        // many blocks as before.
        tree = QRB::QRBMessageTree(source);
        EXPECT_EQ(FailingAllocator::liveAllocations(), allocated) << "leak at k=" << k;
      });
}

}  // namespace
