// The environment-cache updater, makeEnv and the journal of floating
// environments. They log from this one file, so their entries name it.
#include "QRBLibCore/QRBEnvCacheUpdater.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/none.hpp>
#include <boost/optional.hpp>

#include <boost/make_shared.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include "QRBCommon/QRBAssert.h"
#include "QRBCommon/QRBLog.h"
#include "QRBFunctionalityCore/QRBEnvConfig.h"

// One log entry at level 3, placed at the calling line and named by the
// fixed function name its text goes with.
#define QRB_UPDATER_LOG(function, ...) \
  QRB_LOG_AS(function, ::QRB::kLogInfo, "QRBLibCore", __VA_ARGS__)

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

  // The record that writing the entry back puts into the cache: env with
  // floatParent as its parent, and the cached record's configurations where
  // the other host sent none (a status report says nothing about them, and
  // the move must not lose them).
  QRBEnv writtenBack(const QRBEnvCache& cache) const {
    QRBEnv::ConfigHandle config = env->getConfig();
    QRBEnv::VirtualConfigHandle virtualConfig = env->getVirtualConfig();
    if (!ownConfig || !ownVirtualConfig) {
      const boost::shared_ptr<QRBEnv> cached = cache.getEnvCopy(env->getEID());
      if (!ownConfig && cached && cached->getConfig()) config = cached->getConfig();
      if (!ownVirtualConfig && cached && cached->getVirtualConfig()) {
        virtualConfig = cached->getVirtualConfig();
      }
    }
    QRBEnv record(env->getEID(), std::move(config), std::move(virtualConfig));
    record.setParentEID(floatParent);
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
using Entry = Transitions::iterator;

}  // namespace

// What one event does to the journal and the cache, planned in full before
// any of it is done: while it is planned, every record and entry is built, the
// cache is read and every log entry is written, and each of those may throw.
// commit() then makes the changes with operations that allocate nothing on
// QRBEnvCache itself (update, remove, erasing entries and changing one in
// place), in this order: entries dropped unapplied, entries written back and dropped, an entry
// changed, the handler's own update or removal; last an insertion (a record
// into the cache or an entry into the journal), which is an event's only
// change when it has one and changes nothing when it fails.
//
// While the journal is observed, the plan also keeps a notice of each of the
// journal's actions, in the order commit() makes them; commit() counts the
// actions it made, so that those are told even when a cache that throws stops
// it part-way. Without an observer no notice is kept.
class Changes {
 public:
  struct Notice {
    QRBJournalAction::Kind kind;
    QRBJournalAction::Cause cause;
    QRBEID eid;
    QRBEID floatParent;
    QRBEID cachedParent;
    QRBEID sender;
    // The entry's record; when empty, the record of write-back `writeBack`.
    boost::shared_ptr<const QRBEnv> record;
    std::size_t writeBack;
  };

  Changes(Transitions& entries_, QRBEnvCache& cache_) : entries(entries_), cache(cache_) {}

  void dropEntriesFloatingTo(const QRBEID& host) { floatingTo = host; }
  // `record` is written back first when there is one; `entry` is end() for a
  // new entry that is written back at once and so never kept.
  void writeBack(Entry entry, boost::optional<QRBEnv> record) {
    writtenBack.push_back(WriteBack{entry, std::move(record)});
  }
  void replaceRecord(Entry entry, boost::shared_ptr<QRBEnv> env, bool ownConfig,
                     bool ownVirtualConfig) {
    changed = Change{entry, std::move(env), ownConfig, ownVirtualConfig, boost::none};
  }
  void setStatus(Entry entry, const QRBEnvStatus& status) {
    changed = Change{entry, nullptr, false, false, status};
  }
  void addEntry(Transition entry) { newEntry = std::move(entry); }
  std::size_t writeBacks() const { return writtenBack.size(); }

  // Entries dropped by dropEntriesFloatingTo are noticed first, all at once.
  void notice(Notice notice, bool floatingDrop = false) {
    notices.push_back(std::move(notice));
    if (floatingDrop) ++floatingDrops;
  }
  const std::vector<Notice>& noticesMade() const { return notices; }
  std::size_t actionsMade() const { return made; }
  const QRBEnv& recordOf(const Notice& notice) const {
    return notice.record ? *notice.record : *writtenBack[notice.writeBack].record;
  }

  void updateRecord(boost::shared_ptr<const QRBEnv> record) { ownRecord = std::move(record); }
  void removeRecord(const QRBEID& eid) { removed = eid; }

  // Forgets the plan; after commit, or when planning stopped with an exception.
  void clear() noexcept {
    floatingTo = boost::none;
    writtenBack.clear();
    changed = boost::none;
    newEntry = boost::none;
    ownRecord.reset();
    removed = boost::none;
    notices.clear();
    floatingDrops = 0;
    made = 0;
  }

  void commit() {
    if (floatingTo) entries.get<ByFloatParent>().erase(*floatingTo);
    made = floatingDrops;
    for (const WriteBack& step : writtenBack) {
      if (step.record) cache.update(*step.record);
      // Each entry leaves the journal as soon as it is written back: if a
      // cache that throws stops the next write, none is applied and kept
      // (a kept one would be written back again by the next report, over
      // what its new parent said meanwhile).
      if (step.entry != entries.end()) entries.erase(step.entry);
      ++made;
    }
    if (changed) {
      Change& change = *changed;
      // Keys stay as they were, so the entry keeps its place, and the
      // modifier cannot throw.
      entries.modify(change.entry, [&change](Transition& t) noexcept {
        if (change.status) {
          t.env->setStatus(*change.status);
        } else {
          t.env = std::move(change.env);
          t.ownConfig = change.ownConfig;
          t.ownVirtualConfig = change.ownVirtualConfig;
        }
      });
      ++made;
    }
    if (ownRecord) cache.update(*ownRecord);
    if (removed) cache.remove(*removed);
    if (newEntry) {
      entries.insert(std::move(*newEntry));
      ++made;
    }
  }

 private:
  struct WriteBack {
    Entry entry;
    boost::optional<QRBEnv> record;
  };
  struct Change {
    Entry entry;
    boost::shared_ptr<QRBEnv> env;
    bool ownConfig;
    bool ownVirtualConfig;
    boost::optional<QRBEnvStatus> status;
  };

  Transitions& entries;
  QRBEnvCache& cache;
  boost::optional<QRBEID> floatingTo;
  std::vector<WriteBack> writtenBack;
  boost::optional<Change> changed;
  boost::optional<Transition> newEntry;
  boost::shared_ptr<const QRBEnv> ownRecord;
  boost::optional<QRBEID> removed;
  std::vector<Notice> notices;
  std::size_t floatingDrops = 0;
  // The journal's actions commit() has made so far, in the order of notices.
  std::size_t made = 0;
};

// The journal plans the changes of the event being delivered (log and
// forget); the updater adds its own to the same plan (changes()) and has it
// made at the end (commit()). A Planning scope around the delivery forgets a
// plan that an exception left unmade.
class QRBFloatsJournal {
 public:
  explicit QRBFloatsJournal(boost::intrusive_ptr<QRBEnvCache> cache_)
      : cache(std::move(cache_)), pending(entries, *cache) {}

  class Planning {
   public:
    explicit Planning(QRBFloatsJournal& journal_) : journal(journal_) {}
    ~Planning() { journal.pending.clear(); }
    Planning(const Planning&) = delete;
    Planning& operator=(const Planning&) = delete;

   private:
    QRBFloatsJournal& journal;
  };

  Changes& changes() { return pending; }
  // Makes the plan's changes, then tells the observer of the journal's
  // actions among them; when a cache that throws stops the changes, of those
  // made before (the Planning scope then forgets the plan).
  void commit() {
    if (pending.noticesMade().empty()) {
      pending.commit();
    } else {
      try {
        pending.commit();
      } catch (...) {
        tell();
        throw;
      }
      tell();
    }
    pending.clear();
  }

  QRBJournalObserver* setObserver(QRBJournalObserver* next) {
    std::swap(observer, next);
    return next;
  }

  void log(const QRBEnv& cached, const QRBEnvConfigEvent& event) {
    auto found = entries.find(event.eid);
    QRBEID floatParent;
    if (found == entries.end()) {
      Transition entry{makeEnv(event), event.sourceEID, event.config != nullptr,
                       event.virtualConfig != nullptr};
      entry.env->setParentEID(cached.getParentEID());
      floatParent = entry.floatParent;
      addOrRestoreAtOnce(cached, std::move(entry), QRBJournalAction::kConfigEvent);
    } else {
      boost::shared_ptr<QRBEnv> env = makeEnv(event, found->env.get());
      env->setParentEID(found->env->getParentEID());
      if (observer != nullptr) {
        notice(QRBJournalAction::kChanged, QRBJournalAction::kConfigEvent, *found, event.sourceEID,
               env);
      }
      pending.replaceRecord(found, std::move(env), found->ownConfig || event.config,
                            found->ownVirtualConfig || event.virtualConfig);
      floatParent = found->floatParent;
    }
    QRB_UPDATER_LOG(kJournalLogFunction,
                    "Received config event from another host of env %s (float parent %s, cur "
                    "parent %s, event from %s)",
                    event.eid.toText().data(), floatParent.toText().data(),
                    cached.getParentEID().toText().data(), event.sourceEID.toText().data());
  }

  void log(const QRBEnv& cached, const QRBEnvStatusEvent& event) {
    auto found = entries.find(event.eid);
    if (found == entries.end()) {
      Transition entry{boost::make_shared<QRBEnv>(newEnv(event.eid)), event.sourceEID};
      entry.env->setParentEID(cached.getParentEID());
      entry.env->setStatus(event.newStatus);
      addOrRestoreAtOnce(cached, std::move(entry), QRBJournalAction::kStatusEvent);
      QRB_UPDATER_LOG(kJournalLogFunction,
                      "Received event from another host of env %s (cur parent %s, event from %s, "
                      "new status is %d, transition %d)",
                      event.eid.toText().data(), cached.getParentEID().toText().data(),
                      event.sourceEID.toText().data(), event.newStatus.getStatus(),
                      event.newStatus.getTransition());
    } else {
      QRB_UPDATER_LOG(kJournalLogFunction,
                      "Updating status of floating env %s (float parent %s, event from %s, new "
                      "status is %d, transition %d)",
                      event.eid.toText().data(), found->floatParent.toText().data(),
                      event.sourceEID.toText().data(), event.newStatus.getStatus(),
                      event.newStatus.getTransition());
      // The entry's record takes the status in place, so the notice's record
      // shows it once the change is made.
      if (observer != nullptr) {
        notice(QRBJournalAction::kChanged, QRBJournalAction::kStatusEvent, *found, event.sourceEID,
               found->env);
      }
      pending.setStatus(found, event.newStatus);
    }
  }

  // `eid` was reported gone (or with status 0) by `sourceEID`; true when its
  // entry is written into the cache instead.
  bool forget(const QRBEID& eid, const QRBEID& sourceEID) {
    if (sourceEID.isValid()) return restore(eid, sourceEID);
    // An event without a sender reports a host itself: what other hosts said
    // about environments moving to it is void, and its own environments move on.
    pending.dropEntriesFloatingTo(eid);
    if (observer != nullptr) {
      auto& byFloatParent = entries.get<ByFloatParent>();
      for (auto [it, end] = byFloatParent.equal_range(eid); it != end; ++it) {
        notice(QRBJournalAction::kDropped, QRBJournalAction::kFloatParentGone, *it, sourceEID,
               it->env, true);
      }
    }
    restoreChildren(eid, sourceEID);
    return false;
  }

 private:
  bool restore(const QRBEID& eid, const QRBEID& keepParent) {
    const auto found = entries.find(eid);
    if (found == entries.end()) return false;
    if (found->floatParent == keepParent) {
      pending.writeBack(found, boost::none);
      if (observer != nullptr) {
        notice(QRBJournalAction::kDropped, QRBJournalAction::kFloatParentReportedGone, *found,
               keepParent, found->env);
      }
      return false;
    }
    writeBack(*found, found, QRBJournalAction::kReportedGone, keepParent);
    return true;
  }

  // Entries that float to the host itself are dropped unapplied before these
  // are reached, so they are not among them.
  void restoreChildren(const QRBEID& hostEID, const QRBEID& sender) {
    auto& byParent = entries.get<ByParent>();
    for (auto [it, end] = byParent.equal_range(hostEID); it != end; ++it) {
      if (it->floatParent == hostEID) continue;
      const Entry entry = entries.project<ByEID>(it);
      if (it->floatParent != QRBEID()) {
        writeBack(*it, entry, QRBJournalAction::kParentGone, sender);
      } else {
        pending.writeBack(entry, boost::none);
        if (observer != nullptr) {
          notice(QRBJournalAction::kDropped, QRBJournalAction::kNoFloatParent, *it, sender,
                 it->env);
        }
      }
    }
  }

  // A new entry goes into the journal, or, when the cached status is unknown,
  // straight into the cache instead.
  void addOrRestoreAtOnce(const QRBEnv& cached, Transition entry, QRBJournalAction::Cause cause) {
    if (cached.getStatus() != QRBEnvStatus(0, 0)) {
      if (observer != nullptr) {
        notice(QRBJournalAction::kAdded, cause, entry, entry.floatParent, entry.env);
      }
      pending.addEntry(std::move(entry));
    } else if (entry.floatParent != cached.getParentEID()) {
      writeBack(entry, entries.end(), QRBJournalAction::kStatusUnknown, entry.floatParent);
    }
  }

  void writeBack(const Transition& t, Entry entry, QRBJournalAction::Cause cause,
                 const QRBEID& sender) {
    QRBEnv record = t.writtenBack(*cache);
    QRB_UPDATER_LOG(kSaveFunction,
                    "Restoring env %s from floating cache, origin is unknown (old parent is %s, "
                    "new parent is %s)",
                    t.env->getEID().toText().data(), t.env->getParentEID().toText().data(),
                    t.floatParent.toText().data());
    pending.writeBack(entry, std::move(record));
    if (observer != nullptr) {
      notice(QRBJournalAction::kRestored, cause, t, sender, nullptr, false,
             pending.writeBacks() - 1);
    }
  }

  // Keeps what the observer is told of one action (only while observed).
  void notice(QRBJournalAction::Kind kind, QRBJournalAction::Cause cause, const Transition& t,
              const QRBEID& sender, boost::shared_ptr<const QRBEnv> record,
              bool floatingDrop = false, std::size_t writeBack = 0) {
    pending.notice(Changes::Notice{kind, cause, t.env->getEID(), t.floatParent,
                                   t.env->getParentEID(), sender, std::move(record), writeBack},
                   floatingDrop);
  }

  // Tells the observer of the actions made. The observer is read before each
  // call: one that sets another (or none) from inside its call is obeyed at
  // the next action.
  void tell() {
    const std::vector<Changes::Notice>& notices = pending.noticesMade();
    const std::size_t made = std::min(pending.actionsMade(), notices.size());
    for (std::size_t i = 0; i < made && observer != nullptr; ++i) {
      const Changes::Notice& n = notices[i];
      observer->journalAction(QRBJournalAction{n.kind, n.cause, n.eid, n.floatParent,
                                               n.cachedParent, n.sender, pending.recordOf(n)});
    }
  }

  Transitions entries;
  boost::intrusive_ptr<QRBEnvCache> cache;
  // The plan of the event being delivered; empty between deliveries.
  Changes pending;
  QRBJournalObserver* observer = nullptr;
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

QRBJournalObserver* QRBEnvCacheUpdater::setJournalObserver(QRBJournalObserver* observer) {
  return journal->setObserver(observer);
}

QRBJournalObserver::~QRBJournalObserver() = default;

void QRBEnvCacheUpdater::handleEvent(const QRBEnvConfigEvent& event) {
  const Delivery delivery(delivering);
  if (delivery.refused()) return;
  boost::shared_ptr<QRBEnv> cached = cache->getEnvCopy(event.eid);
  if (!cached) {
    cache->insert(*Details::makeEnv(event));
  } else if (event.sourceEID == cached->getParentEID()) {
    cache->update(*Details::makeEnv(event, cached.get()));
  } else {
    const Details::QRBFloatsJournal::Planning planning(*journal);
    journal->log(*cached, event);
    journal->commit();
  }
}

bool QRBEnvCacheUpdater::skip(const boost::shared_ptr<QRBEnv>& cached,
                              const QRBEnvStatusEvent& event) {
  const QRBEID& parent = cached->getParentEID();
  const bool fromAnotherHost = parent.isValid() && parent != event.sourceEID;
  if (event.newStatus.isAbsent() || event.newStatus.getStatus() == 0) {
    const bool restored = journal->forget(event.eid, event.sourceEID);
    return restored || fromAnotherHost;
  }
  if (fromAnotherHost) journal->log(*cached, event);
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
  const Details::QRBFloatsJournal::Planning planning(*journal);
  if (!skip(cached, event)) {
    if (event.newStatus.isAbsent()) {
      QRB_UPDATER_LOG(Details::kUpdaterFunction,
                      "Remove env %s from cache (parent %s, event from %s)",
                      event.eid.toText().data(), cached->getParentEID().toText().data(),
                      event.sourceEID.toText().data());
      journal->changes().removeRecord(event.eid);
    } else {
      QRB_UPDATER_LOG(Details::kUpdaterFunction,
                      "Updating status of env %s (cur parent %s, event from %s, new status is "
                      "%d, transition %d)",
                      event.eid.toText().data(), cached->getParentEID().toText().data(),
                      event.sourceEID.toText().data(), event.newStatus.getStatus(),
                      event.newStatus.getTransition());
      cached->setStatus(event.newStatus);
      journal->changes().updateRecord(cached);
    }
  }
  journal->commit();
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
