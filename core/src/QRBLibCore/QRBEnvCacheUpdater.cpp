// The environment-cache updater, makeEnv and the journal of floating
// environments. They log from this one file, so their entries name it.
#include "QRBLibCore/QRBEnvCacheUpdater.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include "QRBCommon/QRBAssert.h"
#include "QRBCommon/QRBLog.h"
#include "QRBFunctionalityCore/QRBEnvConfig.h"

// One log entry at level 3, placed at the calling line.
#define QRB_UPDATER_LOG(function, ...) \
  ::QRB::Log2("QRBLibCore", __FILE__, __LINE__, function, function).put(3, __VA_ARGS__)

namespace QRB {
namespace Details {
namespace {

const char* const kUpdaterFunction = "QRB::QRBEnvCacheUpdater::handleEvent";
const char* const kJournalLogFunction = "QRB::Details::QRBFloatsJournal::log";
const char* const kSaveFunction = "QRB::Details::Transition::save";

const char* const kCpuCounter = "counter_cpu_share_used";
const char* const kMemoryCounter = "counter_memory_share_used";
const char* const kDiskCounter = "counter_disk_share_used";

// The alert reason of an alert; the server-group test comes first.
int alertReasonOf(const QRBAlertData& alert) {
  if (dynamic_cast<const QRBServerGroupAlertData*>(&alert) != nullptr) {
    return QRBAlertData::ReasonServerGroup;
  }
  if (const auto* resource = dynamic_cast<const QRBResourceAlertData*>(&alert)) {
    if (resource->counterName == kCpuCounter) return QRBAlertData::ReasonCpu;
    if (resource->counterName == kMemoryCounter) return QRBAlertData::ReasonMemory;
    if (resource->counterName == kDiskCounter) return QRBAlertData::ReasonDisk;
  }
  return QRBAlertData::ReasonGeneric;
}

boost::shared_ptr<const QRBEnvConfig> newEmptyConfig() {
  return boost::make_shared<const QRBEnvConfig>(nullptr, 0);
}

boost::shared_ptr<const QRBVEnvConfig> newEmptyVirtualConfig() {
  return boost::make_shared<const QRBVEnvConfig>(nullptr);
}

// A record that no configuration event made yet: every record the updater
// writes has configuration handles, empty configurations where none is known.
QRBEnv newEnv(const QRBEID& eid) { return QRBEnv(eid, newEmptyConfig(), newEmptyVirtualConfig()); }

}  // namespace

// A record built from a configuration event: the event's configurations where
// it carries them, else the existing record's (shared, never copied), else new
// empty ones; the event's sender as parent; status and alert types from the
// existing record. An existing record without a configuration handle (one not
// written by the updater) counts as having none.
boost::shared_ptr<QRBEnv> makeEnv(const QRBEnvConfigEvent& event,
                                  const QRBEnv* existing = nullptr) {
  boost::shared_ptr<const QRBEnvConfig> config = event.config;
  if (!config && existing != nullptr) config = existing->getConfig();
  if (!config) config = newEmptyConfig();
  boost::shared_ptr<const QRBVEnvConfig> virtualConfig = event.virtualConfig;
  if (!virtualConfig && existing != nullptr) virtualConfig = existing->getVirtualConfig();
  if (!virtualConfig) virtualConfig = newEmptyVirtualConfig();
  auto env = boost::make_shared<QRBEnv>(event.eid, std::move(config), std::move(virtualConfig));
  env->setParentEID(event.sourceEID);
  if (existing != nullptr) {
    env->setStatus(existing->getStatus());
    for (int reason = 0; reason < QRBAlertData::kReasonCount; ++reason) {
      env->setAlertType(reason, existing->getAlertType(reason));
    }
  }
  return env;
}

// One journal entry: the environment as another host reported it (with the
// cached parent as its parent) and that other host.
struct Transition {
  boost::shared_ptr<QRBEnv> env;
  QRBEID floatParent;
  // Whether the other host sent a configuration, and a virtual configuration,
  // of its own. Until it has, env holds new empty ones, and writing the entry
  // back keeps those of the cached record instead.
  bool ownConfig = false;
  bool ownVirtualConfig = false;

  // Writes the record into the cache with floatParent as its parent. The
  // record's own parent is a key of the journal, so it is set back on every
  // path, also when the cache throws.
  void save(boost::intrusive_ptr<QRBEnvCache> cache) const {
    struct ParentRestorer {
      QRBEnv& env;
      QRBEID parent;
      ~ParentRestorer() { env.setParentEID(parent); }
    } restorer{*env, env->getParentEID()};
    env->setParentEID(floatParent);
    QRB_UPDATER_LOG(kSaveFunction,
                    "Restoring env %s from floating cache, origin is unknown (old parent is %s, "
                    "new parent is %s)",
                    env->getEID().toString().c_str(), restorer.parent.toString().c_str(),
                    floatParent.toString().c_str());
    if (ownConfig && ownVirtualConfig) {
      cache->update(*env);
    } else {
      cache->update(withCachedConfigs(*cache));
    }
  }

  // env with the cached record's configurations where the other host sent
  // none: a status report says nothing about them, and the move must not
  // lose them.
  QRBEnv withCachedConfigs(const QRBEnvCache& cache) const {
    const boost::shared_ptr<QRBEnv> cached = cache.getEnvCopy(env->getEID());
    QRBEnv::ConfigHandle config = env->getConfig();
    if (!ownConfig && cached && cached->getConfig()) config = cached->getConfig();
    QRBEnv::VirtualConfigHandle virtualConfig = env->getVirtualConfig();
    if (!ownVirtualConfig && cached && cached->getVirtualConfig()) {
      virtualConfig = cached->getVirtualConfig();
    }
    QRBEnv record(env->getEID(), std::move(config), std::move(virtualConfig));
    record.setParentEID(env->getParentEID());
    record.setStatus(env->getStatus());
    for (int reason = 0; reason < QRBAlertData::kReasonCount; ++reason) {
      record.setAlertType(reason, env->getAlertType(reason));
    }
    return record;
  }
};

namespace {

struct ByEID {};
struct ByParent {};
struct ByFloatParent {};

struct EnvEID {
  using result_type = QRBEID;
  const QRBEID& operator()(const Transition& t) const { return t.env->getEID(); }
};
struct EnvParent {
  using result_type = QRBEID;
  const QRBEID& operator()(const Transition& t) const { return t.env->getParentEID(); }
};

namespace mi = boost::multi_index;
using Transitions = mi::multi_index_container<
    Transition, mi::indexed_by<mi::ordered_unique<mi::tag<ByEID>, EnvEID>,
                               mi::ordered_non_unique<mi::tag<ByParent>, EnvParent>,
                               mi::ordered_non_unique<
                                   mi::tag<ByFloatParent>,
                                   mi::member<Transition, QRBEID, &Transition::floatParent>>>>;

}  // namespace

class QRBFloatsJournal {
 public:
  explicit QRBFloatsJournal(boost::intrusive_ptr<QRBEnvCache> cache_) : cache(std::move(cache_)) {}

  void log(boost::shared_ptr<QRBEnv> cached, const QRBEnvConfigEvent& event) {
    auto& byEID = entries.get<ByEID>();
    auto found = byEID.find(event.eid);
    QRBEID floatParent;
    if (found == byEID.end()) {
      Transition entry{makeEnv(event), event.sourceEID, event.config != nullptr,
                       event.virtualConfig != nullptr};
      entry.env->setParentEID(cached->getParentEID());
      entries.insert(entry);
      floatParent = entry.floatParent;
      restoreIfStatusUnknown(*cached);
    } else {
      byEID.modify(found, [&event](Transition& t) {
        const QRBEID parent = t.env->getParentEID();
        t.env = makeEnv(event, t.env.get());
        t.env->setParentEID(parent);
        t.ownConfig = t.ownConfig || event.config;
        t.ownVirtualConfig = t.ownVirtualConfig || event.virtualConfig;
      });
      floatParent = found->floatParent;
    }
    QRB_UPDATER_LOG(kJournalLogFunction,
                    "Received config event from another host of env %s (float parent %s, cur "
                    "parent %s, event from %s)",
                    event.eid.toString().c_str(), floatParent.toString().c_str(),
                    cached->getParentEID().toString().c_str(), event.sourceEID.toString().c_str());
  }

  void log(boost::shared_ptr<QRBEnv> cached, const QRBEnvStatusEvent& event) {
    auto& byEID = entries.get<ByEID>();
    auto found = byEID.find(event.eid);
    if (found == byEID.end()) {
      Transition entry{boost::make_shared<QRBEnv>(newEnv(event.eid)), event.sourceEID};
      entry.env->setParentEID(cached->getParentEID());
      entry.env->setStatus(event.newStatus);
      entries.insert(entry);
      restoreIfStatusUnknown(*cached);
      QRB_UPDATER_LOG(kJournalLogFunction,
                      "Received event from another host of env %s (cur parent %s, event from %s, "
                      "new status is %d, transition %d)",
                      event.eid.toString().c_str(), cached->getParentEID().toString().c_str(),
                      event.sourceEID.toString().c_str(), event.newStatus.getStatus(),
                      event.newStatus.getTransition());
    } else {
      QRB_UPDATER_LOG(kJournalLogFunction,
                      "Updating status of floating env %s (float parent %s, event from %s, new "
                      "status is %d, transition %d)",
                      event.eid.toString().c_str(), found->floatParent.toString().c_str(),
                      event.sourceEID.toString().c_str(), event.newStatus.getStatus(),
                      event.newStatus.getTransition());
      byEID.modify(found, [&event](Transition& t) { t.env->setStatus(event.newStatus); });
    }
  }

  // `eid` was reported gone (or with status 0) by `sourceEID`; true when its
  // entry was written into the cache instead.
  bool forget(const QRBEID& eid, const QRBEID& sourceEID) {
    if (sourceEID.isValid()) return restore(eid, sourceEID);
    // An event without a sender reports a host itself: what other hosts said
    // about environments moving to it is void, and its own environments move on.
    entries.get<ByFloatParent>().erase(eid);
    restoreChildren(eid);
    return false;
  }

 private:
  bool restore(const QRBEID& eid, const QRBEID& keepParent) {
    auto& byEID = entries.get<ByEID>();
    const auto range = byEID.equal_range(eid);
    bool saved = false;
    for (auto it = range.first; it != range.second; ++it) {
      if (it->floatParent != keepParent) {
        it->save(cache);
        saved = true;
      }
    }
    byEID.erase(range.first, range.second);
    return saved;
  }

  // Each entry leaves the journal as soon as it is written back: if a later
  // save throws, no entry has been both applied and kept (a kept one would be
  // written back again by the next report, over what its new parent said).
  bool restoreChildren(const QRBEID& hostEID) {
    auto& byParent = entries.get<ByParent>();
    auto [it, end] = byParent.equal_range(hostEID);
    bool saved = false;
    while (it != end) {
      if (it->floatParent != QRBEID()) {
        it->save(cache);
        saved = true;
      }
      it = byParent.erase(it);
    }
    return saved;
  }

  void restoreIfStatusUnknown(const QRBEnv& cached) {
    if (cached.getStatus() == QRBEnvStatus(0, 0)) restore(cached.getEID(), cached.getParentEID());
  }

  Transitions entries;
  boost::intrusive_ptr<QRBEnvCache> cache;
};

}  // namespace Details

namespace {

boost::intrusive_ptr<QRBEnvCache> requireCache(boost::intrusive_ptr<QRBEnvCache> cache) {
  if (!cache) throw std::invalid_argument("QRBEnvCacheUpdater needs an environment cache");
  return cache;
}

}  // namespace

QRBEnvCacheUpdater::QRBEnvCacheUpdater(boost::intrusive_ptr<QRBEnvCache> cache_)
    : cache(requireCache(std::move(cache_))),
      journal(new Details::QRBFloatsJournal(cache)),
      delivering(false) {}

// Deliveries to one updater must not overlap. One that does, from another
// thread or re-entering from inside the cache, is refused and reported: going
// on would corrupt the journal's container under the delivery in progress.
class QRBEnvCacheUpdater::Delivery {
 public:
  explicit Delivery(std::atomic<bool>& flag)
      : flag(flag), alone(!flag.exchange(true, std::memory_order_acquire)) {
    QRB_ASSERT(alone && "deliveries to one QRBEnvCacheUpdater overlap");
  }
  ~Delivery() {
    if (alone) flag.store(false, std::memory_order_release);
  }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  bool refused() const { return !alone; }

 private:
  std::atomic<bool>& flag;
  const bool alone;
};

QRBEnvCacheUpdater::~QRBEnvCacheUpdater() = default;

void QRBEnvCacheUpdater::handleEventLoss(const QRBEID&) {}

void QRBEnvCacheUpdater::handleEvent(const QRBEnvConfigEvent& event) {
  const Delivery delivery(delivering);
  if (delivery.refused()) return;
  boost::shared_ptr<QRBEnv> cached = cache->getEnvCopy(event.eid);
  if (!cached) {
    cache->insert(*Details::makeEnv(event));
  } else if (event.sourceEID == cached->getParentEID()) {
    cache->update(*Details::makeEnv(event, cached.get()));
  } else {
    journal->log(cached, event);
  }
}

bool QRBEnvCacheUpdater::skip(boost::shared_ptr<QRBEnv> cached, const QRBEnvStatusEvent& event) {
  const QRBEID& parent = cached->getParentEID();
  const bool fromAnotherHost = parent.isValid() && parent != event.sourceEID;
  if (event.newStatus.isAbsent() || event.newStatus.getStatus() == 0) {
    const bool restored = journal->forget(event.eid, event.sourceEID);
    return restored || fromAnotherHost;
  }
  if (fromAnotherHost) journal->log(cached, event);
  return fromAnotherHost;
}

void QRBEnvCacheUpdater::handleEvent(const QRBEnvStatusEvent& event) {
  const Delivery delivery(delivering);
  if (delivery.refused()) return;
  boost::shared_ptr<QRBEnv> cached = cache->getEnvCopy(event.eid);
  if (!cached) {
    if (event.newStatus.isAbsent()) return;
    QRBEnv env = Details::newEnv(event.eid);
    env.setParentEID(event.sourceEID);
    env.setStatus(event.newStatus);
    cache->insert(env);
    return;
  }
  if (skip(cached, event)) return;
  if (event.newStatus.isAbsent()) {
    QRB_UPDATER_LOG(Details::kUpdaterFunction,
                    "Remove env %s from cache (parent %s, event from %s)",
                    event.eid.toString().c_str(), cached->getParentEID().toString().c_str(),
                    event.sourceEID.toString().c_str());
    cache->remove(event.eid);
  } else {
    QRB_UPDATER_LOG(Details::kUpdaterFunction,
                    "Updating status of env %s (cur parent %s, event from %s, new status is %d, "
                    "transition %d)",
                    event.eid.toString().c_str(), cached->getParentEID().toString().c_str(),
                    event.sourceEID.toString().c_str(), event.newStatus.getStatus(),
                    event.newStatus.getTransition());
    cached->setStatus(event.newStatus);
    cache->update(*cached);
  }
}

void QRBEnvCacheUpdater::handleEvent(const QRBAlertData& alert) {
  const Delivery delivery(delivering);
  if (delivery.refused()) return;
  const int reason = Details::alertReasonOf(alert);
  boost::shared_ptr<QRBEnv> cached = cache->getEnvCopy(alert.eid);
  if (!cached) {
    QRBEnv env = Details::newEnv(alert.eid);
    env.setAlertType(reason, alert.type);
    cache->insert(env);
  } else if (cached->getAlertType(reason) != alert.type) {
    cached->setAlertType(reason, alert.type);
    cache->update(*cached);
  }
}

}  // namespace QRB
