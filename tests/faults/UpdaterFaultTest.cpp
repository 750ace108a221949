// Faults inside the environment-cache updater's handlers: allocation failure
// at every position, and a cache that throws at every call.
//
// A random history brings the cache and the journal of floating environments
// into some state; then one more event is delivered with a fault armed. After
// the exception reached the caller:
//   - the cache lock is free and every record is whole;
//   - an allocation failure left the cache exactly as it was before the event,
//     and a cache that threw left it as the model stopped after some number
//     of changes (CacheModel::candidatesAfter);
//   - the journal is in the same state as that model: a following history
//     keeps the cache equal to it event after event (the journal cannot be
//     read directly, so it is judged by what it later writes);
//   - nothing leaked once the updater and the cache are gone.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CacheModel.h"
#include "FailingAllocator.h"
#include "FaultInjection.h"
#include "JournalMirror.h"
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

// "" when the cache and the journal behave as one of `candidates`, through
// the history that follows too.
std::string judge(const History& history, const std::vector<CacheModel>& candidates,
                  QRB::QRBEnvCacheUpdater& updater, const QRB::QRBEnvCache& cache) {
  if (!QRBTest::completesOnAnotherThread([&cache] { (void)cache.getEnvs(); })) {
    return "the cache lock is still held";
  }
  std::vector<CacheModel> alive;
  std::string firstDifference;
  for (CacheModel candidate : candidates) {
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

// Counts the journal's actions it is told of, without allocating, so that it
// adds no allocation of its own to the sweep.
struct CountingObserver : QRB::QRBJournalObserver {
  long calls = 0;
  void journalAction(const QRB::QRBJournalAction&) override { ++calls; }
};

// Allocation failure at every position of the faulty event. With an observer
// (one that allocates nothing itself), an event that failed has told it
// nothing.
void sweepAllocationFailures(const History& history, bool observed) {
  long positions = 0;
  for (long k = 0;; ++k) {
    const long allocated = FailingAllocator::liveAllocations();
    bool failed = false;
    {
      QRB::LogCapture quiet;
      boost::intrusive_ptr<QRB::QRBEnvCache> cache(new QRB::QRBEnvCache);
      boost::intrusive_ptr<QRB::QRBEnvCacheUpdater> updater(new QRB::QRBEnvCacheUpdater(cache));
      CountingObserver observer;
      if (observed) updater->setJournalObserver(&observer);
      for (const CacheEvent& event : history.before) event.deliverTo(*updater);
      const long toldBefore = observer.calls;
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
      ASSERT_EQ(observer.calls, toldBefore) << "told of actions of a failed event at k=" << k;
      ++positions;
      ASSERT_EQ(judge(history, {history.candidates.front()}, *updater, *cache), "") << "k=" << k;
      updater->setJournalObserver(nullptr);
    }
    // The first round also makes the logging's and the runtime's one-time
    // allocations, so only later rounds must come back to the same count.
    if (k > 0) {
      ASSERT_EQ(FailingAllocator::liveAllocations(), allocated) << "leak at k=" << k;
    }
  }
  ::testing::Test::RecordProperty("positions", static_cast<int>(positions));
}

// A cache that throws at every call of the faulty event. With an observer,
// what it was told is what the journal holds: the actions made before the
// throw, and none of those after.
void sweepCacheFailures(const History& history, bool observed) {
  long call = 0;
  for (;; ++call) {
    QRB::LogCapture quiet;
    boost::intrusive_ptr<ThrowingCache> cache(new ThrowingCache);
    boost::intrusive_ptr<QRB::QRBEnvCacheUpdater> updater(new QRB::QRBEnvCacheUpdater(cache));
    QRBTest::JournalMirror mirror;
    if (observed) updater->setJournalObserver(&mirror);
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
    if (observed) {
      std::string difference;
      bool told = false;
      for (CacheModel candidate : history.candidates) {
        if (!QRBTest::compareCache(candidate, *cache, history.world).empty()) continue;
        difference = QRBTest::compareJournal(candidate, mirror);
        told = told || difference.empty();
      }
      ASSERT_TRUE(told) << "call " << call << ": the observer was told otherwise: " << difference;
    }
    ASSERT_EQ(judge(history, history.candidates, *updater, *cache), "") << "call " << call;
    if (observed) {
      updater->setJournalObserver(nullptr);
    }
  }
  ::testing::Test::RecordProperty("positions", static_cast<int>(call));
}

class UpdaterFaultTest : public ::testing::TestWithParam<unsigned> {
 protected:
  std::string describe() const {
    return "seed " + std::to_string(GetParam()) + ", faulty event: " + history.faulty.describe();
  }
  const History history{GetParam()};
};

TEST_P(UpdaterFaultTest, AllocationFailureAtEveryPositionLeavesCacheAndJournalAsTheyWere) {
  SCOPED_TRACE(describe());
  sweepAllocationFailures(history, false);
}

TEST_P(UpdaterFaultTest, AllocationFailureWithAnObserverTellsItNothing) {
  SCOPED_TRACE(describe());
  sweepAllocationFailures(history, true);
}

TEST_P(UpdaterFaultTest, ACacheThatThrowsAtEveryCallLeavesWholeRecordsAndAConsistentJournal) {
  SCOPED_TRACE(describe());
  sweepCacheFailures(history, false);
}

TEST_P(UpdaterFaultTest, ACacheThatThrowsTellsTheObserverTheActionsMadeBeforeIt) {
  SCOPED_TRACE(describe());
  sweepCacheFailures(history, true);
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
  // getEnvCopy(host), getEnvCopy of each entry (its cached configurations),
  // then the updates: the fifth call is update(second).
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

// The strong guarantee, path by path: one event of each kind on each of its
// paths, with an allocation failure swept over every position. After each
// failure the cache holds exactly the records it held before the event (the
// very configuration objects included) and the journal is as it was: an
// updater that got the same history without the failed event (its twin)
// behaves the same through probes that write every entry back. The run without
// failure ends like the twin given the event.
class StrongGuaranteeTest : public ::testing::Test {
 protected:
  // Hosts a, b, c; environments e, f, g.
  CacheWorld world{3, 3};
  const QRB::QRBEID& a = world.hosts[0];
  const QRB::QRBEID& b = world.hosts[1];
  const QRB::QRBEID& c = world.hosts[2];
  const QRB::QRBEID& e = world.envs[0];
  const QRB::QRBEID& f = world.envs[1];
  const QRB::QRBEID& g = world.envs[2];
  const QRB::QRBEID none;
  // Never a sender in a history: a status 0 from it writes any entry back.
  const QRB::QRBEID stranger = QRB::QRBEID::generate();

  static CacheEvent status(const QRB::QRBEID& eid, const QRB::QRBEID& from, int s, int t = 0) {
    CacheEvent event;
    event.eid = eid;
    event.source = from;
    event.status = QRB::QRBEnvStatus(s, t);
    return event;
  }
  static CacheEvent absent(const QRB::QRBEID& eid, const QRB::QRBEID& from) {
    return status(eid, from, QRB::QRBEnvStatus::StatusAbsent);
  }
  CacheEvent config(const QRB::QRBEID& eid, const QRB::QRBEID& from, bool withConfig,
                    bool withVirtual) {
    CacheEvent event;
    event.kind = CacheEvent::Config;
    event.eid = eid;
    event.source = from;
    if (withConfig) event.config = world.newConfig();
    if (withVirtual) event.virtualConfig = world.newVirtualConfig();
    return event;
  }
  static CacheEvent alert(const QRB::QRBEID& eid, int form, int type) {
    CacheEvent event;
    event.kind = CacheEvent::Alert;
    event.eid = eid;
    event.alertForm = form;
    event.alertType = type;
    return event;
  }

  struct Updater {
    boost::intrusive_ptr<QRB::QRBEnvCache> cache{new QRB::QRBEnvCache};
    boost::intrusive_ptr<QRB::QRBEnvCacheUpdater> updater{new QRB::QRBEnvCacheUpdater(cache)};
  };

  // "" when the two caches hold the same records. Configurations an event
  // carried must be the same objects; those the library made empty are
  // matched one to one, the same pair every time.
  std::string sameRecords(const QRB::QRBEnvCache& left, const QRB::QRBEnvCache& right,
                          std::map<const void*, const void*>& made) const {
    const std::vector<QRB::QRBEnv> l = left.getEnvs();
    const std::vector<QRB::QRBEnv> r = right.getEnvs();
    if (l.size() != r.size()) {
      return std::to_string(l.size()) + " records against " + std::to_string(r.size());
    }
    for (std::size_t i = 0; i < l.size(); ++i) {
      const std::string which = l[i].getEID().toString();
      if (l[i].getEID() != r[i].getEID()) return which + " against " + r[i].getEID().toString();
      if (l[i].getParentEID() != r[i].getParentEID()) return which + ": parent";
      if (l[i].getStatus() != r[i].getStatus()) return which + ": status";
      for (int reason = 0; reason < 5; ++reason) {
        if (l[i].getAlertType(reason) != r[i].getAlertType(reason)) return which + ": alert";
      }
      const std::pair<const QRB::QRBEnvConfig*, const QRB::QRBEnvConfig*> configs[] = {
          {l[i].getConfig().get(), r[i].getConfig().get()},
          {l[i].getVirtualConfig().get(), r[i].getVirtualConfig().get()}};
      for (const auto& [mine, theirs] : configs) {
        if (mine == theirs) continue;
        if (mine == nullptr || theirs == nullptr || world.isEventConfig(mine) ||
            world.isEventConfig(theirs) || !mine->isEmpty() || !theirs->isEmpty()) {
          return which + ": not the same configuration";
        }
        if (made.emplace(mine, theirs).first->second != theirs) {
          return which + ": a configuration was replaced by another empty one";
        }
      }
    }
    return "";
  }

  // Probes that bring out the journal, in one of two orders: every host goes
  // down (entries of its environments are written back, those moving to it
  // dropped); every environment gets a status 0 from a stranger (its entry is
  // written back).
  std::vector<CacheEvent> probes(bool hostsFirst) const {
    std::vector<CacheEvent> hostsDown, strangers;
    for (const QRB::QRBEID& host : world.hosts) hostsDown.push_back(absent(host, none));
    for (const QRB::QRBEID& env : world.envs) strangers.push_back(status(env, stranger, 0));
    std::vector<CacheEvent> all = hostsFirst ? hostsDown : strangers;
    const std::vector<CacheEvent>& rest = hostsFirst ? strangers : hostsDown;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  }

  // "" when `tested` and `twin` behave the same through the probes.
  std::string sameJournal(Updater& tested, Updater& twin, bool hostsFirst) const {
    std::map<const void*, const void*> made;
    std::string difference = sameRecords(*tested.cache, *twin.cache, made);
    if (!difference.empty()) return "before the probes, " + difference;
    for (const CacheEvent& probe : probes(hostsFirst)) {
      probe.deliverTo(*tested.updater);
      probe.deliverTo(*twin.updater);
      difference = sameRecords(*tested.cache, *twin.cache, made);
      if (!difference.empty()) return "after probe " + probe.describe() + ", " + difference;
    }
    return "";
  }

  void sweep(const char* path, const std::vector<CacheEvent>& history, const CacheEvent& event) {
    SCOPED_TRACE(std::string(path) + ": " + event.describe());
    long positions = 0;
    for (long k = 0;; ++k) {
      for (const bool hostsFirst : {true, false}) {
        const long allocated = FailingAllocator::liveAllocations();
        {
          QRB::LogCapture quiet;
          Updater tested, twin;
          for (const CacheEvent& earlier : history) {
            earlier.deliverTo(*tested.updater);
            earlier.deliverTo(*twin.updater);
          }
          const std::vector<QRB::QRBEnv> before = tested.cache->getEnvs();
          bool threw = false;
          bool failed = false;
          {
            FailingAllocator::ScopedFailure fail(k);
            try {
              event.deliverTo(*tested.updater);
            } catch (const std::bad_alloc&) {
              threw = true;
            }
            failed = FailingAllocator::failed();
          }
          if (!failed) {
            event.deliverTo(*twin.updater);
            ASSERT_EQ(sameJournal(tested, twin, hostsFirst), "") << "the whole event";
            positions = k;
            break;
          }
          ASSERT_TRUE(threw) << "the allocation failure was swallowed at k=" << k;
          const std::vector<QRB::QRBEnv> after = tested.cache->getEnvs();
          ASSERT_EQ(after.size(), before.size()) << "k=" << k;
          for (std::size_t i = 0; i < after.size(); ++i) {
            const QRB::QRBEnv &was = before[i], &is = after[i];
            bool same = was.getEID() == is.getEID() && was.getParentEID() == is.getParentEID() &&
                        was.getStatus() == is.getStatus() && was.getConfig() == is.getConfig() &&
                        was.getVirtualConfig() == is.getVirtualConfig();
            for (int reason = 0; reason < 5; ++reason) {
              same = same && was.getAlertType(reason) == is.getAlertType(reason);
            }
            ASSERT_TRUE(same) << "record " << was.getEID().toString() << " changed at k=" << k;
          }
          ASSERT_EQ(sameJournal(tested, twin, hostsFirst), "") << "k=" << k;
        }
        if (k > 0) {
          ASSERT_EQ(FailingAllocator::liveAllocations(), allocated) << "leak, k=" << k;
        }
      }
      if (positions == k && k > 0) break;
    }
    EXPECT_GT(positions, 0) << "the event allocates nothing";
  }
};

TEST_F(StrongGuaranteeTest, StatusEvents) {
  sweep("normal: new record", {}, status(e, a, 1));
  sweep("normal: update", {status(e, a, 1)}, status(e, a, 2, 1));
  sweep("normal: removal", {status(e, a, 1)}, absent(e, a));
  sweep("journal: first report from another host", {status(e, a, 1)}, status(e, b, 2));
  sweep("journal: later report", {status(e, a, 1), status(e, b, 2)}, status(e, b, 3));
  sweep("journal: dropped by its own host", {status(e, a, 1), status(e, b, 2)}, status(e, b, 0));
  sweep("restore: at once, status unknown", {status(e, a, 0)}, status(e, b, 2));
  sweep("restore: the old parent lets go",
        {status(e, a, 1), config(e, b, true, false), status(e, b, 2)}, absent(e, a));
  // Host a goes down: e and f move on to b and c, g (moving to a) stays.
  sweep("restore: a host goes down",
        {status(a, none, 1), status(e, a, 1), status(f, a, 1), status(g, b, 1), status(e, b, 2),
         config(f, c, false, true), status(g, a, 3)},
        absent(a, none));
}

TEST_F(StrongGuaranteeTest, ConfigurationEvents) {
  sweep("normal: new record", {}, config(e, a, true, true));
  sweep("normal: update", {status(e, a, 1)}, config(e, a, true, false));
  sweep("journal: first report from another host", {status(e, a, 1)}, config(e, b, true, false));
  // The environment moving from a to b, whose second configuration from b
  // used to lose its entry, and then the environment itself when a let go.
  sweep("journal: later report", {status(e, a, 1), config(e, b, true, false)},
        config(e, b, false, true));
  sweep("restore: at once, status unknown", {status(e, a, 0)}, config(e, b, false, true));
}

TEST_F(StrongGuaranteeTest, Alerts) {
  sweep("normal: new record", {}, alert(e, 2, 3));
  sweep("normal: update", {status(e, a, 1)}, alert(e, 1, 2));
}

}  // namespace
