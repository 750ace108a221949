// qrb_bench's main: Google Benchmark's own, except that the repetitions of all
// benchmarks run interleaved in random order unless the command line says
// otherwise. A row's cost drifts from one stretch of a run to the next on a
// shared machine by more than the differences the table compares; interleaved,
// the drift spreads over every row instead of landing on a few.
//
//   qrb_bench                                             # interleaved
//   qrb_bench --benchmark_enable_random_interleaving=false
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  bool given = false;
  for (int i = 1; i < argc; ++i) {
    given = given || std::strncmp(argv[i], "--benchmark_enable_random_interleaving",
                                  std::strlen("--benchmark_enable_random_interleaving")) == 0;
  }
  if (!given && !args.empty()) args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
