// Copy and release of a handle: the intrusive handle over QRBRefCounter (one
// pointer, the count inside the object) against std::shared_ptr (two pointers,
// a separate control block). Items are copy+release pairs.
#include <benchmark/benchmark.h>

#include <memory>

#include <boost/intrusive_ptr.hpp>

#include "BenchCompare.h"
#include "QRBCommon/QRBRefCounter.h"

namespace {

class Counted : public QRB::QRBRefCounter {};

void BM_RefCountIntrusive(benchmark::State& state) {
  const boost::intrusive_ptr<Counted> original(new Counted);
  for (auto _ : state) {
    boost::intrusive_ptr<Counted> copy(original);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RefCountIntrusive)->Name("RefCount/intrusive_ptr")->Apply(QRBBench::compared);

void BM_RefCountShared(benchmark::State& state) {
  const auto original = std::make_shared<int>(0);
  for (auto _ : state) {
    std::shared_ptr<int> copy(original);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RefCountShared)->Name("RefCount/shared_ptr")->Apply(QRBBench::compared);

}  // namespace
