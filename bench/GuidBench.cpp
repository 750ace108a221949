// The cost of a new GUID (QRBGUIDBase::generate, one draw of 16 bytes from the
// operating system's entropy) against the floor of a pseudo-random one: a
// per-thread mt19937_64, seeded once, as the GUID library used before. The
// floor is cheaper but not unique across a fleet (2^32 seeds), so it is here
// only to say what the system call costs. Items are GUIDs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "BenchCompare.h"
#include "QRBCore/QRBGUIDBase.h"

namespace {

QRB::QRBGUIDBase seededOnce() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  QRB::QRBGUIDBase::Bytes value;
  const std::uint64_t high = engine();
  const std::uint64_t low = engine();
  for (int i = 0; i < 8; ++i) {
    value[i] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
    value[8 + i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
  }
  value[6] = static_cast<std::uint8_t>((value[6] & 0x0f) | 0x40);
  value[8] = static_cast<std::uint8_t>((value[8] & 0x3f) | 0x80);
  return QRB::QRBGUIDBase(value);
}

void BM_GuidFloor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(seededOnce());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuidFloor)
    ->Name("GuidGenerate/Floor")
    ->Apply(QRBBench::compared)
    ->Threads(1)
    ->Threads(4);

void BM_GuidGenerate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(QRB::QRBGUIDBase::generate());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuidGenerate)
    ->Name("GuidGenerate/QRBGUIDBase")
    ->Apply(QRBBench::compared)
    ->Threads(1)
    ->Threads(4);

}  // namespace
