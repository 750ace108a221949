/*
 * Checks that a configuration takes a copy of the message element an iterator stands on, and that
 * its writers can replay that copy through iterator operations alone. The tests parse a text into
 * a tree, enter child 1185, build a configuration there and write it to a second tree or to a
 * RecordingIterator that logs calls and injects failures. Copying needs a real QRBMessageTree, so
 * two other iterator classes exercise the path where the configuration counts as lost and refuses
 * to be written. Position matters as well: a writer has to leave the iterator on the element where
 * it started, also after a failure.
 */
#include "QRBFunctionalityCore/QRBEnvConfig.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "QRBCommon/QRBAssert.h"
#include "QRBCommon/QRBLog.h"
#include "QRBLibCore/QRBElementIO.h"
#include "QRBTrace/QRBMessageText.h"
#include "RecordTestSupport.h"
#include "RecordingIterator.h"

namespace {

using QRB::QRBEnvConfig;
using QRB::QRBMessageTree;
using QRB::QRBVEnvConfig;
using QRBTest::RecordingIterator;
using Calls = std::vector<std::string>;

// A configuration element with values of both kinds, an annotated child, a
// repeated child id and a grandchild.
const char* const kConfigText = R"({"ns":280,"type":186,
    "values":[[10,"web-1"],[11,-4],[12,{"hex":"ff00"}]],
    "children":[
      [20,{"ns":292,"type":7,"values":[[1,"a"]]}],
      [21,{"children":[[30,{"values":[[2,2147483647]]}]]}],
      [20,{}]]})";

// Positioned on the configuration, as the event reader is: child 1185.
QRBMessageTree eventWithConfig() {
  return QRBTest::treeFrom(std::string(R"({"children":[[1185,)") + kConfigText + "]]}");
}

// Only the values and children: what a configuration keeps and writes back.
QRB::QRBMessageElement contentOf(const QRB::QRBMessageElement& element) {
  // Dropping the annotation and the id lets elements from different places be compared: one test
  // sets child 1872 against child 1185.
  QRB::QRBMessageElement copy(element);
  copy.clearType();
  // The result is returned by value, so it is copied out before the temporary tree that owns the
  // root is destroyed.
  return QRB::QRBMessageTree(std::move(copy)).root();  // and id 0
}

// An iterator that is not a tree: it has nothing to enumerate.
class OpaqueIterator : public QRB::QRBMessageIterator {
 public:
  int leaveChild() const override { return -1; }
  int enterChild(std::uint32_t) const override { return -1; }
  int setNamespace(std::uint32_t) override { return 0; }
  int setType(std::uint32_t, std::uint32_t) override { return 0; }
  int addChild(std::uint32_t) override { return -1; }
  int removeCurrent() override { return -1; }
  // Reads succeed for whatever id is asked, so probing ids cannot reveal what the element really
  // holds.
  int readInt(std::int32_t& out, std::uint32_t) const override {
    out = 1;
    return 0;
  }
  int readString(std::string& out, std::uint32_t) const override {
    out = "x";
    return 0;
  }
  int writeInt(std::int32_t, std::uint32_t) override { return 0; }
  int writeString(const std::string&, std::uint32_t) override { return 0; }
};

// A module's own iterator over a tree: every operation forwards, but it is
// not a QRBMessageTree, so a configuration cannot copy the element it stands on.
class ForwardingIterator : public QRB::QRBMessageIterator {
 public:
  explicit ForwardingIterator(QRBMessageTree& tree) : tree(tree) {}
  int leaveChild() const override { return tree.leaveChild(); }
  int enterChild(std::uint32_t id) const override { return tree.enterChild(id); }
  int setNamespace(std::uint32_t nsid) override { return tree.setNamespace(nsid); }
  int setType(std::uint32_t nsid, std::uint32_t type) override { return tree.setType(nsid, type); }
  int addChild(std::uint32_t id) override { return tree.addChild(id); }
  int removeCurrent() override { return tree.removeCurrent(); }
  int readInt(std::int32_t& out, std::uint32_t id) const override { return tree.readInt(out, id); }
  int readString(std::string& out, std::uint32_t id) const override {
    return tree.readString(out, id);
  }
  int writeInt(std::int32_t value, std::uint32_t id) override { return tree.writeInt(value, id); }
  int writeString(const std::string& value, std::uint32_t id) override {
    return tree.writeString(value, id);
  }

 private:
  // Held by reference, so the tree must outlive the forwarder, and a move through either one moves
  // the other.
  QRBMessageTree& tree;
};

TEST(QRBEnvConfig, ANullIteratorGivesAnEmptyConfiguration) {
  QRB::LogCapture log;
  const std::uint64_t before = QRB::assertionFailureCount();
  const QRBEnvConfig fromNull(nullptr, QRBEnvConfig::kEnvironmentConfig);
  EXPECT_TRUE(fromNull.isEmpty());
  EXPECT_FALSE(fromNull.isLost());
  EXPECT_EQ(fromNull.getType(), QRBEnvConfig::kEnvironmentConfig);
  EXPECT_EQ(QRB::assertionFailureCount(), before) << "no problem to report";

  // An empty configuration writes nothing at all.
  RecordingIterator out;
  EXPECT_EQ(QRBEnvConfig::Writer()(out, fromNull), 0);
  EXPECT_TRUE(out.calls().empty());
}

TEST(QRBEnvConfig, AnotherIteratorIsReportedAndNeverWrittenBackAsEmpty) {
  QRBMessageTree tree = eventWithConfig();
  ASSERT_EQ(tree.enterChild(1185), 0);
  const OpaqueIterator opaque;
  const ForwardingIterator forwarding(tree);
  const struct {
    const char* name;
    const QRB::QRBMessageIterator* it;
  } cases[] = {{"opaque", &opaque}, {"forwarding to a tree", &forwarding}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QRB::LogCapture log;
    const std::uint64_t before = QRB::assertionFailureCount();
    const QRBVEnvConfig config(c.it);
    EXPECT_EQ(QRB::assertionFailureCount(), before + 1);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_NE(log.entries()[0].text.find("QRBMessageTree"), std::string::npos)
        << log.entries()[0].text;
    EXPECT_TRUE(config.isLost());
    EXPECT_TRUE(config.isEmpty());

    // Writing it back fails instead of replacing the content with nothing,
    // also when it is copied first.
    const QRBVEnvConfig copy(config);
    RecordingIterator out;
    EXPECT_EQ(QRBEnvConfig::Writer()(out, copy), -1);
    // writeElement adds child 1872 before the writer runs, so after the writer's -1 it has to
    // remove that child and return to the root.
    EXPECT_EQ(QRB::writeElement(out, 1872, copy, QRBVEnvConfig::Writer()), -1);
    EXPECT_EQ(out.depth(), 0u);
    EXPECT_EQ(out.root(), QRB::QRBMessageElement()) << "the failed child is removed again";
  }
}

TEST(QRBEnvConfig, KeepsADeepCopyOfTheCurrentElement) {
  QRBMessageTree tree = eventWithConfig();
  ASSERT_EQ(tree.enterChild(1185), 0);
  const QRBEnvConfig config(&tree, 0);
  // A snapshot by value, taken while the tree is still intact, since the next steps alter and
  // remove the element it came from.
  const QRB::QRBMessageElement original = tree.current();

  // Changing or dropping the message afterwards does not reach the copy.
  tree.writeString("changed", 10);
  tree.removeCurrent();

  EXPECT_FALSE(config.isEmpty());
  EXPECT_EQ(config.getContent(), original);
}

TEST(QRBEnvConfig, SurvivesAReadWriteRoundTripUnchanged) {
  QRBMessageTree in = eventWithConfig();
  ASSERT_EQ(in.enterChild(1185), 0);
  const QRBEnvConfig config(&in, 0);

  QRBMessageTree out;
  ASSERT_EQ(QRB::writeElement(out, 1185, config, QRBEnvConfig::Writer()), 0);
  EXPECT_EQ(out.depth(), 0u);
  // Annotating the child selects a namespace on the tree, which must be back at 0 afterwards so
  // that it does not leak into later writes.
  EXPECT_EQ(out.selectedNamespace(), 0u);
  // Same text form: values, children, their order and annotations.
  EXPECT_EQ(QRB::toMessageText(out.root()), QRB::toMessageText(in.root()));

  ASSERT_EQ(out.enterChild(1185), 0);
  const QRBEnvConfig back(&out, 0);
  EXPECT_EQ(back, config);
}

TEST(QRBEnvConfig, WriterUsesOnlyIteratorOperationsInContentOrder) {
  QRBMessageTree in = QRBTest::treeFrom(
      R"({"values":[[10,"v"]],"children":[[20,{"ns":292,"type":7,"values":[[1,3]]}],[21,{}]]})");
  const QRBEnvConfig config(&in, 0);
  RecordingIterator out;
  ASSERT_EQ(QRBEnvConfig::Writer()(out, config), 0);
  // Values come before children, and each addChild is paired with a leaveChild. Child 20 gets its
  // annotation through one setType before its value 1 is written, while child 21 has no annotation
  // and gets no setType.
  EXPECT_EQ(out.calls(), (Calls{"writeString(\"v\",10)", "addChild(20)", "setType(292,7)",
                                "writeInt(3,1)", "leaveChild()", "addChild(21)", "leaveChild()"}));
  EXPECT_EQ(contentOf(out.root()), contentOf(in.root()));
}

// A failure deep in the content has to unwind the levels entered so far. Value 2 sits in child 30
// of child 21, so its write fails at depth 3 and the writer must leave two levels to be back at
// depth 1 on 1185. The code 9 differs from the -1 used elsewhere, which shows that the iterator's
// own result is passed on.
TEST(QRBEnvConfig, WriterStopsAtTheFirstFailureBackOnItsElement) {
  QRBMessageTree in = eventWithConfig();
  ASSERT_EQ(in.enterChild(1185), 0);
  const QRBEnvConfig config(&in, 0);

  const struct {
    const char* label;
    std::uint32_t id;
    bool failAdd;
  } cases[] = {{"top-level value", 11, false},
               {"value of a grandchild", 2, false},
               {"child", 21, true},
               {"grandchild", 30, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingIterator out;
    // addChild also enters the new child, so the writer starts at depth 1 on an id that can be
    // checked afterwards.
    out.addChild(1185);
    if (c.failAdd) {
      out.failAddChild(c.id, 9);
    } else {
      out.failWrite(c.id, 9);
    }
    EXPECT_EQ(QRBEnvConfig::Writer()(out, config), 9);
    EXPECT_EQ(out.depth(), 1u);
    EXPECT_EQ(out.current().id(), 1185u);
  }
}

TEST(QRBVEnvConfig, WriterAnnotatesTwiceAroundTheSameContent) {
  QRBMessageTree in = eventWithConfig();
  ASSERT_EQ(in.enterChild(1185), 0);
  const QRBVEnvConfig config(&in);
  EXPECT_EQ(config.getType(), QRBEnvConfig::kVirtualEnvConfig);

  RecordingIterator out;
  ASSERT_EQ(QRB::writeElement(out, 1872, config, QRBVEnvConfig::Writer()), 0);
  // The outer pair 292/121 comes first, then the inner pair 280/186 on the same element. The
  // setType(292,7) belongs to child 20 of the content, and the two setNamespace(0) calls close the
  // inner and the outer annotation.
  EXPECT_EQ(out.annotationCalls(),
            (Calls{"setNamespace(292)", "setType(292,121)", "setNamespace(280)", "setType(280,186)",
                   "setType(292,7)", "setNamespace(0)", "setNamespace(0)"}));
  const QRB::QRBMessageElement& written = out.root().child(0);
  EXPECT_EQ(written.id(), 1872u);
  // The inner writer annotates last, so its ids stand.
  EXPECT_EQ(written.nsid(), 280u);
  EXPECT_EQ(written.typeId(), 186u);
  EXPECT_EQ(contentOf(written), contentOf(in.current()));
}

}  // namespace
