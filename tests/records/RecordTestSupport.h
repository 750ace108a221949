// Small helpers shared by the record tests: fixed EIDs, message trees from
// their text form, and the registered factories.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBFunctionalityCore/QRBInfo.h"
#include "QRBFunctionalityCore/QRBParserFactory.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBTrace/QRBMessageText.h"

namespace QRBTest {

using EventFactory = QRB::QRBDerivedParserFactory<QRB::QRBEventData, QRB::QRBEventData>;

inline QRB::QRBEID eidFrom(const std::string& text) {
  QRB::QRBEID eid;
  EXPECT_TRUE(QRB::QRBEID::fromString(text, eid)) << text;
  return eid;
}

inline const std::string kEnvText = "6f1c0e2a-93b4-4c1d-8e0f-0123456789ab";
inline const std::string kHostText = "0a0b0c0d-1111-4222-8333-444455556666";

inline QRB::QRBEID envEid() { return eidFrom(kEnvText); }
inline QRB::QRBEID hostEid() { return eidFrom(kHostText); }

// The tree of a text-form fixture; fails the test on a refused text.
inline QRB::QRBMessageTree treeFrom(const std::string& text) {
  QRB::QRBMessageTree tree;
  QRB::QRBMessageTextError error;
  EXPECT_TRUE(QRB::parseMessageText(text, tree, &error)) << error.toString() << "\n" << text;
  return tree;
}

inline EventFactory* factoryFor(const std::string& key) {
  return EventFactory::factoryInternalData()->findByKey(key);
}

// Writes `record` through the factory registered under `key` into `tree`,
// rewinds, and reads it back through the same factory. Null on any failure.
template <class Record>
std::unique_ptr<Record> roundTrip(const std::string& key, const Record& record,
                                  QRB::QRBMessageTree& tree) {
  EventFactory* factory = factoryFor(key);
  EXPECT_NE(factory, nullptr) << key;
  if (factory == nullptr) return nullptr;
  EXPECT_EQ(factory->write(tree, &record), 0);
  tree.rewind();
  QRB::QRBEventData* out = nullptr;
  EXPECT_EQ(factory->read(tree, out), 0);
  std::unique_ptr<QRB::QRBEventData> owned(out);
  Record* typed = dynamic_cast<Record*>(owned.get());
  EXPECT_NE(typed, nullptr);
  if (typed == nullptr) return nullptr;
  owned.release();
  return std::unique_ptr<Record>(typed);
}

// Reads `tree` (from its root) through the factory under `key`: the result,
// and whether `out` was left as it was given.
struct ReadOutcome {
  int result;
  bool outUntouched;
};
inline ReadOutcome readThrough(const std::string& key, const QRB::QRBMessageTree& tree) {
  EventFactory* factory = factoryFor(key);
  EXPECT_NE(factory, nullptr) << key;
  if (factory == nullptr) return {0, false};
  tree.rewind();
  QRB::QRBEventData sentinel;
  QRB::QRBEventData* out = &sentinel;
  const int result = factory->read(tree, out);
  const bool untouched = out == &sentinel;
  if (!untouched) delete out;
  return {result, untouched};
}

struct Parameter {
  std::string name;
  std::string text;
  bool isTemplate;
};

// The QRBInfo a toInfo is expected to produce.
inline QRB::QRBInfo expectedInfo(const std::string& text,
                                 const std::vector<Parameter>& parameters) {
  QRB::QRBInfo info(text, "", true);
  for (const Parameter& p : parameters)
    info.setParameter(QRB::QRBInfo(p.text, p.name, p.isTemplate));
  return info;
}

// Renders `record` into an info that already holds a template and a
// parameter (toInfo must replace both) and checks the result and its text.
inline void expectRendering(const QRB::QRBEventData& record, const QRB::QRBInfo& expected,
                            const std::string& rendered) {
  QRB::QRBInfo info("stale %x%", "stale", false);
  info.setParameter(QRB::QRBInfo("old", "x", true));
  record.toInfo(info);
  EXPECT_EQ(info, expected);
  EXPECT_EQ(info.render(), rendered);
}

}  // namespace QRBTest

namespace QRB {
// Readable failure messages for rendering comparisons.
inline void PrintTo(const QRBInfo& info, std::ostream* os) {
  *os << "{\"" << info.getText() << "\", \"" << info.getName() << "\", "
      << (info.isTemplate() ? "true" : "false");
  for (const QRBInfo& p : info.getParameters()) {
    *os << ", " << p.getName() << "=\"" << p.getText() << "\"/" << (p.isTemplate() ? "t" : "f");
  }
  *os << "}";
}
}  // namespace QRB
