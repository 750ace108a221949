// How the compared benchmarks run: medians of a few short repetitions, which
// damp the noise of a shared machine, with only the aggregates on the console.
//
//   BENCHMARK(BM_Something)->Apply(QRBBench::compared);
#pragma once

#include <benchmark/benchmark.h>

namespace QRBBench {

inline void compared(benchmark::internal::Benchmark* run) {
  run->Repetitions(5)->DisplayAggregatesOnly(true)->MinTime(0.2);
}

}  // namespace QRBBench
