/*
 * Feeds config, status and alert events to a QRBEnvCacheUpdater and checks the cached record, the
 * cache operations called and the log texts. An event sent by the cached parent changes the cache
 * directly. One from another host usually waits in the updater's journal until the old parent
 * reports the env absent or goes itself, but is written back at once when the cached status is 0.
 * Tests preset records with place, which leaves no recorded call, then deliver events and drain
 * takeCalls and takeLog, so a check sees what happened since the last drain. The last fixture uses
 * a cache with hooks instead, to make deliveries overlap.
 */
#include "QRBLibCore/QRBEnvCacheUpdater.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QRBCommon/QRBAssert.h"

#include "UpdaterFixture.h"

namespace {

using QRB::QRBAlertData;
using QRB::QRBEnvStatus;
using QRBTest::newConfig;
using QRBTest::newVirtualConfig;
using Strings = std::vector<std::string>;

// These empty subclasses give each group its own suite name over the same setup. gtest builds a
// new fixture object for each test, so cache, journal and log start empty every time.
class ConfigEventTest : public QRBTest::UpdaterTest {};
class StatusEventTest : public QRBTest::UpdaterTest {};
class FloatsJournalTest : public QRBTest::UpdaterTest {};
class AlertEventTest : public QRBTest::UpdaterTest {};
class UpdaterLifetimeTest : public QRBTest::UpdaterTest {};

TEST_F(ConfigEventTest, UncachedEnvIsInsertedWithTheEventsConfigsAndSender) {
  auto c = newConfig();
  config(e, h1, c);
  auto env = cached(e);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->getParentEID(), h1);
  EXPECT_EQ(env->getStatus(), QRBEnvStatus(0, 0));
  // Comparing shared pointers compares addresses, so an equal configuration in another object
  // would fail here.
  EXPECT_EQ(env->getConfig(), c) << "shared, not copied";
  ASSERT_TRUE(env->getVirtualConfig()) << "a new empty one where the event has none";
  EXPECT_TRUE(env->getVirtualConfig()->isEmpty());
  for (int r = 0; r < QRBAlertData::kReasonCount; ++r) EXPECT_EQ(env->getAlertType(r), 0);
  // Exactly one operation: the record is complete when inserted, with no update following to fill
  // it in.
  EXPECT_EQ(cache->takeCalls(), Strings{"insert"});
  EXPECT_TRUE(takeLog().empty());
}

TEST_F(ConfigEventTest, EventFromTheParentReplacesTheRecordKeepingItsState) {
  auto c1 = newConfig();
  auto v1 = newVirtualConfig();
  QRB::QRBEnv old = place(e, h1, QRBEnvStatus(1, 2), c1, v1);
  old.setAlertType(QRBAlertData::ReasonCpu, QRBAlertData::AlertWarning);
  old.setAlertType(QRBAlertData::ReasonDisk, QRBAlertData::AlertCritical);
  // The qualified call skips the recording override. Through the virtual call this setup step
  // would add a second "update" to the list checked below.
  cache->QRBEnvCache::update(old);

  auto c2 = newConfig();
  config(e, h1, c2);
  auto env = cached(e);
  EXPECT_EQ(env->getParentEID(), h1);
  EXPECT_EQ(env->getStatus(), QRBEnvStatus(1, 2));
  EXPECT_EQ(env->getAlertType(QRBAlertData::ReasonCpu), QRBAlertData::AlertWarning);
  EXPECT_EQ(env->getAlertType(QRBAlertData::ReasonDisk), QRBAlertData::AlertCritical);
  EXPECT_EQ(env->getConfig(), c2);
  EXPECT_EQ(env->getVirtualConfig(), v1) << "carried over where the event has none";
  EXPECT_EQ(cache->takeCalls(), Strings{"update"});

  // The reverse case: the event brings only a virtual configuration, so c2 from the previous event
  // must survive while v1 gives way to v2.
  auto v2 = newVirtualConfig();
  config(e, h1, nullptr, v2);
  EXPECT_EQ(cached(e)->getConfig(), c2);
  EXPECT_EQ(cached(e)->getVirtualConfig(), v2);
}

// A config event reaches the cached record only if its sender equals the cached parent. An empty
// parent matches no host here, unlike for status events, which such a record accepts.
TEST_F(ConfigEventTest, EventFromAnotherHostGoesToTheJournal) {
  const struct {
    const char* name;
    bool parentKnown;
  } cases[] = {{"cached parent differs", true}, {"cached parent is empty", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id for each row keeps the journal entry left by the first row from affecting the
    // second.
    const QRB::QRBEID env = QRB::QRBEID::generate();
    const QRB::QRBEID parent = c.parentKnown ? h1 : none;
    // The status must not be 0, otherwise the event would be written back at once instead of
    // waiting in the journal.
    place(env, parent, QRBEnvStatus(1, 0));
    config(env, h2, newConfig());
    EXPECT_TRUE(cache->takeCalls().empty()) << "the cache is not touched";
    EXPECT_EQ(cached(env)->getParentEID(), parent);
    // Float parent and sender are both h2 because this is the first report, and the first reporter
    // becomes the float parent.
    EXPECT_EQ(takeLog(), Strings{"Received config event from another host of env " + id(env) +
                                 " (float parent " + id(h2) + ", cur parent " + id(parent) +
                                 ", event from " + id(h2) + ")"});
  }
}

TEST_F(StatusEventTest, UncachedEnvIsInsertedUnlessAbsent) {
  // With nothing cached there is nothing to remove, so the absent report must cause neither an
  // insert nor a remove call.
  absent(e, h1);
  EXPECT_FALSE(cached(e));
  EXPECT_TRUE(cache->takeCalls().empty());

  status(e, h1, QRBEnvStatus::StatusRunning, 4);
  auto env = cached(e);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->getParentEID(), h1);
  EXPECT_EQ(env->getStatus(), QRBEnvStatus(1, 4));
  // A status event brings no configuration, yet the new record gets an empty object rather than a
  // null handle, so readers can dereference it.
  ASSERT_TRUE(env->getConfig());
  EXPECT_TRUE(env->getConfig()->isEmpty());
  EXPECT_EQ(cache->takeCalls(), Strings{"insert"});
  EXPECT_TRUE(takeLog().empty());
}

TEST_F(StatusEventTest, EventFromTheParentUpdatesOrRemoves) {
  const struct {
    const char* name;
    int status, transition;
    bool removed;
  } cases[] = {
      {"running", QRBEnvStatus::StatusRunning, 0, false},
      {"stopped in transition", QRBEnvStatus::StatusStopped, 3, false},
      {"status number 0 is written like any other", 0, 7, false},
      {"absent removes", QRBEnvStatus::StatusAbsent, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRB::QRBEID env = QRB::QRBEID::generate();
    // No row that keeps its record writes status 3, so a missing write cannot pass as a correct
    // one.
    place(env, h1, QRBEnvStatus(3, 0));
    status(env, h1, c.status, c.transition);
    if (c.removed) {
      EXPECT_FALSE(cached(env));
      // Removal is a single call; the absent status is not written to the record first.
      EXPECT_EQ(cache->takeCalls(), Strings{"remove"});
      EXPECT_EQ(takeLog(), Strings{"Remove env " + id(env) + " from cache (parent " + id(h1) +
                                   ", event from " + id(h1) + ")"});
    } else {
      EXPECT_EQ(cached(env)->getStatus(), QRBEnvStatus(c.status, c.transition));
      EXPECT_EQ(cached(env)->getParentEID(), h1);
      EXPECT_EQ(cache->takeCalls(), Strings{"update"});
      EXPECT_EQ(takeLog(),
                Strings{"Updating status of env " + id(env) + " (cur parent " + id(h1) +
                        ", event from " + id(h1) + ", new status is " + std::to_string(c.status) +
                        ", transition " + std::to_string(c.transition) + ")"});
    }
  }
}

// Without a parent there is no host to disagree with, so h2's status 3 replaces 1 directly. The
// sender is not adopted: the parent stays empty.
TEST_F(StatusEventTest, RecordWithoutParentTakesStatusAndKeepsNoParent) {
  place(e, none, QRBEnvStatus(1, 0));
  status(e, h2, QRBEnvStatus::StatusPaused);
  EXPECT_EQ(cached(e)->getStatus(), QRBEnvStatus(3, 0));
  EXPECT_FALSE(cached(e)->getParentEID().isValid());
}

TEST_F(StatusEventTest, EventFromAnotherHostIsJournaledNotApplied) {
  const struct {
    const char* name;
    int status;
    // Whether the report leaves a log line. Status 0 and absent from a foreign host are dropped
    // silently when no entry exists for the env.
    bool logged;
  } cases[] = {
      {"present", QRBEnvStatus::StatusStopped, true},
      {"status number 0", 0, false},
      {"absent", QRBEnvStatus::StatusAbsent, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRB::QRBEID env = QRB::QRBEID::generate();
    // Status 1 keeps the cached record in force; with 0 the first row would move the env to h2 at
    // once.
    place(env, h1, QRBEnvStatus(1, 0));
    status(env, h2, c.status);
    ASSERT_TRUE(cached(env));
    EXPECT_EQ(cached(env)->getStatus(), QRBEnvStatus(1, 0));
    EXPECT_EQ(cached(env)->getParentEID(), h1);
    EXPECT_TRUE(cache->takeCalls().empty());
    // Stays empty for the silent rows, so the comparison below also proves that nothing was logged
    // for them.
    Strings expected;
    if (c.logged) {
      expected.push_back("Received event from another host of env " + id(env) + " (cur parent " +
                         id(h1) + ", event from " + id(h2) + ", new status is " +
                         std::to_string(c.status) + ", transition 0)");
    }
    EXPECT_EQ(takeLog(), expected);
  }
}

// A cached status of 0 gives the old parent no claim to the env: the first foreign report takes
// effect without waiting for h1 to report it gone.
TEST_F(FloatsJournalTest, UnknownCachedStatusIsRestoredAtOnce) {
  auto original = newConfig();
  auto originalVirtual = newVirtualConfig();
  place(e, h1, QRBEnvStatus(0, 0), original, originalVirtual);
  // The alert is set on the fetched record and stored again with the unrecorded base update. It is
  // there to show that a restore does not carry alerts over.
  QRB::QRBEnv withAlert = *cached(e);
  withAlert.setAlertType(QRBAlertData::ReasonCpu, QRBAlertData::AlertWarning);
  cache->QRBEnvCache::update(withAlert);
  status(e, h2, QRBEnvStatus::StatusRunning, 1);
  auto env = cached(e);
  EXPECT_EQ(env->getParentEID(), h2);
  EXPECT_EQ(env->getStatus(), QRBEnvStatus(1, 1));
  EXPECT_EQ(env->getAlertType(QRBAlertData::ReasonCpu), QRBAlertData::AlertNone)
      << "the journal's record replaces the cached one";
  EXPECT_EQ(env->getConfig(), original) << "a status report brings no configuration";
  EXPECT_EQ(env->getVirtualConfig(), originalVirtual);
  // The write-back is logged before the report that caused it. The second line still gives h1 as
  // current parent although the cache already holds h2, because it uses the record as it was
  // before the restore.
  EXPECT_EQ(takeLog(),
            (Strings{"Restoring env " + id(e) +
                         " from floating cache, origin is unknown (old parent is " + id(h1) +
                         ", new parent is " + id(h2) + ")",
                     "Received event from another host of env " + id(e) + " (cur parent " + id(h1) +
                         ", event from " + id(h2) + ", new status is 1, transition 1)"}));
  // No entry is left: the next report from a third host starts a new one.
  status(e, h3, QRBEnvStatus::StatusStopped);
  // The cached status is now 1, so the report from h3 waits in the journal and there is no restore
  // line this time.
  EXPECT_EQ(takeLog(),
            Strings{"Received event from another host of env " + id(e) + " (cur parent " + id(h2) +
                    ", event from " + id(h3) + ", new status is 2, transition 0)"});
}

// The same immediate restore for a config event. The handles are chosen one by one: c comes from
// the event, the virtual configuration from the cached record.
TEST_F(FloatsJournalTest, UnknownCachedStatusRestoresAConfigEventToo) {
  auto cachedVirtual = newVirtualConfig();
  place(e, h1, QRBEnvStatus(0, 0), newConfig(), cachedVirtual);
  auto c = newConfig();
  config(e, h2, c);
  EXPECT_EQ(cached(e)->getParentEID(), h2);
  EXPECT_EQ(cached(e)->getConfig(), c);
  EXPECT_EQ(cached(e)->getVirtualConfig(), cachedVirtual) << "the event carried none";
  EXPECT_EQ(takeLog(),
            (Strings{"Restoring env " + id(e) +
                         " from floating cache, origin is unknown (old parent is " + id(h1) +
                         ", new parent is " + id(h2) + ")",
                     "Received config event from another host of env " + id(e) + " (float parent " +
                         id(h2) + ", cur parent " + id(h1) + ", event from " + id(h2) + ")"}));
}

// Follows one entry through its whole life: h2 opens it, h3 changes its configuration, h2 changes
// its status, and h1's absent report finally writes it to the cache.
TEST_F(FloatsJournalTest, OldParentReportingGoneMovesTheEnvToTheFloatParent) {
  auto cached0 = newConfig();
  place(e, h1, QRBEnvStatus(1, 0), cached0);
  auto c2 = newConfig();
  auto c3 = newConfig();
  config(e, h2, c2);
  config(e, h3, c3);  // a third host rebuilds the entry but keeps h2 as float parent
  status(e, h2, QRBEnvStatus::StatusStopped);
  // The float parent stays h2 in all three lines; only the sender changes in the second. A status
  // from the float parent itself gets the "Updating status of floating env" text.
  EXPECT_EQ(takeLog(),
            (Strings{"Received config event from another host of env " + id(e) + " (float parent " +
                         id(h2) + ", cur parent " + id(h1) + ", event from " + id(h2) + ")",
                     "Received config event from another host of env " + id(e) + " (float parent " +
                         id(h2) + ", cur parent " + id(h1) + ", event from " + id(h3) + ")",
                     "Updating status of floating env " + id(e) + " (float parent " + id(h2) +
                         ", event from " + id(h2) + ", new status is 2, transition 0)"}));
  EXPECT_EQ(cached(e)->getConfig(), cached0) << "the cache is untouched while the entry waits";
  EXPECT_TRUE(cache->takeCalls().empty());

  // The same report without a waiting entry would remove the record. Here the entry turns the
  // removal into a move to h2.
  absent(e, h1);
  auto env = cached(e);
  ASSERT_TRUE(env) << "restored, not removed";
  EXPECT_EQ(env->getParentEID(), h2);
  // The parent is the host that reported first, but the configuration is the one sent last, so h2
  // ends up with h3's c3.
  EXPECT_EQ(env->getConfig(), c3);
  EXPECT_EQ(env->getStatus(), QRBEnvStatus(2, 0));
  // One update and no remove, so the env is not missing from the cache at any point of the move.
  EXPECT_EQ(cache->takeCalls(), Strings{"update"});
  EXPECT_EQ(takeLog(), Strings{"Restoring env " + id(e) +
                               " from floating cache, origin is unknown (old parent is " + id(h1) +
                               ", new parent is " + id(h2) + ")"});
  // Events from the new parent now reach the cache directly.
  status(e, h2, QRBEnvStatus::StatusRunning);
  EXPECT_EQ(cached(e)->getStatus(), QRBEnvStatus(1, 0));
}

// What the other host sent decides each configuration of the moved record:
// its own where it sent one, else the cached record's at the time of the move.
TEST_F(FloatsJournalTest, AMovedEnvironmentKeepsTheConfigurationsTheNewHostDidNotSend) {
  // Separate objects let the handle comparison at the end tell which source was used: 0 is the
  // cached record, 1 the old parent's later event, 2 the new host.
  const auto c0 = newConfig(), c1 = newConfig(), c2 = newConfig();
  const auto v0 = newVirtualConfig(), v2 = newVirtualConfig();
  enum Own { None, Config, Virtual, Both };
  const struct {
    const char* name;
    QRBEnvStatus cachedStatus;
    std::function<void()> report;  // from h2, the new host
    std::function<void()> move;    // what makes the journal write the entry back
    QRBTest::ConfigHandle config;
    QRBTest::VirtualConfigHandle virtualConfig;
  } cases[] = {
      {"status, then the old parent reports it gone", QRBEnvStatus(1, 0),
       [&] { status(e, h2, QRBEnvStatus::StatusStopped); }, [&] { absent(e, h1); }, c0, v0},
      {"status, restored at once", QRBEnvStatus(0, 0),
       [&] { status(e, h2, QRBEnvStatus::StatusStopped); }, [] {}, c0, v0},
      {"status, then the old parent itself goes", QRBEnvStatus(1, 0),
       [&] { status(e, h2, QRBEnvStatus::StatusStopped); }, [&] { absent(h1, none); }, c0, v0},
      {"status, the old parent's new configuration, then gone", QRBEnvStatus(1, 0),
       [&] { status(e, h2, QRBEnvStatus::StatusStopped); },
       [&] {
         // h1 is still the cached parent, so c1 goes straight into the cache while h2's entry
         // waits. The move then has to take c1, which shows that the gap is filled at the move and
         // not when the entry was opened.
         config(e, h1, c1);
         absent(e, h1);
       },
       c1, v0},
      {"configuration only, then gone", QRBEnvStatus(1, 0), [&] { config(e, h2, c2); },
       [&] { absent(e, h1); }, c2, v0},
      {"configuration only, restored at once", QRBEnvStatus(0, 0), [&] { config(e, h2, c2); },
       [] {}, c2, v0},
      {"status, then a virtual configuration, then gone", QRBEnvStatus(1, 0),
       [&] {
         // The status opens the entry and the next event adds v2 to it. The null configuration
         // does not count as sent, so c0 is still taken from the cache.
         status(e, h2, QRBEnvStatus::StatusStopped);
         config(e, h2, nullptr, v2);
       },
       [&] { absent(e, h1); }, c0, v2},
      {"both configurations", QRBEnvStatus(1, 0), [&] { config(e, h2, c2, v2); },
       [&] { absent(e, h1); }, c2, v2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share e and h1, so records of the previous row are removed before new ones are
    // placed. The journal needs no such step, since each row's move uses up its entry.
    cache->remove(e);
    cache->remove(h1);
    // h1 is cached as a host of its own because one row reports h1 itself gone.
    place(h1, none, QRBEnvStatus(1, 0));
    place(e, h1, c.cachedStatus, c0, v0);
    c.report();
    c.move();
    auto env = cached(e);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->getParentEID(), h2) << "moved";
    EXPECT_EQ(env->getConfig(), c.config);
    EXPECT_EQ(env->getVirtualConfig(), c.virtualConfig);
  }
}

// An absent report from the float parent withdraws its claim. It is not the cached parent, so it
// has no power to remove the record.
TEST_F(FloatsJournalTest, FloatParentReportingGoneDropsTheEntryOnly) {
  place(e, h1, QRBEnvStatus(1, 0));
  status(e, h2, QRBEnvStatus::StatusRunning);
  takeLog();
  absent(e, h2);
  EXPECT_EQ(cached(e)->getParentEID(), h1);
  EXPECT_TRUE(takeLog().empty());
  absent(e, h1);  // nothing left to restore: the env goes
  EXPECT_FALSE(cached(e));
}

// An absent report for host h1 without a sender acts on the journal in two ways: entries with h1
// as float parent are dropped, and entries of envs whose cached parent is h1 are written back.
TEST_F(FloatsJournalTest, HostGoneWithoutSenderDropsItsFloatsAndMovesItsChildren) {
  const QRB::QRBEID stays = QRB::QRBEID::generate(), comingIn = QRB::QRBEID::generate(),
                    leaving = QRB::QRBEID::generate();
  place(h1, none, QRBEnvStatus(1, 0));
  place(stays, h1, QRBEnvStatus(1, 0));
  place(comingIn, h2, QRBEnvStatus(1, 0));
  place(leaving, h1, QRBEnvStatus(1, 0));
  status(comingIn, h1, QRBEnvStatus::StatusRunning);  // entry with float parent h1
  status(leaving, h3, QRBEnvStatus::StatusStopped);   // entry of a child of h1
  takeLog();
  cache->takeCalls();

  absent(h1, none);
  EXPECT_FALSE(cached(h1));
  // This child has no entry, so no other host is known for it. It keeps h1 as parent even though
  // h1 is no longer cached.
  EXPECT_EQ(cached(stays)->getParentEID(), h1);
  EXPECT_EQ(cached(comingIn)->getParentEID(), h2);
  EXPECT_EQ(cached(leaving)->getParentEID(), h3);
  EXPECT_EQ(cached(leaving)->getStatus(), QRBEnvStatus(2, 0));
  // The children are moved before the host is removed. comingIn leaves no line, since dropping an
  // entry is silent.
  EXPECT_EQ(takeLog(), (Strings{"Restoring env " + id(leaving) +
                                    " from floating cache, origin is unknown (old parent is " +
                                    id(h1) + ", new parent is " + id(h3) + ")",
                                "Remove env " + id(h1) + " from cache (parent " + id(none) +
                                    ", event from " + id(none) + ")"}));
  absent(comingIn, h2);  // its entry was dropped, so nothing is restored
  EXPECT_FALSE(cached(comingIn));
}

// An entry whose float parent is empty is treated differently by the two ways out of the journal:
// the child's own absent report applies it, the loss of the host discards it.
TEST_F(FloatsJournalTest, EntryWithEmptyFloatParent) {
  const QRB::QRBEID a = QRB::QRBEID::generate(), b = QRB::QRBEID::generate();
  place(h1, none, QRBEnvStatus(1, 0));
  place(a, h1, QRBEnvStatus(1, 0));
  place(b, h1, QRBEnvStatus(1, 0));
  status(a, none, QRBEnvStatus::StatusStopped);  // a report without sender: float parent empty
  status(b, none, QRBEnvStatus::StatusStopped);
  takeLog();

  absent(a, h1);  // restore applies it like any other entry
  EXPECT_FALSE(cached(a)->getParentEID().isValid());
  EXPECT_EQ(cached(a)->getStatus(), QRBEnvStatus(2, 0));

  absent(h1, none);  // restoreChildren drops it without effect
  EXPECT_EQ(cached(b)->getParentEID(), h1);
  EXPECT_EQ(cached(b)->getStatus(), QRBEnvStatus(1, 0));
  // The log still holds the restore of a and the removal of h1, so only a restore line for b is
  // ruled out.
  for (const auto& text : takeLog())
    EXPECT_EQ(text.find("Restoring env " + id(b)), std::string::npos);
}

// Whatever path wrote it, a record has both configuration handles, also when
// the record it was made from had none (one a module put into the cache).
TEST_F(ConfigEventTest, EveryRecordTheUpdaterWritesHasConfigurationHandles) {
  const struct {
    const char* name;
    // Runs a whole event sequence on a new env; any path that ends in a written record can be
    // added as a row.
    std::function<void(const QRB::QRBEID&)> write;
  } cases[] = {
      {"status of an uncached env",
       [&](auto& env) { status(env, h1, QRBEnvStatus::StatusRunning); }},
      {"alert for an uncached env",
       [&](auto& env) { updater->handleEvent(QRBAlertData(env, QRBAlertData::AlertWarning)); }},
      {"configuration of an uncached env", [&](auto& env) { config(env, h1); }},
      {"configuration from the parent of a record without handles",
       [&](auto& env) {
         // The null handles stand for a record the updater did not create. The event below carries
         // none either, so the empty objects have to come from the updater.
         place(env, h1, QRBEnvStatus(1, 0), nullptr, nullptr);
         config(env, h1);
       }},
      {"status restored over a record without handles",
       [&](auto& env) {
         // Status 0 makes the report from h2 restore at once, so one event is enough to reach this
         // path.
         place(env, h1, QRBEnvStatus(0, 0), nullptr, nullptr);
         status(env, h2, QRBEnvStatus::StatusRunning);
       }},
      {"configuration restored over a record without handles",
       [&](auto& env) {
         // Status 1 makes the entry wait, so the absent report from h1 is needed to have it
         // written.
         place(env, h1, QRBEnvStatus(1, 0), nullptr, nullptr);
         config(env, h2);
         absent(env, h1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRB::QRBEID env = QRB::QRBEID::generate();
    c.write(env);
    auto record = cached(env);
    ASSERT_TRUE(record);
    // ASSERT leaves the test on a null handle, before the next line would dereference it.
    ASSERT_TRUE(record->getConfig());
    EXPECT_TRUE(record->getConfig()->isEmpty());
    ASSERT_TRUE(record->getVirtualConfig());
    EXPECT_TRUE(record->getVirtualConfig()->isEmpty());
  }
}

TEST_F(UpdaterLifetimeTest, AnEmptyCacheHandleIsRefused) {
  // The constructor throws while the argument of reset is evaluated, so this handle stays empty
  // and owns nothing.
  boost::intrusive_ptr<QRB::QRBEnvCacheUpdater> refused;
  EXPECT_THROW(refused.reset(new QRB::QRBEnvCacheUpdater(boost::intrusive_ptr<QRB::QRBEnvCache>())),
               std::invalid_argument);
}

// Waiting entries are lost with the updater and not flushed: an unconfirmed report must not reach
// the cache just because the updater ends.
TEST_F(UpdaterLifetimeTest, DestroyingTheUpdaterDropsItsEntries) {
  place(e, h1, QRBEnvStatus(1, 0));
  status(e, h2, QRBEnvStatus::StatusStopped);
  config(e, h3, newConfig());
  cache->takeCalls();
  updater.reset();
  EXPECT_TRUE(cache->takeCalls().empty());
  // The fixture holds its own reference to the cache, so the records can be read after the updater
  // is gone.
  EXPECT_EQ(cached(e)->getParentEID(), h1);
  EXPECT_EQ(cached(e)->getStatus(), QRBEnvStatus(1, 0));
}

TEST_F(UpdaterLifetimeTest, ReceiverBasesShareOneCount) {
  boost::intrusive_ptr<QRB::QRBReceiver<QRB::QRBEnvStatusEvent>> asStatus(updater.get());
  boost::intrusive_ptr<QRB::QRBReceiver<QRBAlertData>> asAlert(updater.get());
  // One reference from the fixture and one from each base handle make 3. Separate counts per
  // receiver base would give smaller numbers and destroy the object too early.
  EXPECT_EQ(updater->useCount(), 3);
  updater.reset();
  asStatus.reset();
  // The object lives on through a handle to one of its bases alone, and is destroyed when that
  // handle goes.
  EXPECT_EQ(asAlert->useCount(), 1);
  asAlert->handleEventLoss(e);  // one override serves every base, and does nothing
  EXPECT_TRUE(cache->takeCalls().empty());
}

// The first report finds status 0 and is restored, which gives two entries. By then h2 is the
// cached parent with status 1, so the second report is a direct update logged by handleEvent.
TEST_F(UpdaterLifetimeTest, LogEntriesNameTheirPlace) {
  place(e, h1, QRBEnvStatus(0, 0));
  status(e, h2, QRBEnvStatus::StatusRunning);  // save, then the journal's log
  status(e, h2, QRBEnvStatus::StatusStopped);  // the updater's own entry
  auto entries = log.entries();
  // Stops on a wrong count, as the loop below uses the same index for the three expected function
  // names.
  ASSERT_EQ(entries.size(), 3u);
  const char* functions[] = {"QRB::Details::Transition::save",
                             "QRB::Details::QRBFloatsJournal::log",
                             "QRB::QRBEnvCacheUpdater::handleEvent"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].module, "QRBLibCore");
    EXPECT_EQ(entries[i].level, 3);
    EXPECT_EQ(entries[i].function, functions[i]);
    // Only part of the path is compared, so the directory the build puts in front does not matter.
    EXPECT_NE(entries[i].file.find("QRBEnvCacheUpdater.cpp"), std::string::npos) << entries[i].file;
    EXPECT_GT(entries[i].line, 0);
  }
}

TEST_F(AlertEventTest, ReasonFollowsTypeAndCounterName) {
  using Alert = boost::shared_ptr<QRBAlertData>;
  const struct {
    const char* name;
    // Returns a pointer to the base type so that one table can hold the plain, server group and
    // resource alerts.
    std::function<Alert(const QRB::QRBEID&)> make;
    int reason;
  } cases[] = {
      {"plain",
       [](auto& id) { return boost::make_shared<QRBAlertData>(id, QRBAlertData::AlertWarning); },
       0},
      {"server group",
       [](auto& id) {
         return boost::make_shared<QRB::QRBServerGroupAlertData>(id, QRBAlertData::AlertWarning);
       },
       1},
      {"cpu",
       [](auto& id) {
         return boost::make_shared<QRB::QRBResourceAlertData>(id, QRBAlertData::AlertWarning,
                                                              "counter_cpu_share_used");
       },
       2},
      {"memory",
       [](auto& id) {
         return boost::make_shared<QRB::QRBResourceAlertData>(id, QRBAlertData::AlertWarning,
                                                              "counter_memory_share_used");
       },
       3},
      {"disk",
       [](auto& id) {
         return boost::make_shared<QRB::QRBResourceAlertData>(id, QRBAlertData::AlertWarning,
                                                              "counter_disk_share_used");
       },
       4},
      {"other counter",
       [](auto& id) {
         // The trailing blank is intended. Counter names must match in full, so a name that merely
         // begins with the cpu counter falls back to reason 0.
         return boost::make_shared<QRB::QRBResourceAlertData>(id, QRBAlertData::AlertWarning,
                                                              "counter_cpu_share_used ");
       },
       0},
      {"no counter",
       [](auto& id) {
         return boost::make_shared<QRB::QRBResourceAlertData>(id, QRBAlertData::AlertWarning, "");
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRB::QRBEID env = QRB::QRBEID::generate();
    // The event is passed as a base reference, so the reason has to come from the object's dynamic
    // type and counter. The temporary pointer keeps it alive until the call returns.
    updater->handleEvent(*c.make(env));
    auto record = cached(env);
    ASSERT_TRUE(record);
    // Checks every slot, so an alert also stored under a second reason fails the test.
    for (int r = 0; r < QRBAlertData::kReasonCount; ++r) {
      EXPECT_EQ(record->getAlertType(r),
                r == c.reason ? QRBAlertData::AlertWarning : QRBAlertData::AlertNone)
          << "reason " << r;
    }
    // An alert says nothing about parent or status, so the new record has an empty parent and
    // status 0.
    EXPECT_FALSE(record->getParentEID().isValid());
    EXPECT_EQ(record->getStatus(), QRBEnvStatus(0, 0));
    EXPECT_EQ(cache->takeCalls(), Strings{"insert"});
  }
}

TEST_F(AlertEventTest, CachedRecordIsUpdatedOnlyWhenTheTypeChanges) {
  place(e, h1, QRBEnvStatus(1, 0));
  QRB::QRBResourceAlertData alert(e, QRBAlertData::AlertCritical, "counter_memory_share_used");
  updater->handleEvent(alert);
  EXPECT_EQ(cache->takeCalls(), Strings{"update"});
  // The same alert again leaves the stored type as it is, so no write reaches the cache. Repeated
  // alerts therefore cost no updates.
  updater->handleEvent(alert);
  EXPECT_TRUE(cache->takeCalls().empty());
  EXPECT_EQ(cached(e)->getAlertType(QRBAlertData::ReasonMemory), QRBAlertData::AlertCritical);
  EXPECT_EQ(cached(e)->getParentEID(), h1);
  EXPECT_TRUE(takeLog().empty());
}

// Deliveries to one updater must not overlap. When they do, the one that
// comes second is refused (nothing changes) and the misuse is asserted.
class UpdaterMisuseTest : public ::testing::Test {
 protected:
  // A cache that runs a hook from inside its next update or getEnvCopy, once.
  class HookedCache : public QRB::QRBEnvCache {
   public:
    std::function<void()> onUpdate;
    // Mutable because getEnvCopy is const and still has to empty the hook.
    mutable std::function<void()> onGetEnvCopy;
    int update(const QRB::QRBEnv& env) override {
      // The hook is taken out before it runs, so a delivery made inside it that reaches update
      // again does not start it a second time. It runs before the record is written.
      if (auto hook = std::exchange(onUpdate, nullptr)) hook();
      return QRBEnvCache::update(env);
    }
    boost::shared_ptr<QRB::QRBEnv> getEnvCopy(const QRB::QRBEID& eid) const override {
      if (auto hook = std::exchange(onGetEnvCopy, nullptr)) hook();
      return QRBEnvCache::getEnvCopy(eid);
    }
  };

  void status(const QRB::QRBEID& eid, const QRB::QRBEID& from, int s) {
    updater->handleEvent(QRB::QRBEnvStatusEvent(eid, from, QRBEnvStatus(s, 0), QRBEnvStatus(1, 0)));
  }
  std::vector<std::string> assertions() {
    std::vector<std::string> found;
    // Keeps the entries of the module that reports failed assertions; the updater's own messages
    // carry QRBLibCore and would disturb the comparison.
    for (const auto& entry : log.entries()) {
      if (entry.module == "QRBCommon") found.push_back(entry.text);
    }
    return found;
  }

  boost::intrusive_ptr<HookedCache> cache{new HookedCache};
  // Declared after cache because members are initialised in declaration order and the updater
  // takes the cache handle.
  boost::intrusive_ptr<QRB::QRBEnvCacheUpdater> updater{new QRB::QRBEnvCacheUpdater(cache)};
  QRB::LogCapture log;
  const QRB::QRBEID host = QRB::QRBEID::generate(), other = QRB::QRBEID::generate();
  const QRB::QRBEID first = QRB::QRBEID::generate(), second = QRB::QRBEID::generate();
  const std::string overlap =
      "Assertion failed: alone && \"deliveries to one QRBEnvCacheUpdater overlap\"";
};

// A cache override that delivers again while the journal writes back the
// entries of a host that went down (restoreChildren iterating its index).
TEST_F(UpdaterMisuseTest, ADeliveryFromInsideTheCacheIsRefused) {
  // Sets up a host with two children, all through events. The reports from other then open a
  // waiting entry for each child, as the cached status is 1 and the parent is host.
  status(host, QRB::QRBEID(), 1);
  status(first, host, 1);
  status(second, host, 1);
  status(first, other, 2);
  status(second, other, 2);
  // Taken as a starting value, so the check depends on the increase and not on failures counted
  // earlier in the process.
  const std::uint64_t before = QRB::assertionFailureCount();
  // Not cached yet, so a delivery wrongly let through would show as a new record.
  const QRB::QRBEID third = QRB::QRBEID::generate();
  cache->onUpdate = [&] {
    status(second, other, 3);  // would change the entry being iterated
    status(third, other, 1);
  };
  // Writes back both children's entries. The first of these updates runs the hook, while the
  // journal is still going through its entries.
  status(host, QRB::QRBEID(), QRBEnvStatus::StatusAbsent);

  // Both deliveries in the hook are refused, so the count rises by 2. The outer delivery carries
  // on: both children move and the host is removed.
  EXPECT_EQ(QRB::assertionFailureCount(), before + 2);
  EXPECT_EQ(assertions(), (Strings{overlap, overlap}));
  EXPECT_FALSE(cache->getEnvCopy(third)) << "the refused delivery changed nothing";
  EXPECT_FALSE(cache->getEnvCopy(host));
  for (const QRB::QRBEID& env : {first, second}) {
    SCOPED_TRACE(env.toString());
    EXPECT_EQ(cache->getEnvCopy(env)->getParentEID(), other);
    // Status 2 comes from the waiting entries. A 3 for second would mean that the inner delivery
    // had changed its entry.
    EXPECT_EQ(cache->getEnvCopy(env)->getStatus(), QRBEnvStatus(2, 0));
  }
  // The updater takes deliveries again once the overlapping one is over.
  status(third, other, 1);
  EXPECT_TRUE(cache->getEnvCopy(third));
}

// Two threads: the second delivery comes while the first is inside the cache.
TEST_F(UpdaterMisuseTest, ADeliveryFromAnotherThreadDuringOneIsRefused) {
  // The first promise tells the test that the other thread is inside the cache, the second lets
  // that thread go on. The overlap therefore does not depend on timing.
  std::promise<void> inside, secondDone;
  std::future<void> insideSeen = inside.get_future(), secondSeen = secondDone.get_future();
  cache->onGetEnvCopy = [&] {
    // A promise can be set only once. The hook is emptied before it runs, so later calls of
    // getEnvCopy do not come here.
    inside.set_value();
    // Bounded: a second delivery that is let in and waits here too cannot hang the test.
    (void)secondSeen.wait_for(std::chrono::seconds(20));
  };
  std::thread delivering([&] { status(first, host, 1); });
  ASSERT_EQ(insideSeen.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const std::uint64_t before = QRB::assertionFailureCount();
  // Runs on the test thread while the first delivery is held in the hook. It must return without
  // waiting, since the line that releases the other thread comes after it.
  status(second, host, 1);
  // Read before the release, so the difference of 1 belongs to the second delivery alone.
  const std::uint64_t after = QRB::assertionFailureCount();
  secondDone.set_value();
  // The cache and the log are checked only after the join, when no other thread uses them.
  delivering.join();

  EXPECT_EQ(after, before + 1);
  EXPECT_EQ(assertions(), Strings{overlap});
  EXPECT_FALSE(cache->getEnvCopy(second)) << "the refused delivery changed nothing";
  ASSERT_TRUE(cache->getEnvCopy(first));
  // The refusal does not harm the delivery under way: it ends normally and inserts first with host
  // as parent.
  EXPECT_EQ(cache->getEnvCopy(first)->getParentEID(), host);
}

}  // namespace
