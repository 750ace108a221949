// Writing and reading every registered record type through its parser
// factory, as the agent's message layer does, on an in-memory message tree.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "QRBFunctionalityCore/QRBParserFactory.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBLibCore.h"

namespace {

using Factory = QRB::QRBDerivedParserFactory<QRB::QRBEventData, QRB::QRBEventData>;

Factory* factoryFor(const std::string& key) {
  return Factory::factoryInternalData()->findByKey(key);
}

void BM_FactoryWrite(benchmark::State& state, const std::string& key) {
  Factory* factory = factoryFor(key);
  const auto record = factory->create();
  for (auto _ : state) {
    QRB::QRBMessageTree tree;
    benchmark::DoNotOptimize(factory->write(tree, record.get()));
  }
  state.SetItemsProcessed(state.iterations());
}

// Writing over a message that already holds the record: the write keeps a
// copy of the element, to put back if it fails.
void BM_FactoryWriteOver(benchmark::State& state, const std::string& key) {
  Factory* factory = factoryFor(key);
  const auto record = factory->create();
  QRB::QRBMessageTree tree;
  if (factory->write(tree, record.get()) != 0) state.SkipWithError("write failed");
  for (auto _ : state) {
    benchmark::DoNotOptimize(factory->write(tree, record.get()));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FactoryRead(benchmark::State& state, const std::string& key) {
  Factory* factory = factoryFor(key);
  const auto record = factory->create();
  QRB::QRBMessageTree tree;
  if (factory->write(tree, record.get()) != 0) state.SkipWithError("write failed");
  for (auto _ : state) {
    tree.rewind();
    QRB::QRBEventData* out = nullptr;
    benchmark::DoNotOptimize(factory->read(tree, out));
    std::unique_ptr<QRB::QRBEventData> owned(out);
  }
  state.SetItemsProcessed(state.iterations());
}

// The registry is filled when the library loads, before this runs.
const bool registered = [] {
  for (const std::string& key : Factory::factoryInternalData()->keys()) {
    benchmark::RegisterBenchmark(("BM_FactoryWrite/" + key).c_str(), BM_FactoryWrite, key);
    benchmark::RegisterBenchmark(("BM_FactoryWriteOver/" + key).c_str(), BM_FactoryWriteOver,
                                 key);
    benchmark::RegisterBenchmark(("BM_FactoryRead/" + key).c_str(), BM_FactoryRead, key);
  }
  return true;
}();

}  // namespace
