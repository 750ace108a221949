// Every registered parser factory's read, and the error record's Reader, on
// message trees built structurally from the fuzzer's bytes.
//
// The factories are looked up in the registry when the fuzzer starts, so a
// factory registered later is covered without a change here; the alert
// records' factories are registered first, from the replay tool, as any
// module that brings alerts registers them. Each one reads
// twice: where the building left the cursor, and at the root. A read that
// succeeds must give a record that its factory writes, that reads back, and
// whose second writing equals the first; it must also render.
// A read that fails must leave the output pointer alone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBFunctionalityCore/QRBInfo.h"
#include "QRBFunctionalityCore/QRBParserFactory.h"
#include "QRBLibCore/QRBRequestErrorData.h"
#include "QRBMessage/QRBMessage.h"
#include "QRBMessage/QRBMessageTree.h"
#include "qrbreplay/replay/AlertFactories.h"

namespace {

using Factory = QRB::QRBDerivedParserFactory<QRB::QRBEventData, QRB::QRBEventData>;

void fail(const std::string& key, const char* what) {
  std::fprintf(stderr, "factory %s: %s\n", key.c_str(), what);
  std::abort();
}

struct Registered {
  std::string key;
  Factory* factory;
};

const std::vector<Registered>& registeredFactories() {
  static const std::vector<Registered> all = [] {
    QRB::Replay::registerAlertFactories();
    std::vector<Registered> found;
    const auto registry = Factory::factoryInternalData();
    for (const std::string& key : registry->keys())
      found.push_back({key, registry->findByKey(key)});
    if (found.empty()) {
      std::fprintf(stderr, "no parser factory is registered\n");
      std::abort();
    }
    return found;
  }();
  return all;
}

void checkRead(const Registered& entry, const QRB::QRBMessageTree& tree) {
  // Never a record a read could return.
  static QRB::QRBEventData marker;
  QRB::QRBEventData* const untouched = &marker;
  QRB::QRBEventData* out = untouched;
  if (entry.factory->read(tree, out) != 0) {
    if (out != untouched) fail(entry.key, "a failed read changed the output pointer");
    return;
  }
  if (out == nullptr || out == untouched) fail(entry.key, "a read succeeded without a record");
  std::unique_ptr<QRB::QRBEventData> record(out);

  QRB::QRBMessageTree first;
  if (entry.factory->write(first, record.get()) != 0) fail(entry.key, "a record read is refused");
  if (first.depth() != 0) fail(entry.key, "writing left the cursor below the record");
  QRB::QRBEventData* reread = nullptr;
  if (entry.factory->read(first, reread) != 0) fail(entry.key, "a written record does not read");
  std::unique_ptr<QRB::QRBEventData> again(reread);
  QRB::QRBMessageTree second;
  if (entry.factory->write(second, again.get()) != 0) fail(entry.key, "a reread record is refused");
  if (second.root() != first.root()) fail(entry.key, "writing a reread record differs");

  QRB::QRBInfo info;
  record->toInfo(info);
  (void)info.render();
  // Records without a subscription of their own (alerts) refuse; either way
  // the call must be safe.
  QRB::QRBMessage message;
  (void)record->addSubscriptionName(message);
}

void checkErrorData(const QRB::QRBMessageTree& tree) {
  QRB::QRBRequestErrorData data(7, "before");
  if (QRB::QRBRequestErrorData::Reader()(tree, data) != 0) return;
  QRB::QRBMessageTree written;
  if (QRB::QRBRequestErrorData::Writer()(written, data) != 0) fail("error data", "not written");
  QRB::QRBRequestErrorData back;
  if (QRB::QRBRequestErrorData::Reader()(written, back) != 0) fail("error data", "not reread");
  if (back.code != data.code || back.message != data.message) fail("error data", "changed");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)registeredFactories();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QRBFuzz::FuzzInput input(data, size);
  QRB::QRBMessageTree tree;
  QRBFuzz::buildMessageTree(input, tree);

  const std::vector<std::size_t> where = tree.cursor();
  for (const Registered& entry : registeredFactories()) {
    checkRead(entry, tree);
    // A reader must come back to the element it was given.
    if (tree.cursor() != where) fail(entry.key, "the reader moved the cursor");
  }
  checkErrorData(tree);

  tree.rewind();
  for (const Registered& entry : registeredFactories()) {
    checkRead(entry, tree);
    if (tree.depth() != 0) fail(entry.key, "the reader moved the cursor");
  }
  checkErrorData(tree);
  return 0;
}
