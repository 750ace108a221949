// Faults inside the environment-cache updater's handlers: allocation failure
// at every position, and a cache that throws at every call.
//
// A random history brings the cache and the journal of floating environments
// into some state; then one more event is delivered with a fault armed. After
// the exception reached the caller:
//   - the cache lock is free and every record is whole: the cache equals the
//     model stopped after some number of changes (CacheModel::candidatesAfter);
//   - the journal is in the same state as that model: a following history
//     keeps the cache equal to it event after event (the journal cannot be
//     read directly, so it is judged by what it later writes);
//   - nothing leaked once the updater and the cache are gone.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "CacheModel.h"
#include "FailingAllocator.h"
#include "FaultInjection.h"
#include "QRBCommon/QRBLog.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "QRBLibCore/QRBEnvCacheUpdater.h"
#include "StressMode.h"

namespace {

using QRBTest::CacheEvent;
using QRBTest::CacheModel;
using QRBTest::CacheWorld;
using QRBTest::FailingAllocator;

// A cache that throws from the chosen call (counted over its four record
// operations) before doing anything.
class ThrowingCache : public QRB::QRBEnvCache {
 public:
  void throwAt(long call) const { countdown = call; }
  bool threw() const { return hasThrown; }

  boost::shared_ptr<QRB::QRBEnv> getEnvCopy(const QRB::QRBEID& eid) const override {
    hit();
    return QRBEnvCache::getEnvCopy(eid);
  }
  int insert(const QRB::QRBEnv& env) override {
    hit();
    return QRBEnvCache::insert(env);
  }
  int update(const QRB::QRBEnv& env) override {
    hit();
    return QRBEnvCache::update(env);
  }
  int remove(const QRB::QRBEID& eid) override {
    hit();
    return QRBEnvCache::remove(eid);
  }

 private:
  void hit() const {
    if (countdown < 0) return;
    if (countdown-- == 0) {
      hasThrown = true;
      throw std::runtime_error("cache failure");
    }
  }

  mutable long countdown = -1;
  mutable bool hasThrown = false;
};

struct History {
  explicit History(unsigned seed) : world(3, 4) {
    std::mt19937 random(seed);
    for (int i = 0; i < 14; ++i) before.push_back(world.randomEvent(random));
    // Every third faulty event takes a host down, the change that writes
    // back most entries at once.
    faulty = seed % 3 == 0 ? hostDown(world.hosts[random() % world.hosts.size()])
                           : world.randomEvent(random);
    for (int i = 0; i < 30; ++i) after.push_back(world.randomEvent(random));
    // Then bring out what the journal holds: every host reports on every
    // environment (entries change, records of their new parents too), and
    // every host goes down (entries are written back over those records).
    int n = 0;
    for (const QRB::QRBEID& env : world.envs) {
      for (const QRB::QRBEID& host : world.hosts) {
        CacheEvent report;
        report.eid = env;
        report.source = host;
        report.status = QRB::QRBEnvStatus(1 + n % 4, n);
        ++n;
        after.push_back(report);
      }
    }
    for (const QRB::QRBEID& host : world.hosts) after.push_back(hostDown(host));
    for (const CacheEvent& event : before) model.apply(event);
    candidates = model.candidatesAfter(faulty);
  }

  static CacheEvent hostDown(const QRB::QRBEID& host) {
    CacheEvent event;
    event.eid = host;
    event.status = QRB::QRBEnvStatus(QRB::QRBEnvStatus::StatusAbsent, 0);
    return event;
  }

  CacheWorld world;
  std::vector<CacheEvent> before;
  CacheEvent faulty;
  std::vector<CacheEvent> after;
  CacheModel model;  // after `before`
  std::vector<CacheModel> candidates;
};

// "" when the cache and the journal behave as one of the candidates, through
// the history that follows too.
std::string judge(const History& history, QRB::QRBEnvCacheUpdater& updater,
                  const QRB::QRBEnvCache& cache) {
  if (!QRBTest::completesOnAnotherThread([&cache] { (void)cache.getEnvs(); })) {
    return "the cache lock is still held";
  }
  std::vector<CacheModel> alive;
  std::string firstDifference;
  for (CacheModel candidate : history.candidates) {
    const std::string difference = QRBTest::compareCache(candidate, cache, history.world);
    if (difference.empty()) {
      alive.push_back(candidate);
    } else if (firstDifference.empty()) {
      firstDifference = difference;
    }
  }
  if (alive.empty()) return "torn cache: " + firstDifference;
  for (std::size_t i = 0; i < history.after.size(); ++i) {
    const CacheEvent& event = history.after[i];
    event.deliverTo(updater);
    std::vector<CacheModel> still;
    for (CacheModel& candidate : alive) {
      candidate.apply(event);
      const std::string difference = QRBTest::compareCache(candidate, cache, history.world);
      if (difference.empty()) {
        still.push_back(candidate);
      } else {
        firstDifference = difference;
      }
    }
    if (still.empty()) {
      return "the journal was left in no state a change could leave it: after " +
             std::to_string(i + 1) + " more events (" + event.describe() + "), " + firstDifference;
    }
    alive.swap(still);
  }
  return "";
}

class UpdaterFaultTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(UpdaterFaultTest, AllocationFailureAtEveryPositionLeavesWholeRecordsAndAConsistentJournal) {
  const History history(GetParam());
  SCOPED_TRACE("seed " + std::to_string(GetParam()) +
               ", faulty event: " + history.faulty.describe());
  long positions = 0;
  for (long k = 0;; ++k) {
    const long allocated = FailingAllocator::liveAllocations();
    bool failed = false;
    {
      QRB::LogCapture quiet;
      boost::intrusive_ptr<QRB::QRBEnvCache> cache(new QRB::QRBEnvCache);
      boost::intrusive_ptr<QRB::QRBEnvCacheUpdater> updater(new QRB::QRBEnvCacheUpdater(cache));
      for (const CacheEvent& event : history.before) event.deliverTo(*updater);
      bool threw = false;
      {
        FailingAllocator::ScopedFailure fail(k);
        try {
          history.faulty.deliverTo(*updater);
        } catch (const std::bad_alloc&) {
          threw = true;
        }
        failed = FailingAllocator::failed();
      }
      if (!failed) {
        CacheModel whole = history.candidates.back();
        ASSERT_EQ(QRBTest::compareCache(whole, *cache, history.world), "");
        break;
      }
      ASSERT_TRUE(threw) << "the allocation failure was swallowed at k=" << k;
      ++positions;
      ASSERT_EQ(judge(history, *updater, *cache), "") << "k=" << k;
    }
    // The first round also makes the logging's and the runtime's one-time
    // allocations, so only later rounds must come back to the same count.
    if (k > 0) {
      ASSERT_EQ(FailingAllocator::liveAllocations(), allocated) << "leak at k=" << k;
    }
  }
  RecordProperty("positions", static_cast<int>(positions));
}

TEST_P(UpdaterFaultTest, ACacheThatThrowsAtEveryCallLeavesWholeRecordsAndAConsistentJournal) {
  const History history(GetParam());
  SCOPED_TRACE("seed " + std::to_string(GetParam()) +
               ", faulty event: " + history.faulty.describe());
  long call = 0;
  for (;; ++call) {
    QRB::LogCapture quiet;
    boost::intrusive_ptr<ThrowingCache> cache(new ThrowingCache);
    boost::intrusive_ptr<QRB::QRBEnvCacheUpdater> updater(new QRB::QRBEnvCacheUpdater(cache));
    for (const CacheEvent& event : history.before) event.deliverTo(*updater);
    cache->throwAt(call);
    bool threw = false;
    try {
      history.faulty.deliverTo(*updater);
    } catch (const std::runtime_error&) {
      threw = true;
    }
    cache->throwAt(-1);
    if (!cache->threw()) break;
    ASSERT_TRUE(threw) << "the cache's exception was swallowed at call " << call;
    ASSERT_EQ(judge(history, *updater, *cache), "") << "call " << call;
  }
  RecordProperty("positions", static_cast<int>(call));
}

// The regular suite runs a few dozen histories; `make stress` many more.
INSTANTIATE_TEST_SUITE_P(RandomHistories, UpdaterFaultTest,
                         ::testing::Range(1u, 1u + QRBTest::stressScale(200u, 5000u)));

// A host reported gone writes back the entries of its environments one by
// one. When a later one fails, the ones already written must have left the
// journal: kept, they would be written back again by the next report and
// overwrite what their new parent said meanwhile.
TEST(UpdaterFaultRegressionTest, EntriesWrittenBackBeforeAFailureLeaveTheJournal) {
  QRB::LogCapture quiet;
  const QRB::QRBEID host = QRB::QRBEID::generate();
  const QRB::QRBEID other = QRB::QRBEID::generate();
  const QRB::QRBEID first = QRB::QRBEID::generate();
  const QRB::QRBEID second = QRB::QRBEID::generate();
  boost::intrusive_ptr<ThrowingCache> cache(new ThrowingCache);
  boost::intrusive_ptr<QRB::QRBEnvCacheUpdater> updater(new QRB::QRBEnvCacheUpdater(cache));
  auto status = [&](const QRB::QRBEID& eid, const QRB::QRBEID& from, int s) {
    updater->handleEvent(
        QRB::QRBEnvStatusEvent(eid, from, QRB::QRBEnvStatus(s, 0), QRB::QRBEnvStatus(1, 0)));
  };
  status(host, QRB::QRBEID(), 1);
  status(first, host, 1);
  status(second, host, 1);
  status(first, other, 2);  // both move to the other host: journaled
  status(second, other, 2);

  // The host goes down; writing back the second entry fails.
  // getEnvCopy(host), then per entry getEnvCopy (its cached configurations)
  // and update: the fifth call is update(second).
  cache->throwAt(4);
  EXPECT_THROW(status(host, QRB::QRBEID(), QRB::QRBEnvStatus::StatusAbsent), std::runtime_error);
  ASSERT_EQ(cache->getEnvCopy(first)->getParentEID(), other);
  ASSERT_EQ(cache->getEnvCopy(second)->getParentEID(), host);

  // The first environment's new parent reports on it; then the host is
  // reported gone again.
  status(first, other, 3);
  status(host, QRB::QRBEID(), QRB::QRBEnvStatus::StatusAbsent);

  EXPECT_EQ(cache->getEnvCopy(first)->getStatus(), QRB::QRBEnvStatus(3, 0))
      << "a written-back entry was written back again";
  EXPECT_EQ(cache->getEnvCopy(second)->getParentEID(), other);
  EXPECT_EQ(cache->getEnvCopy(second)->getStatus(), QRB::QRBEnvStatus(2, 0));
}

}  // namespace
