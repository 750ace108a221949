// formatError with the library's own map alone and with 20 registered maps,
// for a code that only the last registered map knows (the worst case).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "QRBLibCore/QRBErrors.h"

namespace {

// Module maps stay registered for the life of the process, so the 20-map case
// runs after the 1-map case (benchmarks run in registration order).
std::vector<QRB::QRBErrorMap>& moduleMaps() {
  static std::vector<QRB::QRBErrorMap> maps = [] {
    std::vector<QRB::QRBErrorMap> result(19);
    for (int m = 0; m < 19; ++m) {
      for (int c = 0; c < 20; ++c) result[m][-1000 * (m + 1) - c] = "module error %d";
    }
    return result;
  }();
  return maps;
}

void BM_FormatError(benchmark::State& state) {
  static std::size_t registeredMaps = 1;
  auto& maps = moduleMaps();
  while (registeredMaps < static_cast<std::size_t>(state.range(0))) {
    QRB::addErrorMap(&maps[registeredMaps - 1]);
    ++registeredMaps;
  }
  const std::int32_t code = state.range(0) == 1 ? -18 : -1000 * 19 - 7;
  const QRB::QRBErrorMap empty;
  std::string text;
  for (auto _ : state) {
    benchmark::DoNotOptimize(QRB::formatError(empty, code, &text, 42));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatError)->Arg(1)->Arg(20);

}  // namespace
