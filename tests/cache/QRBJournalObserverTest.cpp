// What an updater's journal tells its observer: each action of the journal's
// rules with its cause, EIDs and record (a table of the rules' edge cases);
// that the actions told are what the journal holds, after every event of
// random histories, against the independent model (CacheModel.h); when the
// calls come; and an observer that throws or changes itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "CacheModel.h"
#include "JournalMirror.h"
#include "QRBCommon/QRBAssert.h"
#include "QRBCommon/QRBLog.h"
#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "QRBLibCore/QRBEnvCacheUpdater.h"
#include "UpdaterFixture.h"

namespace {

using QRB::QRBEID;
using QRB::QRBEnvStatus;
using Action = QRB::QRBJournalAction;
using QRBTest::SeenAction;

class JournalObserverTest : public QRBTest::UpdaterTest {
 protected:
  JournalObserverTest() { updater->setJournalObserver(&mirror); }

  SeenAction seen(Action::Kind kind, Action::Cause cause, const QRBEID& eid,
                  const QRBEID& floatParent, const QRBEID& cachedParent, const QRBEID& sender,
                  const QRBEID& recordParent, QRBEnvStatus recordStatus) {
    return SeenAction{kind,         cause,  eid,          floatParent,
                      cachedParent, sender, recordParent, recordStatus};
  }

  QRBTest::JournalMirror mirror;
};

// The journal's rules, one case each: what the last event tells.
TEST_F(JournalObserverTest, EachRuleTellsItsActionCauseAndEnvironments) {
  const QRBEID stays = QRBEID::generate(), comingIn = QRBEID::generate(),
               leaving = QRBEID::generate(), unsent = QRBEID::generate();
  const QRBEnvStatus unknown(0, 0);
  const QRBEnvStatus running(QRBEnvStatus::StatusRunning, 0);
  const QRBEnvStatus stopped(QRBEnvStatus::StatusStopped, 0);
  const auto hosted = [&](const QRBEID& env, QRBEnvStatus s) { place(env, h1, s); };
  // e under h1, with an entry of its move to h2 made by a status event.
  const auto movingToH2 = [&] {
    hosted(e, running);
    status(e, h2, QRBEnvStatus::StatusStopped);
  };
  const auto host1Down = [&] {
    place(h1, none, running);
    place(stays, h1, running);
    place(comingIn, h2, running);
    place(leaving, h1, running);
    place(unsent, h1, running);
    status(comingIn, h1, QRBEnvStatus::StatusRunning);  // moving to h1
    status(leaving, h3, QRBEnvStatus::StatusStopped);   // moving from h1 to h3
    status(unsent, none, QRBEnvStatus::StatusStopped);  // a report without sender
  };
  // Its floats dropped, its children restored or dropped, in index order.
  const std::vector<SeenAction> host1DownTells{
      seen(Action::kDropped, Action::kFloatParentGone, comingIn, h1, h2, none, h2, running),
      seen(Action::kRestored, Action::kParentGone, leaving, h3, h1, none, h3, stopped),
      seen(Action::kDropped, Action::kNoFloatParent, unsent, none, h1, none, h1, stopped)};
  const struct {
    const char* name;
    std::function<void()> before;
    std::function<void()> last;
    std::vector<SeenAction> told;
  } cases[] = {
      {"a first status event from another host is held",
       [&] { hosted(e, running); },
       [&] { status(e, h2, QRBEnvStatus::StatusStopped); },
       {seen(Action::kAdded, Action::kStatusEvent, e, h2, h1, h2, h1, stopped)}},
      {"a first configuration event from another host is held",
       [&] { hosted(e, running); },
       [&] { config(e, h2, QRBTest::newConfig()); },
       {seen(Action::kAdded, Action::kConfigEvent, e, h2, h1, h2, h1, unknown)}},
      {"an unknown cached status restores a first status event at once",
       [&] { hosted(e, unknown); },
       [&] { status(e, h2, QRBEnvStatus::StatusRunning, 1); },
       {seen(Action::kRestored, Action::kStatusUnknown, e, h2, h1, h2, h2, QRBEnvStatus(1, 1))}},
      {"an unknown cached status restores a first configuration event at once",
       [&] { hosted(e, unknown); },
       [&] { config(e, h2); },
       {seen(Action::kRestored, Action::kStatusUnknown, e, h2, h1, h2, h2, unknown)}},
      {"a configuration from a third host changes the entry, not its float parent",
       movingToH2,
       [&] { config(e, h3, QRBTest::newConfig()); },
       {seen(Action::kChanged, Action::kConfigEvent, e, h2, h1, h3, h1, stopped)}},
      {"a later status changes the entry's status",
       [&] {
         hosted(e, running);
         config(e, h2);
       },
       [&] { status(e, h2, QRBEnvStatus::StatusPaused); },
       {seen(Action::kChanged, Action::kStatusEvent, e, h2, h1, h2, h1, QRBEnvStatus(3, 0))}},
      {"a status from a third host changes the entry too",
       movingToH2,
       [&] { status(e, h3, QRBEnvStatus::StatusRunning); },
       {seen(Action::kChanged, Action::kStatusEvent, e, h2, h1, h3, h1, running)}},
      {"the cached parent reports it gone: restored under the float parent",
       movingToH2,
       [&] { absent(e, h1); },
       {seen(Action::kRestored, Action::kReportedGone, e, h2, h1, h1, h2, stopped)}},
      {"the cached parent reports status 0: restored",
       movingToH2,
       [&] { status(e, h1, 0); },
       {seen(Action::kRestored, Action::kReportedGone, e, h2, h1, h1, h2, stopped)}},
      {"a third host reports it gone: restored",
       movingToH2,
       [&] { absent(e, h3); },
       {seen(Action::kRestored, Action::kReportedGone, e, h2, h1, h3, h2, stopped)}},
      {"the float parent itself reports it gone: dropped",
       movingToH2,
       [&] { absent(e, h2); },
       {seen(Action::kDropped, Action::kFloatParentReportedGone, e, h2, h1, h2, h1, stopped)}},
      {"an entry without float parent is restored by a report of its parent",
       [&] {
         hosted(e, running);
         status(e, none, QRBEnvStatus::StatusStopped);
       },
       [&] { absent(e, h1); },
       {seen(Action::kRestored, Action::kReportedGone, e, none, h1, h1, none, stopped)}},
      {"a host gone without sender: its floats dropped, its children restored, in index order",
       host1Down, [&] { absent(h1, none); }, host1DownTells},
      {"a host reported with status 0 without sender does the same", host1Down,
       [&] { status(h1, none, 0); }, host1DownTells},
      {"events the journal does not take tell nothing",
       [&] { hosted(e, running); },
       [&] {
         status(e, h1, QRBEnvStatus::StatusPaused);    // from the parent
         config(e, h1);                                // from the parent
         absent(e, h2);                                // another host, no entry
         status(h3, h1, QRBEnvStatus::StatusRunning);  // not cached
         updater->handleEvent(QRB::QRBAlertData(e, QRB::QRBAlertData::AlertWarning));
         absent(e, h1);  // the parent removes it
       },
       {}},
      {"destroying the updater drops its entries untold", movingToH2, [&] { updater.reset(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QRBEID& env : {e, h1, h2, h3, stays, comingIn, leaving, unsent}) cache->remove(env);
    mirror = QRBTest::JournalMirror();
    updater.reset(new QRB::QRBEnvCacheUpdater(cache));
    updater->setJournalObserver(&mirror);
    c.before();
    mirror.take();
    c.last();
    EXPECT_EQ(mirror.take(), c.told);
    EXPECT_EQ(mirror.faults, "");
  }
}

// Calls come once the event is made whole: its log entries written, the
// journal's changes and the updater's own made in the cache.
TEST_F(JournalObserverTest, CallsComeAfterTheEventsLogEntriesAndChanges) {
  struct Witness : QRB::QRBJournalObserver {
    std::function<void(const Action&)> call;
    void journalAction(const Action& action) override { call(action); }
  } witness;
  const QRBEID child = QRBEID::generate();
  place(h1, none, QRBEnvStatus(1, 0));
  place(child, h1, QRBEnvStatus(1, 0));
  status(child, h2, QRBEnvStatus::StatusStopped);
  takeLog();
  std::vector<std::string> whenCalled;
  witness.call = [&](const Action& action) {
    EXPECT_EQ(cached(child)->getParentEID(), h2) << "restored before the call";
    EXPECT_FALSE(cached(h1)) << "the updater's own removal made before the call";
    EXPECT_EQ(action.kind, Action::kRestored);
    whenCalled = log.texts();
  };
  updater->setJournalObserver(&witness);
  absent(h1, none);
  ASSERT_EQ(whenCalled.size(), 2u) << "both log entries of the event were written";
  EXPECT_EQ(whenCalled, takeLog());
}

// An observer that throws: the exception reaches the caller, the event's
// changes stand, and the actions after the throw go untold. The updater
// works on as before.
TEST_F(JournalObserverTest, AnObserverThatThrowsLeavesTheEventMade) {
  struct Throwing : QRB::QRBJournalObserver {
    int calls = 0;
    void journalAction(const Action&) override {
      ++calls;
      throw std::runtime_error("observer");
    }
  } throwing;
  const QRBEID a = QRBEID::generate(), b = QRBEID::generate();
  place(h1, none, QRBEnvStatus(1, 0));
  place(a, h1, QRBEnvStatus(1, 0));
  place(b, h1, QRBEnvStatus(1, 0));
  status(a, h2, QRBEnvStatus::StatusStopped);
  status(b, h3, QRBEnvStatus::StatusStopped);
  updater->setJournalObserver(&throwing);
  EXPECT_THROW(absent(h1, none), std::runtime_error);
  EXPECT_EQ(throwing.calls, 1) << "told after the throw";
  EXPECT_EQ(cached(a)->getParentEID(), h2);
  EXPECT_EQ(cached(b)->getParentEID(), h3) << "the event was made whole before the call";
  EXPECT_FALSE(cached(h1));

  mirror = QRBTest::JournalMirror();
  updater->setJournalObserver(&mirror);
  status(a, h3, QRBEnvStatus::StatusRunning);
  EXPECT_EQ(mirror.take(), (std::vector<SeenAction>{seen(Action::kAdded, Action::kStatusEvent, a,
                                                         h3, h2, h3, h2, QRBEnvStatus(1, 0))}));
}

// An observer may hand over to another (or to none) from inside its call:
// the rest of the event's actions go to the new one.
TEST_F(JournalObserverTest, AnObserverReplacedFromInsideItsCallHandsOverTheRest) {
  struct Handing : QRB::QRBJournalObserver {
    QRB::QRBEnvCacheUpdater* updater = nullptr;
    QRB::QRBJournalObserver* next = nullptr;
    int calls = 0;
    void journalAction(const Action&) override {
      ++calls;
      EXPECT_EQ(updater->setJournalObserver(next), this);
    }
  };
  const QRBEID a = QRBEID::generate(), b = QRBEID::generate(), c = QRBEID::generate();
  place(h1, none, QRBEnvStatus(1, 0));
  for (const QRBEID& env : {a, b, c}) {
    place(env, h1, QRBEnvStatus(1, 0));
    status(env, h2, QRBEnvStatus::StatusStopped);
  }
  mirror.take();
  Handing quits;
  quits.updater = updater.get();
  Handing hands;
  hands.updater = updater.get();
  hands.next = &quits;
  updater->setJournalObserver(&hands);
  absent(h1, none);  // three restores
  EXPECT_EQ(hands.calls, 1);
  EXPECT_EQ(quits.calls, 1) << "the second action goes to the new observer, the third to none";
  for (const QRBEID& env : {a, b, c}) EXPECT_EQ(cached(env)->getParentEID(), h2);
}

// An observer that delivers to the updater it observes overlaps the delivery
// in progress: that delivery is refused and asserted, and changes nothing.
TEST_F(JournalObserverTest, ADeliveryFromTheObserverIsRefused) {
  struct Delivering : QRB::QRBJournalObserver {
    std::function<void()> deliver;
    void journalAction(const Action&) override { deliver(); }
  } delivering;
  place(e, h1, QRBEnvStatus(1, 0));
  delivering.deliver = [&] { status(e, h3, QRBEnvStatus::StatusPaused); };
  updater->setJournalObserver(&delivering);
  const std::uint64_t failures = QRB::assertionFailureCount();
  status(e, h2, QRBEnvStatus::StatusStopped);
  EXPECT_EQ(QRB::assertionFailureCount(), failures + 1);
  updater->setJournalObserver(&mirror);
  absent(e, h1);
  EXPECT_EQ(mirror.take(), (std::vector<SeenAction>{seen(Action::kRestored, Action::kReportedGone,
                                                         e, h2, h1, h1, h2, QRBEnvStatus(2, 0))}))
      << "the refused delivery changed the entry";
}

// Random histories over a few hosts and environments: after every event, the
// entries the observer was told of are those of the model's journal.
class JournalObserverModelTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(JournalObserverModelTest, TheActionsToldAreWhatTheJournalHolds) {
  std::mt19937 random(GetParam());
  QRBTest::CacheWorld world(3, 4);
  boost::intrusive_ptr<QRB::QRBEnvCache> cache(new QRB::QRBEnvCache);
  boost::intrusive_ptr<QRB::QRBEnvCacheUpdater> updater(new QRB::QRBEnvCacheUpdater(cache));
  QRBTest::CacheModel model;
  QRBTest::JournalMirror mirror;
  updater->setJournalObserver(&mirror);
  QRB::LogCapture quiet;
  for (int step = 0; step < 2000; ++step) {
    const QRBTest::CacheEvent event = world.randomEvent(random);
    model.apply(event);
    event.deliverTo(*updater);
    SCOPED_TRACE("seed " + std::to_string(GetParam()) + " step " + std::to_string(step) + ": " +
                 event.describe());
    ASSERT_EQ(QRBTest::compareJournal(model, mirror), "");
    ASSERT_EQ(QRBTest::compareCache(model, *cache, world), "");
  }
}

INSTANTIATE_TEST_SUITE_P(FixedSeeds, JournalObserverModelTest, ::testing::Range(1u, 11u));

}  // namespace
