// The environment cache read and written by several threads while an
// updater applies a history of events to it (its deliveries from one thread,
// as the updater requires).
//
// Writer threads keep records of their own environments, and of a set they
// share, in a form that shows tearing: every field derives from one number.
// Readers must only ever see such whole records. The updater's environments
// are touched by nobody else, so at the end they must equal the independent
// model of the rules, as if nothing else had run.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CacheModel.h"
#include "QRBCommon/QRBLog.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "QRBLibCore/QRBEnvCacheUpdater.h"
#include "StressMode.h"

namespace {

// A record all of whose fields follow from `n`.
QRB::QRBEnv wholeRecord(const QRB::QRBEID& eid, const std::vector<QRB::QRBEID>& parents, int n,
                        const boost::shared_ptr<const QRB::QRBEnvConfig>& config) {
  QRB::QRBEnv env(eid, config);
  env.setParentEID(parents[n % parents.size()]);
  env.setStatus(QRB::QRBEnvStatus(n, -n));
  for (int reason = 0; reason < QRB::QRBAlertData::kReasonCount; ++reason) {
    env.setAlertType(reason, static_cast<QRB::QRBAlertData::AlertType>((n + reason) % 4));
  }
  return env;
}

bool isWhole(const QRB::QRBEnv& env, const std::vector<QRB::QRBEID>& parents) {
  const int n = env.getStatus().getStatus();
  if (n < 0 || env.getStatus().getTransition() != -n) return false;
  if (env.getParentEID() != parents[n % parents.size()]) return false;
  for (int reason = 0; reason < QRB::QRBAlertData::kReasonCount; ++reason) {
    if (env.getAlertType(reason) != (n + reason) % 4) return false;
  }
  return env.getConfig() != nullptr;
}

TEST(EnvCacheStressTest, ReadersSeeWholeRecordsWhileWritersAndAnUpdaterRun) {
  const int writers = QRBTest::stressScale(3, 8);
  const int readers = QRBTest::stressScale(2, 6);
  const int operations = QRBTest::stressScale(5000, 100000);
  const int events = QRBTest::stressScale(5000, 100000);

  QRBTest::CacheWorld world(3, 4);  // the updater's hosts and environments
  std::vector<QRB::QRBEID> parents;
  for (int i = 0; i < 3; ++i) parents.push_back(QRB::QRBEID::generate());
  std::vector<QRB::QRBEID> shared;
  for (int i = 0; i < 4; ++i) shared.push_back(QRB::QRBEID::generate());
  std::vector<std::vector<QRB::QRBEID>> own(writers);
  for (auto& set : own) {
    for (int i = 0; i < 3; ++i) set.push_back(QRB::QRBEID::generate());
  }
  const auto config = boost::make_shared<const QRB::QRBEnvConfig>(nullptr, 0);
  std::vector<QRBTest::CacheEvent> history;
  {
    std::mt19937 random(2024);
    for (int i = 0; i < events; ++i) history.push_back(world.randomEvent(random));
  }

  QRB::LogCapture quiet;
  boost::intrusive_ptr<QRB::QRBEnvCache> cache(new QRB::QRBEnvCache);
  boost::intrusive_ptr<QRB::QRBEnvCacheUpdater> updater(new QRB::QRBEnvCacheUpdater(cache));
  std::atomic<bool> updaterDone{false};
  std::atomic<long> recordsRead{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (const QRBTest::CacheEvent& event : history) event.deliverTo(*updater);
    updaterDone.store(true);
  });
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 random(w);
      for (int i = 0; i < operations || !updaterDone.load(); ++i) {
        const std::vector<QRB::QRBEID>& set = random() % 2 ? shared : own[w];
        const QRB::QRBEID& eid = set[random() % set.size()];
        const int n = static_cast<int>(random() % 1000);
        switch (random() % 4) {
          case 0:
            cache->insert(wholeRecord(eid, parents, n, config));
            break;
          case 1:
            cache->update(wholeRecord(eid, parents, n, config));
            break;
          case 2:
            cache->remove(eid);
            break;
          default:
            // The read-change-write the updater does too: whole, but not atomic.
            if (auto copy = cache->getEnvCopy(eid)) {
              ASSERT_TRUE(isWhole(*copy, parents));
              cache->update(wholeRecord(eid, parents, n, config));
            }
            break;
        }
      }
    });
  }
  for (int r = 0; r < readers; ++r) {
    threads.emplace_back([&, r] {
      for (int i = 0; i < operations || !updaterDone.load(); ++i) {
        if ((i + r) % 8 == 0) {
          for (const QRB::QRBEnv& env : cache->getEnvs()) {
            recordsRead.fetch_add(1, std::memory_order_relaxed);
            bool ours = false;
            for (const auto& eid : world.envs) ours = ours || env.getEID() == eid;
            for (const auto& eid : world.hosts) ours = ours || env.getEID() == eid;
            if (!ours) {
              ASSERT_TRUE(isWhole(env, parents)) << env.getEID().toString();
            }
          }
        } else {
          const QRB::QRBEID& eid = shared[static_cast<std::size_t>(i) % shared.size()];
          if (auto copy = cache->getEnvCopy(eid)) {
            recordsRead.fetch_add(1, std::memory_order_relaxed);
            ASSERT_EQ(copy->getEID(), eid);
            ASSERT_TRUE(isWhole(*copy, parents));
          }
          (void)cache->size();
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  // The updater's environments against the model, alone.
  QRBTest::CacheModel model;
  for (const QRBTest::CacheEvent& event : history) model.apply(event);
  for (auto& set : own) {
    for (const auto& eid : set) cache->remove(eid);
  }
  for (const auto& eid : shared) cache->remove(eid);
  EXPECT_EQ(QRBTest::compareCache(model, *cache, world), "");
  EXPECT_GT(recordsRead.load(), 0);
  RecordProperty("threads", 1 + writers + readers);
}

}  // namespace
