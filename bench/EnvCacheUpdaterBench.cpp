// Cost per event of the environment-cache updater, and per operation of its
// journal of floating environments, by number of cached environments. Log
// entries go to a sink that drops them, so the figures are the library's own.
// The journal's rows without an observer are its cost as it always was; the
// "Observed" rows add an observer that does nothing with what it is told.
#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>
#include <vector>

#include "QRBCommon/QRBLog.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "QRBFunctionalityCore/QRBEnvConfig.h"
#include "QRBLibCore/QRBEnvCacheUpdater.h"

namespace {

using QRB::QRBEID;
using QRB::QRBEnvStatus;
using QRB::QRBEnvStatusEvent;

struct NoOpObserver : QRB::QRBJournalObserver {
  void journalAction(const QRB::QRBJournalAction& action) override {
    benchmark::DoNotOptimize(&action);
  }
};

struct World {
  explicit World(std::size_t n, bool observed = false)
      : cache(new QRB::QRBEnvCache), updater(new QRB::QRBEnvCacheUpdater(cache)) {
    if (observed) updater->setJournalObserver(&observer);
    QRB::setLogSink([](const QRB::LogEntry&) {});
    auto config = boost::make_shared<const QRB::QRBEnvConfig>(nullptr, 0);
    envs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      envs.push_back(QRBEID::generate());
      QRB::QRBEnv env(envs.back(), config);
      env.setParentEID(oldHost);
      env.setStatus(QRBEnvStatus(1, 0));
      cache->insert(env);
    }
  }
  ~World() { QRB::setLogSink({}); }

  void status(const QRBEID& eid, const QRBEID& from, int s) {
    updater->handleEvent(QRBEnvStatusEvent(eid, from, QRBEnvStatus(s, 0), QRBEnvStatus(1, 0)));
  }

  const QRBEID oldHost = QRBEID::generate();
  const QRBEID newHost = QRBEID::generate();
  boost::intrusive_ptr<QRB::QRBEnvCache> cache;
  boost::intrusive_ptr<QRB::QRBEnvCacheUpdater> updater;
  std::vector<QRBEID> envs;
  NoOpObserver observer;
};

// A status event from the cached parent: read, decide, update.
void BM_UpdaterStatusFromParent(benchmark::State& state) {
  World world(static_cast<std::size_t>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    world.status(world.envs[i], world.oldHost, 1 + static_cast<int>(i % 4));
    i = (i * 7919 + 1) % world.envs.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// Every environment has a journal entry; each iteration changes one entry
// through the journal (a status event from the other host).
void journalUpdateEntry(benchmark::State& state, bool observed) {
  World world(static_cast<std::size_t>(state.range(0)), observed);
  for (const QRBEID& eid : world.envs) world.status(eid, world.newHost, 2);
  std::size_t i = 0;
  for (auto _ : state) {
    world.status(world.envs[i], world.newHost, 1 + static_cast<int>(i % 4));
    i = (i * 7919 + 1) % world.envs.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// One move of an environment between hosts and back: journal it, then the old
// parent reports it gone and the journal writes it into the cache.
void journalLogThenRestore(benchmark::State& state, bool observed) {
  World world(static_cast<std::size_t>(state.range(0)), observed);
  for (const QRBEID& eid : world.envs) world.status(eid, world.newHost, 2);
  std::vector<bool> onOldHost(world.envs.size(), true);
  std::size_t i = 0;
  for (auto _ : state) {
    const QRBEID& eid = world.envs[i];
    const QRBEID& parent = onOldHost[i] ? world.oldHost : world.newHost;
    world.status(eid, parent, QRBEnvStatus::StatusAbsent);  // restored under the other host
    world.status(eid, parent, 3);                           // a new entry back towards it
    onOldHost[i] = !onOldHost[i];
    i = (i * 7919 + 1) % world.envs.size();
  }
  state.SetItemsProcessed(state.iterations() * 2);
}

void BM_JournalUpdateEntry(benchmark::State& state) { journalUpdateEntry(state, false); }
void BM_JournalUpdateEntryObserved(benchmark::State& state) { journalUpdateEntry(state, true); }
void BM_JournalLogThenRestore(benchmark::State& state) { journalLogThenRestore(state, false); }
void BM_JournalLogThenRestoreObserved(benchmark::State& state) {
  journalLogThenRestore(state, true);
}

BENCHMARK(BM_UpdaterStatusFromParent)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_JournalUpdateEntry)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_JournalUpdateEntryObserved)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_JournalLogThenRestore)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_JournalLogThenRestoreObserved)->RangeMultiplier(10)->Range(1000, 1000000);

}  // namespace
