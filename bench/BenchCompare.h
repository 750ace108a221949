// How the compared benchmarks run: medians of ten short repetitions, which
// damp the noise of a shared machine, with only the aggregates on the console.
// qrb_bench interleaves the repetitions of all benchmarks at random (see
// BenchMain.cpp), so a slow stretch of the machine spreads over every row
// instead of landing on one.
//
//   BENCHMARK(BM_Something)->Apply(QRBBench::compared);
#pragma once

#include <benchmark/benchmark.h>

namespace QRBBench {

inline void compared(benchmark::internal::Benchmark* run) {
  run->Repetitions(10)->DisplayAggregatesOnly(true)->MinTime(0.2);
}

}  // namespace QRBBench
