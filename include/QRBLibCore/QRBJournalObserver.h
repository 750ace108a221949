/// @file
/// QRBJournalObserver: what the journal of floating environments of a
/// QRBEnvCacheUpdater does, action by action, and why.
///
/// @code
///   class Story : public QRB::QRBJournalObserver {
///    public:
///     void journalAction(const QRB::QRBJournalAction& action) override {
///       if (action.kind == QRB::QRBJournalAction::kRestored) {
///         std::cout << action.eid.toString() << " moved to " << action.floatParent.toString()
///                   << " from " << action.cachedParent.toString() << "\n";
///       }
///     }
///   };
///   Story story;
///   updater->setJournalObserver(&story);   // before the first delivery
///   ...
///   updater->setJournalObserver(nullptr);  // before `story` goes
/// @endcode
///
/// When an event comes from a host other than the environment's cached parent,
/// the updater does not apply it but keeps it in its journal, one entry per
/// environment, naming that other host (the float parent). Entries leave the
/// journal by being restored (written into the cache, with the float parent as
/// the environment's new parent) or dropped (without being applied). An
/// observer hears of each of these actions, with its cause:
///
/// - kAdded, cause kConfigEvent or kStatusEvent: the first event of another
///   host about the environment; an entry is made.
/// - kChanged, cause kConfigEvent or kStatusEvent: a later one; the entry
///   takes it, and its float parent stays (also when the sender differs).
/// - kRestored, cause kStatusUnknown: a first event of another host while the
///   cached status is QRBEnvStatus(0, 0) is applied as it comes (no kAdded
///   before it).
/// - kRestored, cause kReportedGone: a host other than the float parent
///   (usually the cached parent) reported the environment gone.
/// - kRestored, cause kParentGone: the entry's parent (cachedParent) was
///   itself reported gone, by an event without sender.
/// - kDropped, cause kFloatParentReportedGone: the float parent itself
///   reported the environment gone.
/// - kDropped, cause kFloatParentGone: the float parent was reported gone, by
///   an event without sender.
/// - kDropped, cause kNoFloatParent: the entry's parent was reported gone, and
///   the entry names no float parent (the event that made it had no sender).
///
/// "Reported gone" is a status event whose new status is absent or has status
/// number 0. For an observer set before the first delivery, every kRestored
/// other than kStatusUnknown, and every kDropped, ends an entry that was
/// reported kAdded: the entries it was told of and not yet told the end of
/// are exactly what the journal holds. The
/// journal says nothing when it is destroyed with the updater: its entries are
/// then dropped unreported.
///
/// Calls come after the event's changes are made, journal and cache alike,
/// in the order the journal made them, and after the event's log entries
/// were written; an event the journal does not touch makes no call. An event
/// that failed before it changed anything (out of memory) makes none either.
/// When the cache's own record operations throw (an override) and stop an
/// event part-way, the actions made before are reported, then the exception
/// goes on to the delivering dispatcher.
///
/// Not supported: an observer that delivers to the updater it observes (that
/// delivery overlaps the one in progress and is refused, as QRBEnvCacheUpdater.h
/// says); one that releases the last handle to the updater from inside its
/// call (a dispatcher's delivery holds a handle of its own, a direct call of
/// handleEvent does not); keeping `action.record` past the call (copy it).
///
/// An observer that throws: the exception leaves the updater's handler for the
/// delivering dispatcher, like any exception of the handler; the updater
/// catches nothing. The event's changes are made by then, and the actions of
/// the event not yet reported are not reported. Setting the updater's
/// observer from inside the call (to another, or to none) takes effect from
/// the next action.
///
/// Thread safety: the observer is called on the delivering thread, inside the
/// delivery, one call at a time per updater (deliveries to one updater do not
/// overlap). Observers of different updaters run on their own threads.
#pragma once

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnv.h"
#include "QRBLibCore/QRBLibCoreExport.h"

namespace QRB {

/// One action of the journal of floating environments (QRBJournalObserver.h).
struct QRBJournalAction {
  enum Kind {
    kAdded,     ///< an entry was made: the journal holds another host's event
    kChanged,   ///< the entry took a further event of a host other than the cached parent
    kRestored,  ///< the entry was written into the cache and left the journal
    kDropped,   ///< the entry left the journal without being applied
  };
  enum Cause {
    kConfigEvent,              ///< kAdded, kChanged: a configuration event
    kStatusEvent,              ///< kAdded, kChanged: a status event (present, nonzero)
    kStatusUnknown,            ///< kRestored: at once, the cached status being QRBEnvStatus(0, 0)
    kReportedGone,             ///< kRestored: a host other than the float parent reported it gone
    kParentGone,               ///< kRestored: its parent was reported gone, without sender
    kFloatParentReportedGone,  ///< kDropped: the float parent itself reported it gone
    kFloatParentGone,          ///< kDropped: the float parent was reported gone, without sender
    kNoFloatParent,            ///< kDropped: its parent was reported gone; no float parent
  };

  Kind kind;
  Cause cause;
  /// The environment.
  QRBEID eid;
  /// The host the entry moves it to: the sender of the event that made the
  /// entry (empty when that event had none).
  QRBEID floatParent;
  /// The environment's parent in the cache when the entry was made: the host
  /// that still owns it while the entry waits, and the parent a restore
  /// replaces.
  QRBEID cachedParent;
  /// The sender of the event being delivered (empty when it has none, as for
  /// a host reported gone).
  QRBEID sender;
  /// The record as it stands after the action: the entry's (with
  /// cachedParent as its parent) for kAdded, kChanged and kDropped; the one
  /// written into the cache (floatParent as parent) for kRestored. Valid
  /// during the call only.
  const QRBEnv& record;
};

/// Hears each action of an updater's journal of floating environments.
/// @see QRBJournalObserver.h
class QRBLIBCORE_EXPORT QRBJournalObserver {
 public:
  virtual ~QRBJournalObserver();
  virtual void journalAction(const QRBJournalAction& action) = 0;
};

}  // namespace QRB
