// Delivery cost of the typed dispatcher by number of receivers.
#include <benchmark/benchmark.h>

#include "QRBLibCore/QRBDispatcher.h"

namespace {

struct Record {
  int value = 0;
};

class Sink : public QRB::QRBReceiver<Record> {
 public:
  void handleEvent(const Record& record) override { benchmark::DoNotOptimize(total += record.value); }
  long total = 0;
};

void BM_DispatcherDelivery(benchmark::State& state) {
  QRB::QRBDispatcher<Record> dispatcher;
  for (int i = 0; i < state.range(0); ++i) {
    dispatcher.subscribe(QRB::QRBDispatcher<Record>::ReceiverHandle(new Sink), i % 3);
  }
  Record record{1};
  for (auto _ : state) dispatcher.handleEvent(record);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DispatcherDelivery)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
