#include "QRBLibCore/QRBEnvCacheUpdater.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "UpdaterFixture.h"

namespace {

using QRB::QRBAlertData;
using QRB::QRBEnvStatus;
using QRBTest::newConfig;
using QRBTest::newVirtualConfig;
using Strings = std::vector<std::string>;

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
  EXPECT_EQ(env->getConfig(), c) << "shared, not copied";
  ASSERT_TRUE(env->getVirtualConfig()) << "a new empty one where the event has none";
  EXPECT_TRUE(env->getVirtualConfig()->isEmpty());
  for (int r = 0; r < QRBAlertData::kReasonCount; ++r) EXPECT_EQ(env->getAlertType(r), 0);
  EXPECT_EQ(cache->takeCalls(), Strings{"insert"});
  EXPECT_TRUE(takeLog().empty());
}

TEST_F(ConfigEventTest, EventFromTheParentReplacesTheRecordKeepingItsState) {
  auto c1 = newConfig();
  auto v1 = newVirtualConfig();
  QRB::QRBEnv old = place(e, h1, QRBEnvStatus(1, 2), c1, v1);
  old.setAlertType(QRBAlertData::ReasonCpu, QRBAlertData::AlertWarning);
  old.setAlertType(QRBAlertData::ReasonDisk, QRBAlertData::AlertCritical);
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

  auto v2 = newVirtualConfig();
  config(e, h1, nullptr, v2);
  EXPECT_EQ(cached(e)->getConfig(), c2);
  EXPECT_EQ(cached(e)->getVirtualConfig(), v2);
}

TEST_F(ConfigEventTest, EventFromAnotherHostGoesToTheJournal) {
  const struct {
    const char* name;
    bool parentKnown;
  } cases[] = {{"cached parent differs", true}, {"cached parent is empty", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRB::QRBEID env = QRB::QRBEID::generate();
    const QRB::QRBEID parent = c.parentKnown ? h1 : none;
    place(env, parent, QRBEnvStatus(1, 0));
    config(env, h2, newConfig());
    EXPECT_TRUE(cache->takeCalls().empty()) << "the cache is not touched";
    EXPECT_EQ(cached(env)->getParentEID(), parent);
    EXPECT_EQ(takeLog(),
              Strings{"Received config event from another host of env " + id(env) +
                      " (float parent " + id(h2) + ", cur parent " + id(parent) +
                      ", event from " + id(h2) + ")"});
  }
}

TEST_F(StatusEventTest, UncachedEnvIsInsertedUnlessAbsent) {
  absent(e, h1);
  EXPECT_FALSE(cached(e));
  EXPECT_TRUE(cache->takeCalls().empty());

  status(e, h1, QRBEnvStatus::StatusRunning, 4);
  auto env = cached(e);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->getParentEID(), h1);
  EXPECT_EQ(env->getStatus(), QRBEnvStatus(1, 4));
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
    place(env, h1, QRBEnvStatus(3, 0));
    status(env, h1, c.status, c.transition);
    if (c.removed) {
      EXPECT_FALSE(cached(env));
      EXPECT_EQ(cache->takeCalls(), Strings{"remove"});
      EXPECT_EQ(takeLog(), Strings{"Remove env " + id(env) + " from cache (parent " + id(h1) +
                                   ", event from " + id(h1) + ")"});
    } else {
      EXPECT_EQ(cached(env)->getStatus(), QRBEnvStatus(c.status, c.transition));
      EXPECT_EQ(cached(env)->getParentEID(), h1);
      EXPECT_EQ(cache->takeCalls(), Strings{"update"});
      EXPECT_EQ(takeLog(), Strings{"Updating status of env " + id(env) + " (cur parent " +
                                   id(h1) + ", event from " + id(h1) + ", new status is " +
                                   std::to_string(c.status) + ", transition " +
                                   std::to_string(c.transition) + ")"});
    }
  }
}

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
    bool logged;
  } cases[] = {
      {"present", QRBEnvStatus::StatusStopped, true},
      {"status number 0", 0, false},
      {"absent", QRBEnvStatus::StatusAbsent, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRB::QRBEID env = QRB::QRBEID::generate();
    place(env, h1, QRBEnvStatus(1, 0));
    status(env, h2, c.status);
    ASSERT_TRUE(cached(env));
    EXPECT_EQ(cached(env)->getStatus(), QRBEnvStatus(1, 0));
    EXPECT_EQ(cached(env)->getParentEID(), h1);
    EXPECT_TRUE(cache->takeCalls().empty());
    Strings expected;
    if (c.logged) {
      expected.push_back("Received event from another host of env " + id(env) + " (cur parent " +
                         id(h1) + ", event from " + id(h2) + ", new status is " +
                         std::to_string(c.status) + ", transition 0)");
    }
    EXPECT_EQ(takeLog(), expected);
  }
}

TEST_F(FloatsJournalTest, UnknownCachedStatusIsRestoredAtOnce) {
  auto original = newConfig();
  place(e, h1, QRBEnvStatus(0, 0), original);
  status(e, h2, QRBEnvStatus::StatusRunning, 1);
  auto env = cached(e);
  EXPECT_EQ(env->getParentEID(), h2);
  EXPECT_EQ(env->getStatus(), QRBEnvStatus(1, 1));
  EXPECT_NE(env->getConfig(), original) << "the journal's record replaces the cached one";
  EXPECT_EQ(takeLog(),
            (Strings{"Restoring env " + id(e) + " from floating cache, origin is unknown (old parent is " +
                         id(h1) + ", new parent is " + id(h2) + ")",
                     "Received event from another host of env " + id(e) + " (cur parent " + id(h1) +
                         ", event from " + id(h2) + ", new status is 1, transition 1)"}));
  // No entry is left: the next report from a third host starts a new one.
  status(e, h3, QRBEnvStatus::StatusStopped);
  EXPECT_EQ(takeLog(), Strings{"Received event from another host of env " + id(e) + " (cur parent " +
                               id(h2) + ", event from " + id(h3) + ", new status is 2, transition 0)"});
}

TEST_F(FloatsJournalTest, UnknownCachedStatusRestoresAConfigEventToo) {
  place(e, h1, QRBEnvStatus(0, 0));
  auto c = newConfig();
  config(e, h2, c);
  EXPECT_EQ(cached(e)->getParentEID(), h2);
  EXPECT_EQ(cached(e)->getConfig(), c);
  EXPECT_EQ(takeLog(),
            (Strings{"Restoring env " + id(e) + " from floating cache, origin is unknown (old parent is " +
                         id(h1) + ", new parent is " + id(h2) + ")",
                     "Received config event from another host of env " + id(e) + " (float parent " +
                         id(h2) + ", cur parent " + id(h1) + ", event from " + id(h2) + ")"}));
}

TEST_F(FloatsJournalTest, OldParentReportingGoneMovesTheEnvToTheFloatParent) {
  auto cached0 = newConfig();
  place(e, h1, QRBEnvStatus(1, 0), cached0);
  auto c2 = newConfig();
  auto c3 = newConfig();
  config(e, h2, c2);
  config(e, h3, c3);  // a third host rebuilds the entry but keeps h2 as float parent
  status(e, h2, QRBEnvStatus::StatusStopped);
  EXPECT_EQ(takeLog(),
            (Strings{"Received config event from another host of env " + id(e) + " (float parent " +
                         id(h2) + ", cur parent " + id(h1) + ", event from " + id(h2) + ")",
                     "Received config event from another host of env " + id(e) + " (float parent " +
                         id(h2) + ", cur parent " + id(h1) + ", event from " + id(h3) + ")",
                     "Updating status of floating env " + id(e) + " (float parent " + id(h2) +
                         ", event from " + id(h2) + ", new status is 2, transition 0)"}));
  EXPECT_EQ(cached(e)->getConfig(), cached0) << "the cache is untouched while the entry waits";
  EXPECT_TRUE(cache->takeCalls().empty());

  absent(e, h1);
  auto env = cached(e);
  ASSERT_TRUE(env) << "restored, not removed";
  EXPECT_EQ(env->getParentEID(), h2);
  EXPECT_EQ(env->getConfig(), c3);
  EXPECT_EQ(env->getStatus(), QRBEnvStatus(2, 0));
  EXPECT_EQ(cache->takeCalls(), Strings{"update"});
  EXPECT_EQ(takeLog(), Strings{"Restoring env " + id(e) +
                               " from floating cache, origin is unknown (old parent is " + id(h1) +
                               ", new parent is " + id(h2) + ")"});
  // Events from the new parent now reach the cache directly.
  status(e, h2, QRBEnvStatus::StatusRunning);
  EXPECT_EQ(cached(e)->getStatus(), QRBEnvStatus(1, 0));
}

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
  EXPECT_EQ(cached(stays)->getParentEID(), h1);
  EXPECT_EQ(cached(comingIn)->getParentEID(), h2);
  EXPECT_EQ(cached(leaving)->getParentEID(), h3);
  EXPECT_EQ(cached(leaving)->getStatus(), QRBEnvStatus(2, 0));
  EXPECT_EQ(takeLog(),
            (Strings{"Restoring env " + id(leaving) +
                         " from floating cache, origin is unknown (old parent is " + id(h1) +
                         ", new parent is " + id(h3) + ")",
                     "Remove env " + id(h1) + " from cache (parent " + id(none) + ", event from " +
                         id(none) + ")"}));
  absent(comingIn, h2);  // its entry was dropped, so nothing is restored
  EXPECT_FALSE(cached(comingIn));
}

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
  for (const auto& text : takeLog()) EXPECT_EQ(text.find("Restoring env " + id(b)), std::string::npos);
}

TEST_F(UpdaterLifetimeTest, DestroyingTheUpdaterDropsItsEntries) {
  place(e, h1, QRBEnvStatus(1, 0));
  status(e, h2, QRBEnvStatus::StatusStopped);
  config(e, h3, newConfig());
  cache->takeCalls();
  updater.reset();
  EXPECT_TRUE(cache->takeCalls().empty());
  EXPECT_EQ(cached(e)->getParentEID(), h1);
  EXPECT_EQ(cached(e)->getStatus(), QRBEnvStatus(1, 0));
}

TEST_F(UpdaterLifetimeTest, ReceiverBasesShareOneCount) {
  boost::intrusive_ptr<QRB::QRBReceiver<QRB::QRBEnvStatusEvent>> asStatus(updater.get());
  boost::intrusive_ptr<QRB::QRBReceiver<QRBAlertData>> asAlert(updater.get());
  EXPECT_EQ(updater->useCount(), 3);
  updater.reset();
  asStatus.reset();
  EXPECT_EQ(asAlert->useCount(), 1);
  asAlert->handleEventLoss(e);  // one override serves every base, and does nothing
  EXPECT_TRUE(cache->takeCalls().empty());
}

TEST_F(UpdaterLifetimeTest, LogEntriesNameTheirPlace) {
  place(e, h1, QRBEnvStatus(0, 0));
  status(e, h2, QRBEnvStatus::StatusRunning);  // save, then the journal's log
  status(e, h2, QRBEnvStatus::StatusStopped);  // the updater's own entry
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 3u);
  const char* functions[] = {"QRB::Details::Transition::save", "QRB::Details::QRBFloatsJournal::log",
                             "QRB::QRBEnvCacheUpdater::handleEvent"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].module, "QRBLibCore");
    EXPECT_EQ(entries[i].level, 3);
    EXPECT_EQ(entries[i].function, functions[i]);
    EXPECT_NE(entries[i].file.find("QRBEnvCacheUpdater.cpp"), std::string::npos) << entries[i].file;
    EXPECT_GT(entries[i].line, 0);
  }
}

TEST_F(AlertEventTest, ReasonFollowsTypeAndCounterName) {
  using Alert = boost::shared_ptr<QRBAlertData>;
  const struct {
    const char* name;
    std::function<Alert(const QRB::QRBEID&)> make;
    int reason;
  } cases[] = {
      {"plain", [](auto& id) { return boost::make_shared<QRBAlertData>(id, QRBAlertData::AlertWarning); }, 0},
      {"server group",
       [](auto& id) { return boost::make_shared<QRB::QRBServerGroupAlertData>(id, QRBAlertData::AlertWarning); }, 1},
      {"cpu", [](auto& id) { return boost::make_shared<QRB::QRBResourceAlertData>(id, QRBAlertData::AlertWarning, "counter_cpu_share_used"); }, 2},
      {"memory", [](auto& id) { return boost::make_shared<QRB::QRBResourceAlertData>(id, QRBAlertData::AlertWarning, "counter_memory_share_used"); }, 3},
      {"disk", [](auto& id) { return boost::make_shared<QRB::QRBResourceAlertData>(id, QRBAlertData::AlertWarning, "counter_disk_share_used"); }, 4},
      {"other counter", [](auto& id) { return boost::make_shared<QRB::QRBResourceAlertData>(id, QRBAlertData::AlertWarning, "counter_cpu_share_used "); }, 0},
      {"no counter", [](auto& id) { return boost::make_shared<QRB::QRBResourceAlertData>(id, QRBAlertData::AlertWarning, ""); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRB::QRBEID env = QRB::QRBEID::generate();
    updater->handleEvent(*c.make(env));
    auto record = cached(env);
    ASSERT_TRUE(record);
    for (int r = 0; r < QRBAlertData::kReasonCount; ++r) {
      EXPECT_EQ(record->getAlertType(r), r == c.reason ? QRBAlertData::AlertWarning : QRBAlertData::AlertNone)
          << "reason " << r;
    }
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
  updater->handleEvent(alert);
  EXPECT_TRUE(cache->takeCalls().empty());
  EXPECT_EQ(cached(e)->getAlertType(QRBAlertData::ReasonMemory), QRBAlertData::AlertCritical);
  EXPECT_EQ(cached(e)->getParentEID(), h1);
  EXPECT_TRUE(takeLog().empty());
}

}  // namespace
