// formatError with the library's own map alone and with 20 registered maps,
// for a code that only the last registered map knows (the worst case): the
// checked form (a format argument, so the template that checks it against the
// text's conversion), the C varargs form, and the checked form on four
// threads at once (lookups take no lock, so they do not contend); a map
// listed and taken back (a removal waits for the lookups running, here none);
// and the heap the registry takes for each map registered (malloc's own count,
// mallinfo2), which stays a few pointers a map however many there are: the
// arrays it replaces as it grows are kept until the next removal, and they
// halve in size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "QRBLibCore/QRBErrors.h"

namespace {

// Module maps stay registered for the life of the process, so the 20-map cases
// run after the 1-map ones (benchmarks run in registration order).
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

// Lists module maps until `maps` are registered, QRBLibErrors included; any thread may ask.
void registerMaps(std::size_t maps) {
  static std::mutex mutex;
  static std::size_t registered = 1;
  std::lock_guard<std::mutex> guard(mutex);
  while (registered < maps) {
    QRB::addErrorMap(&moduleMaps()[registered - 1]);
    ++registered;
  }
}

std::int32_t codeFor(std::int64_t maps) { return maps == 1 ? -18 : -1000 * 19 - 7; }

void BM_FormatError(benchmark::State& state) {
  registerMaps(static_cast<std::size_t>(state.range(0)));
  const std::int32_t code = codeFor(state.range(0));
  const QRB::QRBErrorMap empty;
  std::string text;
  for (auto _ : state) {
    benchmark::DoNotOptimize(QRB::formatError(empty, code, &text, 42));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatError)->Arg(1)->Arg(20);

void BM_FormatErrorVarargs(benchmark::State& state) {
  registerMaps(static_cast<std::size_t>(state.range(0)));
  const std::int32_t code = codeFor(state.range(0));
  const QRB::QRBErrorMap empty;
  const auto varargs =
      static_cast<bool (*)(const QRB::QRBErrorMap&, std::int32_t, std::string*, ...)>(
          &QRB::formatError);
  std::string text;
  for (auto _ : state) {
    benchmark::DoNotOptimize(varargs(empty, code, &text, 42));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatErrorVarargs)->Arg(1)->Arg(20);

BENCHMARK(BM_FormatError)->Name("BM_FormatError/Threads")->Arg(20)->Threads(1)->Threads(4);

// One map listed and taken back again, with 20 listed; no lookup runs meanwhile.
void BM_AddAndRemoveErrorMap(benchmark::State& state) {
  registerMaps(20);
  static const QRB::QRBErrorMap map = {{-3000000, "listed and taken back"}};
  for (auto _ : state) {
    QRB::addErrorMap(&map);
    benchmark::DoNotOptimize(QRB::removeErrorMap(&map));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddAndRemoveErrorMap);

// N more maps registered, each with a code no lookup above asks for. The maps
// themselves are made before the count is taken, and stay registered.
void BM_ErrorMapRegistryHeap(benchmark::State& state) {
  static std::deque<QRB::QRBErrorMap> registered;
  static std::int32_t nextCode = -2000000;
  const auto n = static_cast<std::size_t>(state.range(0));
  double perMap = 0;
  for (auto _ : state) {
    const std::size_t first = registered.size();
    for (std::size_t i = 0; i < n; ++i) registered.push_back({{nextCode--, "registry bench"}});
    const std::size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    for (std::size_t i = first; i < registered.size(); ++i) QRB::addErrorMap(&registered[i]);
    perMap = static_cast<double>(mallinfo2().uordblks + mallinfo2().hblkhd - before) /
             static_cast<double>(n);
  }
  state.counters["heap_bytes_per_map"] = perMap;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_ErrorMapRegistryHeap)->Arg(1000)->Arg(10000)->Iterations(1);

}  // namespace
