/// @file
/// QRBEnvCacheUpdater: keeps the agent's environment cache consistent with
/// environment configuration, environment status and alert records.
#pragma once

#include <atomic>
#include <memory>

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnv.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBLibCore/QRBEventDispatchers.h"
#include "QRBLibCore/QRBJournalObserver.h"
#include "QRBLibCore/QRBLibCoreExport.h"
#include "QRBLibCore/QRBReceiver.h"

namespace QRB {

namespace Details {
class QRBFloatsJournal;
}

/// QRBEnvCacheUpdater: keeps the agent's environment cache consistent with
/// environment configuration, environment status and alert records.
///
/// @code
///   boost::intrusive_ptr<QRB::QRBEnvCache> cache(new QRB::QRBEnvCache);
///   boost::intrusive_ptr<QRB::QRBEnvCacheUpdater> updater(new QRB::QRBEnvCacheUpdater(cache));
///   configDispatcher.typedSide().subscribe(updater, 0);
///   statusDispatcher.typedSide().subscribe(updater, 0);
///   alertDispatcher.typedSide().subscribe(updater, 0);
/// @endcode
///
/// An event from the environment's current parent (the host recorded in the
/// cache) is applied to the cache at once. An event from another host, as for
/// an environment moving between the hosts of a group, goes to the updater's
/// journal of floating environments, which writes it into the cache with that
/// host as the new parent when the old parent reports the environment gone, when
/// the old parent itself is reported gone, or at once when the cached status is
/// QRBEnvStatus(0, 0) (no status known yet). Decisions are written as log
/// entries of module "QRBLibCore" at level 3 (QRB::kLogInfo). What the journal
/// holds, restores and drops, and why, is told to a QRBJournalObserver set
/// with setJournalObserver (QRBJournalObserver.h); without one, the journal
/// costs what it did without observers.
///
/// The updater is one counted object with three receiver bases (one count).
/// It never subscribes or unsubscribes itself.
///
/// Not supported: overlapping deliveries to one updater (below); an updater
/// that is not on the heap (the last release deletes it); changing the cache
/// an updater works on (it is given once, to the constructor).
///
/// Thread safety: none of its own. Deliveries to one updater must not overlap
/// (deliver from one thread, or serialise around it). A delivery that does
/// overlap another, from a second thread or re-entering from inside the cache
/// (an override of the cache's update that delivers again), is refused: it
/// changes nothing, and the misuse is reported through QRB_ASSERT (logged and
/// counted), so it shows in the agent's log instead of as a corrupted journal.
/// Each read-change-write of the cache is not atomic against other writers of
/// the same cache.
///
/// Every record the updater writes into the cache has configuration handles:
/// the configurations it was given, or new empty ones. An environment moved by
/// the journal keeps its cached configurations unless the new host sent its
/// own.
///
/// Failures: an event is applied whole (cache, journal and log entries) or
/// not at all. When memory runs out the handler throws std::bad_alloc and
/// leaves the cache and the journal exactly as they were before the event:
/// every record and journal entry the event needs is built, and the cache
/// read, before the first change, and the changes are then made with
/// operations that allocate nothing on QRBEnvCache (update, remove, and the
/// journal's own bookkeeping); an insertion, the one change that allocates,
/// is an event's only change when it has one. Log entries are written before
/// the changes they describe, so an event that failed may have written some
/// or all of its log entries although it changed nothing. A cache whose own
/// record operations throw (an override) stops the event where it throws:
/// records stay whole, and an entry the journal wrote back has left it, but
/// the event's earlier changes stay. Exceptions reach the delivering
/// dispatcher. The constructor refuses an empty cache handle with
/// std::invalid_argument.
class QRBLIBCORE_EXPORT QRBEnvCacheUpdater : public QRBReceiver<QRBEnvConfigEvent>,
                                             public QRBReceiver<QRBEnvStatusEvent>,
                                             public QRBReceiver<QRBAlertData> {
 public:
  /// Throws std::invalid_argument when `cache` is empty.
  explicit QRBEnvCacheUpdater(boost::intrusive_ptr<QRBEnvCache> cache);

  void handleEvent(const QRBEnvConfigEvent& event) override;
  void handleEvent(const QRBEnvStatusEvent& event) override;
  void handleEvent(const QRBAlertData& alert) override;
  /// Lost events change nothing: the next event of the environment brings it up to date.
  void handleEventLoss(const QRBEID& eid) override;

  /// Tells `observer` (not owned; null for none) every action of the journal
  /// from now on, and returns the observer it replaces. Call it when no
  /// delivery to the updater runs on another thread; from inside the
  /// observer's own call it takes effect from the next action.
  QRBJournalObserver* setJournalObserver(QRBJournalObserver* observer);

 protected:
  /// Drops the journal with every entry still in it, without applying them.
  ~QRBEnvCacheUpdater() override;

 private:
  // True when a status event must leave the cache alone.
  bool skip(const boost::shared_ptr<QRBEnv>& cached, const QRBEnvStatusEvent& event);

  // Marks one delivery in progress; refuses one that overlaps it.
  class Delivery;

  boost::intrusive_ptr<QRBEnvCache> cache;
  std::unique_ptr<Details::QRBFloatsJournal> journal;
  // Set while a delivery runs: a cheap check of the no-overlap contract.
  std::atomic<bool> delivering;
};

}  // namespace QRB
