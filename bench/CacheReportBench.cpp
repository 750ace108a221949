// The memory of qrbreplay's final report beside the cache it reports: a
// cache of 10^4 to 10^6 environments, built once, written as the table and
// as JSON into nothing.
//
//   CacheReport/Table/N   printCacheTable
//   CacheReport/Json/N    printCacheJson
//
// The counter extra_MiB is the process's peak resident memory while the
// report is written, over what was resident before (the cache): it stays a
// few MiB whatever N, since the reports read the cache in place and write
// one environment at a time (CacheReport.h).
#include <benchmark/benchmark.h>

#include <boost/intrusive_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <streambuf>

#include "BenchMemory.h"
#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnv.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "QRBFunctionalityCore/QRBEnvStatus.h"
#include "qrbreplay/replay/CacheReport.h"

namespace {

// Takes everything, keeps nothing.
class Sink : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// A cache of `envs` environments under 16 hosts, built once per size.
const QRB::QRBEnvCache& cacheOf(std::size_t envs) {
  static std::map<std::size_t, boost::intrusive_ptr<QRB::QRBEnvCache>> caches;
  boost::intrusive_ptr<QRB::QRBEnvCache>& cache = caches[envs];
  if (cache) return *cache;
  cache.reset(new QRB::QRBEnvCache);
  for (std::size_t i = 0; i < envs; ++i) {
    char text[64];
    std::snprintf(text, sizeof text, "e0000000-0000-4000-8000-%012zx", i);
    QRB::QRBEID eid;
    QRB::QRBEID::fromString(text, eid);
    std::snprintf(text, sizeof text, "aaaaaaaa-0000-4000-8000-%012zx", i % 16);
    QRB::QRBEID host;
    QRB::QRBEID::fromString(text, host);
    QRB::QRBEnv env(eid, nullptr);
    env.setParentEID(host);
    env.setStatus(QRB::QRBEnvStatus(1 + static_cast<std::int32_t>(i % 4), 0));
    cache->insert(env);
  }
  return *cache;
}

void BM_CacheReport(benchmark::State& state, bool json) {
  const QRB::QRBEnvCache& cache = cacheOf(static_cast<std::size_t>(state.range(0)));
  Sink sink;
  std::ostream out(&sink);
  const QRB::Replay::ReplaySummary summary;
  for (auto _ : state) {
    QRBBench::resetResidentPeak();
    const std::size_t before = QRBBench::residentNow();
    if (json) {
      QRB::Replay::printCacheJson(cache, summary, {}, out);
    } else {
      QRB::Replay::printCacheTable(cache, summary, out);
    }
    const std::size_t peak = QRBBench::residentPeak();
    state.counters["extra_MiB"] =
        static_cast<double>(peak > before ? peak - before : 0) / (1024.0 * 1024.0);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void sizes(benchmark::internal::Benchmark* run) {
  run->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_CacheReport, Table, false)->Name("CacheReport/Table")->Apply(sizes);
BENCHMARK_CAPTURE(BM_CacheReport, Json, true)->Name("CacheReport/Json")->Apply(sizes);

}  // namespace
