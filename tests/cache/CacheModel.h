// An independent model of the cache-maintenance rules, the events that drive
// it, and a comparison of the model with a real cache.
//
// The model is written from the rules' tables (who may change a record, what
// the journal of floating environments keeps and when it writes it back), in
// its own plain style: maps and linear scans, no multi-index and no shared
// code with the library.
//
//   QRBTest::CacheWorld world(3, 4);                 // 3 hosts, 4 environments
//   QRBTest::CacheModel model;
//   QRBTest::CacheEvent event = world.randomEvent(random);
//   model.apply(event);
//   event.deliverTo(*updater);
//   std::string difference = QRBTest::compareCache(model, *cache, world);   // "" when equal
//
// Failures: an event is applied whole or not at all when memory runs out, so
// the only state a handler that threw std::bad_alloc may leave is the state
// before the event (candidatesAfter(event).front()). A cache whose own
// operations throw can stop a handler between two of its changes: a model
// given a step budget stops after that many changes. Each change (a record
// written, an entry made, changed, applied or dropped) is one step, so every
// state such a handler may leave is the model's state for some budget
// (candidatesAfter).
#pragma once

#include <array>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "QRBFunctionalityCore/QRBEnvConfig.h"
#include "QRBFunctionalityCore/QRBEnvStatus.h"
#include "QRBLibCore/QRBEnvCacheUpdater.h"
#include "QRBLibCore/QRBEnvEvents.h"

namespace QRBTest {

// One event for the updater: a status event, a configuration event, or an
// alert of one of its forms.
struct CacheEvent {
  enum Kind { Status, Config, Alert } kind = Status;
  QRB::QRBEID eid;
  QRB::QRBEID source;  // unused for alerts
  QRB::QRBEnvStatus status;
  boost::shared_ptr<const QRB::QRBEnvConfig> config;
  boost::shared_ptr<const QRB::QRBVEnvConfig> virtualConfig;
  // Alerts: 0 plain, 1 server group, 2.. resource alert with counter form-2.
  int alertForm = 0;
  int alertType = 0;

  static const char* counterName(int index) {
    static const char* const kCounters[] = {"counter_cpu_share_used", "counter_memory_share_used",
                                            "counter_disk_share_used", "counter_other"};
    return kCounters[index];
  }
  // The reason the rules give the alert: server group 1, the three counters
  // 2..4, anything else 0.
  int alertReason() const {
    if (alertForm == 1) return 1;
    if (alertForm >= 2 && alertForm - 2 < 3) return alertForm;
    return 0;
  }

  template <class Receiver>
  void deliverTo(Receiver& updater) const {
    switch (kind) {
      case Status:
        updater.handleEvent(QRB::QRBEnvStatusEvent(eid, source, status, QRB::QRBEnvStatus(1, 0)));
        break;
      case Config:
        updater.handleEvent(QRB::QRBEnvConfigEvent(eid, source, config, virtualConfig));
        break;
      case Alert: {
        const auto type = static_cast<QRB::QRBAlertData::AlertType>(alertType);
        if (alertForm == 0) {
          updater.handleEvent(QRB::QRBAlertData(eid, type));
        } else if (alertForm == 1) {
          updater.handleEvent(QRB::QRBServerGroupAlertData(eid, type));
        } else {
          updater.handleEvent(QRB::QRBResourceAlertData(eid, type, counterName(alertForm - 2)));
        }
        break;
      }
    }
  }

  std::string describe() const {
    std::ostringstream out;
    switch (kind) {
      case Status:
        out << "status " << eid.toString() << " from " << source.toString() << " "
            << status.getStatus() << "/" << status.getTransition();
        break;
      case Config:
        out << "config " << eid.toString() << " from " << source.toString()
            << (config ? " +config" : "") << (virtualConfig ? " +virtual" : "");
        break;
      case Alert:
        out << "alert " << eid.toString() << " reason " << alertReason() << " type " << alertType;
        break;
    }
    return out.str();
  }
};

// The hosts and environments of a history, and the configuration objects its
// events carried (they must stay distinct objects, so they are kept alive).
class CacheWorld {
 public:
  CacheWorld(int hostCount, int envCount) {
    for (int i = 0; i < hostCount; ++i) hosts.push_back(QRB::QRBEID::generate());
    for (int i = 0; i < envCount; ++i) envs.push_back(QRB::QRBEID::generate());
  }

  std::vector<QRB::QRBEID> hosts;
  std::vector<QRB::QRBEID> envs;

  bool isEventConfig(const void* object) const { return eventConfigs.count(object) != 0; }

  // New configuration objects for an event, remembered as the event's own.
  boost::shared_ptr<const QRB::QRBEnvConfig> newConfig() {
    auto config = boost::make_shared<const QRB::QRBEnvConfig>(nullptr, 0);
    remember(config);
    return config;
  }
  boost::shared_ptr<const QRB::QRBVEnvConfig> newVirtualConfig() {
    auto config = boost::make_shared<const QRB::QRBVEnvConfig>(nullptr);
    remember(config);
    return config;
  }

  // Events over the world: mostly about environments, sometimes about a host
  // (a host going down); senders are hosts, sometimes none at all.
  CacheEvent randomEvent(std::mt19937& random) {
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto subject = [&] {
      return pick(10) == 0 ? hosts[pick(static_cast<int>(hosts.size()))]
                           : envs[pick(static_cast<int>(envs.size()))];
    };
    auto sender = [&] {
      return pick(10) == 0 ? QRB::QRBEID() : hosts[pick(static_cast<int>(hosts.size()))];
    };
    CacheEvent event;
    const int kind = pick(100);
    if (kind < 40) {
      event.kind = CacheEvent::Status;
      const int s =
          pick(10) < 2 ? QRB::QRBEnvStatus::StatusAbsent : (pick(10) == 0 ? 0 : 1 + pick(4));
      event.eid = subject();
      event.source = sender();
      event.status = QRB::QRBEnvStatus(s, pick(3));
    } else if (kind < 80) {
      event.kind = CacheEvent::Config;
      event.eid = envs[pick(static_cast<int>(envs.size()))];
      event.source = sender();
      if (pick(2)) event.config = newConfig();
      if (pick(3) == 0) event.virtualConfig = newVirtualConfig();
    } else {
      event.kind = CacheEvent::Alert;
      event.eid = subject();
      event.alertForm = pick(6);
      event.alertType = pick(4);
    }
    return event;
  }

 private:
  void remember(const boost::shared_ptr<const void>& object) {
    eventConfigs.insert(object.get());
    keepAlive.push_back(object);
  }

  std::set<const void*> eventConfigs;
  std::vector<boost::shared_ptr<const void>> keepAlive;
};

// Which configuration object a record holds: one an event carried, one the
// library made empty (bound to its address once seen), or none at all. In a
// journal entry, FromCache means the other host sent none: writing the entry
// back keeps the cached record's.
struct ConfigRef {
  enum Kind { FromEvent, Fresh, None, FromCache } kind = None;
  const void* object = nullptr;
};

struct ModelEnv {
  QRB::QRBEID eid;
  QRB::QRBEID parent;
  QRB::QRBEnvStatus status{0, 0};
  std::array<int, 5> alerts{};
  ConfigRef config{ConfigRef::Fresh};
  ConfigRef virtualConfig{ConfigRef::Fresh};
};

struct ModelEntry {
  ModelEnv env;  // its parent is the cached parent at the time the entry was made
  QRB::QRBEID floatParent;
  long made = 0;  // entries of one parent are written back in the order they were made
};

class CacheModel {
 public:
  std::map<QRB::QRBEID, ModelEnv> cache;
  std::map<QRB::QRBEID, ModelEntry> journal;

  // Applies the event whole, or, with a budget, its first `budget` changes
  // (then the step that failed, where the rules give it an effect). Returns
  // false when the budget stopped it.
  bool apply(const CacheEvent& event, long budget = -1) {
    stepsLeft = budget;
    try {
      switch (event.kind) {
        case CacheEvent::Status:
          status(event);
          break;
        case CacheEvent::Config:
          config(event);
          break;
        case CacheEvent::Alert:
          alert(event.eid, event.alertReason(), event.alertType);
          break;
      }
    } catch (const Stopped&) {
      stepsLeft = -1;
      return false;
    }
    stepsLeft = -1;
    return true;
  }

  // Every state the event may leave when a cache that throws stops it:
  // unchanged (first: also the only state an allocation failure may leave),
  // stopped at each change in turn, and whole (last).
  std::vector<CacheModel> candidatesAfter(const CacheEvent& event) const {
    std::vector<CacheModel> candidates{*this};
    for (long budget = 0;; ++budget) {
      CacheModel candidate = *this;
      const bool whole = candidate.apply(event, budget);
      candidates.push_back(candidate);
      if (whole) break;
    }
    return candidates;
  }

 private:
  struct Stopped {};

  // One change of the model; throws Stopped when the budget is spent.
  void step() {
    if (stepsLeft == 0) throw Stopped{};
    if (stepsLeft > 0) --stepsLeft;
  }

  void config(const CacheEvent& ev) {
    auto found = cache.find(ev.eid);
    if (found == cache.end()) {
      step();
      cache[ev.eid] = fromConfigEvent(ev, nullptr);
    } else if (ev.source == found->second.parent) {
      step();
      found->second = fromConfigEvent(ev, &found->second);
    } else {
      const ModelEnv cached = found->second;
      auto entry = journal.find(ev.eid);
      if (entry == journal.end()) {
        step();
        ModelEntry fresh{fromConfigEvent(ev, nullptr), ev.source, ++made};
        fresh.env.parent = cached.parent;
        if (!ev.config) fresh.env.config = ConfigRef{ConfigRef::FromCache};
        if (!ev.virtualConfig) fresh.env.virtualConfig = ConfigRef{ConfigRef::FromCache};
        journal[ev.eid] = fresh;
        restoreIfUnknown(cached);
      } else {
        step();
        const QRB::QRBEID parent = entry->second.env.parent;
        entry->second.env = fromConfigEvent(ev, &entry->second.env);
        entry->second.env.parent = parent;
      }
    }
  }

  void status(const CacheEvent& ev) {
    const bool absent = ev.status.isAbsent() != 0;
    auto found = cache.find(ev.eid);
    if (found == cache.end()) {
      if (!absent) {
        step();
        cache[ev.eid] = statusRecord(ev.eid, ev.source, ev.status);
      }
      return;
    }
    const ModelEnv cached = found->second;
    const bool otherHost = cached.parent.isValid() && cached.parent != ev.source;
    if (absent || ev.status.getStatus() == 0) {
      const bool restored = forget(ev.eid, ev.source);
      if (restored || otherHost) return;
    } else if (otherHost) {
      auto entry = journal.find(ev.eid);
      step();
      if (entry == journal.end()) {
        ModelEntry fresh{statusRecord(ev.eid, cached.parent, ev.status), ev.source, ++made};
        fresh.env.config = fresh.env.virtualConfig = ConfigRef{ConfigRef::FromCache};
        journal[ev.eid] = fresh;
        restoreIfUnknown(cached);
      } else {
        entry->second.env.status = ev.status;
      }
      return;
    }
    step();
    if (absent) {
      cache.erase(ev.eid);
    } else {
      cache[ev.eid].status = ev.status;
    }
  }

  void alert(const QRB::QRBEID& eid, int reason, int type) {
    auto found = cache.find(eid);
    if (found == cache.end()) {
      step();
      ModelEnv env;
      env.eid = eid;
      env.alerts[reason] = type;
      cache[eid] = env;
    } else if (found->second.alerts[reason] != type) {
      step();
      found->second.alerts[reason] = type;
    }
  }

  static ModelEnv fromConfigEvent(const CacheEvent& ev, const ModelEnv* old) {
    ModelEnv env;
    env.eid = ev.eid;
    env.parent = ev.source;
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

  static ModelEnv statusRecord(const QRB::QRBEID& eid, const QRB::QRBEID& parent,
                               QRB::QRBEnvStatus s) {
    ModelEnv env;
    env.eid = eid;
    env.parent = parent;
    env.status = s;
    return env;
  }

  // Writing an entry back: its record, with the other host as parent, replaces
  // the cached record if there still is one, keeping the cached configurations
  // where the other host sent none.
  void writeBack(const ModelEntry& entry) {
    auto found = cache.find(entry.env.eid);
    if (found == cache.end()) return;
    ModelEnv written = entry.env;
    written.parent = entry.floatParent;
    if (written.config.kind == ConfigRef::FromCache) written.config = found->second.config;
    if (written.virtualConfig.kind == ConfigRef::FromCache) {
      written.virtualConfig = found->second.virtualConfig;
    }
    found->second = written;
  }

  void restoreIfUnknown(const ModelEnv& cached) {
    if (cached.status == QRB::QRBEnvStatus(0, 0)) restore(cached.eid, cached.parent);
  }

  // Writing an entry back and dropping it is one change: an entry is never
  // both applied and kept.
  bool restore(const QRB::QRBEID& eid, const QRB::QRBEID& keepParent) {
    auto entry = journal.find(eid);
    if (entry == journal.end()) return false;
    step();
    const bool applied = entry->second.floatParent != keepParent;
    if (applied) writeBack(entry->second);
    journal.erase(entry);
    return applied;
  }

  bool forget(const QRB::QRBEID& eid, const QRB::QRBEID& sender) {
    if (sender.isValid()) return restore(eid, sender);
    bool any = false;
    for (const auto& entry : journal) any = any || entry.second.floatParent == eid;
    if (any) {
      step();
      for (auto it = journal.begin(); it != journal.end();) {
        it = it->second.floatParent == eid ? journal.erase(it) : std::next(it);
      }
    }
    // The entries of the host's own environments go one by one, oldest first.
    for (;;) {
      auto oldest = journal.end();
      for (auto it = journal.begin(); it != journal.end(); ++it) {
        if (it->second.env.parent == eid &&
            (oldest == journal.end() || it->second.made < oldest->second.made)) {
          oldest = it;
        }
      }
      if (oldest == journal.end()) break;
      step();
      if (oldest->second.floatParent.isValid()) writeBack(oldest->second);
      journal.erase(oldest);
    }
    return false;
  }

  long stepsLeft = -1;
  long made = 0;
};

// "" when the cache holds exactly the model's records, else the first
// difference. A configuration the library made empty is bound to the model
// record the first time it is seen, so later comparisons check it is kept.
inline std::string compareCache(CacheModel& model, const QRB::QRBEnvCache& cache,
                                const CacheWorld& world) {
  std::ostringstream out;
  const std::vector<QRB::QRBEnv> actual = cache.getEnvs();
  if (actual.size() != model.cache.size()) {
    out << "cache holds " << actual.size() << " records, model " << model.cache.size();
    return out.str();
  }
  for (const QRB::QRBEnv& env : actual) {
    auto expected = model.cache.find(env.getEID());
    if (expected == model.cache.end()) return "unexpected record " + env.getEID().toString();
    ModelEnv& m = expected->second;
    const std::string which = env.getEID().toString();
    if (env.getParentEID() != m.parent) {
      return which + ": parent " + env.getParentEID().toString() + ", model " + m.parent.toString();
    }
    if (env.getStatus() != m.status) {
      out << which << ": status " << env.getStatus().getStatus() << "/"
          << env.getStatus().getTransition() << ", model " << m.status.getStatus() << "/"
          << m.status.getTransition();
      return out.str();
    }
    for (int r = 0; r < 5; ++r) {
      if (env.getAlertType(r) != m.alerts[r]) {
        out << which << ": alert type of reason " << r << " is " << env.getAlertType(r)
            << ", model " << m.alerts[r];
        return out.str();
      }
    }
    auto check = [&](ConfigRef& ref, const void* object, bool empty, const char* what) {
      switch (ref.kind) {
        case ConfigRef::None:
        case ConfigRef::FromCache:  // only in journal entries, never in the cache
          if (object != nullptr) return which + ": unexpected " + what;
          break;
        case ConfigRef::FromEvent:
          if (object != ref.object) return which + ": " + what + " is not the expected object";
          break;
        case ConfigRef::Fresh:
          if (object == nullptr || !empty) return which + ": " + what + " is not a new empty one";
          if (world.isEventConfig(object)) return which + ": " + what + " is an event's";
          // From now on the record keeps this very object.
          ref = ConfigRef{ConfigRef::FromEvent, object};
          break;
      }
      return std::string();
    };
    const std::string config = check(m.config, env.getConfig().get(),
                                     env.getConfig() && env.getConfig()->isEmpty(), "config");
    if (!config.empty()) return config;
    const std::string virtualConfig =
        check(m.virtualConfig, env.getVirtualConfig().get(),
              env.getVirtualConfig() && env.getVirtualConfig()->isEmpty(), "virtual config");
    if (!virtualConfig.empty()) return virtualConfig;
  }
  return std::string();
}

}  // namespace QRBTest
