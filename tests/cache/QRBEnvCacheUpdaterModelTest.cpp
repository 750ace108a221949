// Long random histories over a few hosts and environments, checked after every
// event against a small model of the cache-maintenance rules. The model is
// written from the rules' tables (who may change a record, what the journal of
// floating environments keeps and when it writes it back), in its own plain
// style: maps and linear scans, no multi-index and no shared code with the
// library.
#include <gtest/gtest.h>

#include <array>
#include <boost/make_shared.hpp>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "QRBCommon/QRBLog.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "QRBFunctionalityCore/QRBEnvConfig.h"
#include "QRBLibCore/QRBEnvCacheUpdater.h"

namespace {

using QRB::QRBAlertData;
using QRB::QRBEID;
using QRB::QRBEnvStatus;

// Which configuration object a record holds: one an event carried, one the
// library made empty (bound to its address once seen), or none at all.
struct ConfigRef {
  enum Kind { FromEvent, Fresh, None } kind = None;
  const void* object = nullptr;
};

struct ModelEnv {
  QRBEID eid;
  QRBEID parent;
  QRBEnvStatus status{0, 0};
  std::array<int, 5> alerts{};
  ConfigRef config{ConfigRef::Fresh};
  ConfigRef virtualConfig{ConfigRef::Fresh};
};

struct ModelEntry {
  ModelEnv env;  // its parent is the cached parent at the time the entry was made
  QRBEID floatParent;
};

class Model {
 public:
  std::map<QRBEID, ModelEnv> cache;
  std::map<QRBEID, ModelEntry> journal;

  void config(const QRB::QRBEnvConfigEvent& ev) {
    auto found = cache.find(ev.eid);
    if (found == cache.end()) {
      cache[ev.eid] = fromConfigEvent(ev, nullptr);
    } else if (ev.sourceEID == found->second.parent) {
      found->second = fromConfigEvent(ev, &found->second);
    } else {
      const ModelEnv cached = found->second;
      auto entry = journal.find(ev.eid);
      if (entry == journal.end()) {
        ModelEntry fresh{fromConfigEvent(ev, nullptr), ev.sourceEID};
        fresh.env.parent = cached.parent;
        journal[ev.eid] = fresh;
        restoreIfUnknown(cached);
      } else {
        const QRBEID parent = entry->second.env.parent;
        entry->second.env = fromConfigEvent(ev, &entry->second.env);
        entry->second.env.parent = parent;
      }
    }
  }

  void status(const QRB::QRBEnvStatusEvent& ev) {
    const bool absent = ev.newStatus.isAbsent() != 0;
    auto found = cache.find(ev.eid);
    if (found == cache.end()) {
      if (!absent) cache[ev.eid] = statusRecord(ev.eid, ev.sourceEID, ev.newStatus);
      return;
    }
    const ModelEnv cached = found->second;
    const bool otherHost = cached.parent.isValid() && cached.parent != ev.sourceEID;
    if (absent || ev.newStatus.getStatus() == 0) {
      const bool restored = forget(ev.eid, ev.sourceEID);
      if (restored || otherHost) return;
    } else if (otherHost) {
      auto entry = journal.find(ev.eid);
      if (entry == journal.end()) {
        ModelEntry fresh{statusRecord(ev.eid, cached.parent, ev.newStatus), ev.sourceEID};
        journal[ev.eid] = fresh;
        restoreIfUnknown(cached);
      } else {
        entry->second.env.status = ev.newStatus;
      }
      return;
    }
    if (absent) {
      cache.erase(ev.eid);
    } else {
      cache[ev.eid].status = ev.newStatus;
    }
  }

  void alert(const QRBEID& eid, int reason, int type) {
    auto found = cache.find(eid);
    if (found == cache.end()) {
      ModelEnv env;
      env.eid = eid;
      env.virtualConfig = ConfigRef{ConfigRef::None};
      env.alerts[reason] = type;
      cache[eid] = env;
    } else {
      found->second.alerts[reason] = type;
    }
  }

 private:
  static ModelEnv fromConfigEvent(const QRB::QRBEnvConfigEvent& ev, const ModelEnv* old) {
    ModelEnv env;
    env.eid = ev.eid;
    env.parent = ev.sourceEID;
    if (old != nullptr) {
      env.status = old->status;
      env.alerts = old->alerts;
    }
    env.config = ev.config ? ConfigRef{ConfigRef::FromEvent, ev.config.get()}
                           : (old ? old->config : ConfigRef{ConfigRef::Fresh});
    env.virtualConfig = ev.virtualConfig ? ConfigRef{ConfigRef::FromEvent, ev.virtualConfig.get()}
                                         : (old ? old->virtualConfig : ConfigRef{ConfigRef::Fresh});
    return env;
  }

  static ModelEnv statusRecord(const QRBEID& eid, const QRBEID& parent, QRBEnvStatus s) {
    ModelEnv env;
    env.eid = eid;
    env.parent = parent;
    env.status = s;
    env.virtualConfig = ConfigRef{ConfigRef::None};
    return env;
  }

  // Writing an entry back: its record, with the other host as parent, replaces
  // the cached record if there still is one.
  void apply(const ModelEntry& entry) {
    auto found = cache.find(entry.env.eid);
    if (found == cache.end()) return;
    found->second = entry.env;
    found->second.parent = entry.floatParent;
  }

  void restoreIfUnknown(const ModelEnv& cached) {
    if (cached.status == QRBEnvStatus(0, 0)) restore(cached.eid, cached.parent);
  }

  bool restore(const QRBEID& eid, const QRBEID& keepParent) {
    auto entry = journal.find(eid);
    if (entry == journal.end()) return false;
    const bool applied = entry->second.floatParent != keepParent;
    if (applied) apply(entry->second);
    journal.erase(entry);
    return applied;
  }

  bool forget(const QRBEID& eid, const QRBEID& sender) {
    if (sender.isValid()) return restore(eid, sender);
    for (auto it = journal.begin(); it != journal.end();) {
      it = it->second.floatParent == eid ? journal.erase(it) : std::next(it);
    }
    for (auto it = journal.begin(); it != journal.end();) {
      if (it->second.env.parent == eid) {
        if (it->second.floatParent.isValid()) apply(it->second);
        it = journal.erase(it);
      } else {
        ++it;
      }
    }
    return false;
  }
};

class ModelTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(ModelTest, CacheFollowsTheModelAfterEveryEvent) {
  std::mt19937 random(GetParam());
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::vector<QRBEID> hosts = {QRBEID::generate(), QRBEID::generate(), QRBEID::generate()};
  const std::vector<QRBEID> envs = {QRBEID::generate(), QRBEID::generate(), QRBEID::generate(),
                                    QRBEID::generate()};
  const char* counters[] = {"counter_cpu_share_used", "counter_memory_share_used",
                            "counter_disk_share_used", "counter_other"};

  boost::intrusive_ptr<QRB::QRBEnvCache> cache(new QRB::QRBEnvCache);
  boost::intrusive_ptr<QRB::QRBEnvCacheUpdater> updater(new QRB::QRBEnvCacheUpdater(cache));
  Model model;
  std::set<const void*> eventConfigs;
  std::vector<boost::shared_ptr<const void>> keepAlive;  // event configs stay distinct objects

  auto subject = [&] { return pick(10) == 0 ? hosts[pick(3)] : envs[pick(4)]; };
  auto sender = [&] { return pick(10) == 0 ? QRBEID() : hosts[pick(3)]; };

  QRB::LogCapture quiet;
  for (int step = 0; step < 3000; ++step) {
    std::ostringstream what;
    const int kind = pick(100);
    if (kind < 40) {
      const int s = pick(10) < 2 ? QRBEnvStatus::StatusAbsent : (pick(10) == 0 ? 0 : 1 + pick(4));
      QRB::QRBEnvStatusEvent ev(subject(), sender(), QRBEnvStatus(s, pick(3)), QRBEnvStatus(1, 0));
      what << "status " << ev.eid.toString() << " from " << ev.sourceEID.toString() << " " << s;
      model.status(ev);
      updater->handleEvent(ev);
    } else if (kind < 80) {
      boost::shared_ptr<const QRB::QRBEnvConfig> c;
      boost::shared_ptr<const QRB::QRBVEnvConfig> v;
      if (pick(2)) c = boost::make_shared<const QRB::QRBEnvConfig>(nullptr, 0);
      if (pick(3) == 0) v = boost::make_shared<const QRB::QRBVEnvConfig>(nullptr);
      for (const void* p : {static_cast<const void*>(c.get()), static_cast<const void*>(v.get())}) {
        if (p) eventConfigs.insert(p);
      }
      keepAlive.push_back(c);
      keepAlive.push_back(v);
      QRB::QRBEnvConfigEvent ev(envs[pick(4)], sender(), c, v);
      what << "config " << ev.eid.toString() << " from " << ev.sourceEID.toString();
      model.config(ev);
      updater->handleEvent(ev);
    } else {
      const QRBEID eid = subject();
      const auto type = static_cast<QRBAlertData::AlertType>(pick(4));
      const int form = pick(6);
      int reason = 0;
      if (form == 0) {
        updater->handleEvent(QRBAlertData(eid, type));
      } else if (form == 1) {
        updater->handleEvent(QRB::QRBServerGroupAlertData(eid, type));
        reason = 1;
      } else {
        const int counter = form - 2;
        updater->handleEvent(QRB::QRBResourceAlertData(eid, type, counters[counter]));
        reason = counter < 3 ? 2 + counter : 0;
      }
      what << "alert " << eid.toString() << " reason " << reason << " type " << type;
      model.alert(eid, reason, type);
    }

    // Compare every record.
    SCOPED_TRACE("seed " + std::to_string(GetParam()) + " step " + std::to_string(step) + ": " +
                 what.str());
    const auto actual = cache->getEnvs();
    ASSERT_EQ(actual.size(), model.cache.size());
    for (const QRB::QRBEnv& env : actual) {
      auto expected = model.cache.find(env.getEID());
      ASSERT_NE(expected, model.cache.end()) << env.getEID().toString();
      ModelEnv& m = expected->second;
      ASSERT_EQ(env.getParentEID(), m.parent);
      ASSERT_EQ(env.getStatus(), m.status);
      for (int r = 0; r < 5; ++r) ASSERT_EQ(env.getAlertType(r), m.alerts[r]) << "reason " << r;
      auto check = [&](ConfigRef& ref, const void* object, bool empty) {
        switch (ref.kind) {
          case ConfigRef::None:
            ASSERT_EQ(object, nullptr);
            break;
          case ConfigRef::FromEvent:
            ASSERT_EQ(object, ref.object);
            break;
          case ConfigRef::Fresh:
            ASSERT_NE(object, nullptr);
            ASSERT_TRUE(empty);
            if (ref.object == nullptr) {
              ASSERT_EQ(eventConfigs.count(object), 0u) << "a fresh config, not an event's";
              ref.object = object;  // from now on the record keeps this very object
              ref.kind = ConfigRef::FromEvent;
            } else {
              ASSERT_EQ(object, ref.object);
            }
            break;
        }
      };
      check(m.config, env.getConfig().get(), env.getConfig() && env.getConfig()->isEmpty());
      check(m.virtualConfig, env.getVirtualConfig().get(),
            env.getVirtualConfig() && env.getVirtualConfig()->isEmpty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FixedSeeds, ModelTest, ::testing::Range(1u, 21u));

}  // namespace
