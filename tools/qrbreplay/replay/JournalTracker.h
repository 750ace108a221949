// JournalTracker: what the floats journal of the replay's updater holds, line
// by line, followed from outside, for --explain and --timeline.
//
//   QRB::Replay::JournalTracker journal;
//   // in ReplayObserver::lineReplayed:
//   for (const QRB::Replay::JournalChange& change : journal.follow(line)) ...
//
// The journal cannot be asked, so it is followed from its log entries and
// from the rules by which it drops entries without a word
// (QRBEnvCacheUpdater.h):
//   kHeld      it logged a first event about an environment from a host other
//              than its parent: it holds the environment's move to that host
//              (an entry restored by the same event, when no status was known
//              yet, is only kRestored);
//   kRestored  it logged "Restoring env": the move completed, under
//              `floatParent`;
//   kDropped   a status event reported a cached environment gone (or with
//              status 0) and the journal let the entry go without restoring
//              it: the host it was moving to reported it gone itself; or,
//              for a host reported gone by no host, the entries moving to
//              that host, and those of its environments that had no host to
//              go to. `why` says which, `parent` is where the environment
//              stays (empty when it is not cached).
// Entries are kept by environment, with indices by the host they move to and
// by the parent they were made under, so each line costs a logarithm of the
// journal's size, as the journal's own operations do. Memory: one entry per
// move in progress, as in the journal.
//
// One thread, like the Replayer.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "qrbreplay/replay/Replayer.h"

namespace QRB {
namespace Replay {

struct JournalChange {
  enum Kind { kHeld, kRestored, kDropped };
  Kind kind;
  QRBEID eid;
  QRBEID floatParent;  // the host the environment was moving to
  QRBEID parent;       // kDropped: its parent after the line (empty: not cached)
  std::string why;     // kDropped: "... reported it gone"
};

class JournalTracker {
 public:
  // The changes `line` made to the journal, in the order they happened.
  const std::vector<JournalChange>& follow(const ReplayedLine& line);

  // Whether an entry is held for `eid`; the host it moves to.
  bool holds(const QRBEID& eid) const { return entries.count(eid) != 0; }

 private:
  struct Entry {
    QRBEID floatParent;
    QRBEID madeUnder;  // the cached parent when the entry was made
  };

  void hold(const QRBEID& eid, const QRBEID& floatParent, const QRBEID& madeUnder);
  void release(const QRBEID& eid);
  // The entries indexed under `key`, copied (the caller releases them).
  static std::vector<QRBEID> under(const std::map<QRBEID, std::set<QRBEID>>& index,
                                   const QRBEID& key);

  std::map<QRBEID, Entry> entries;
  std::map<QRBEID, std::set<QRBEID>> byFloatParent;
  std::map<QRBEID, std::set<QRBEID>> byMadeUnder;
  std::vector<JournalChange> changes;
};

// The EID that follows `marker` in a log text, or an empty one.
QRBEID eidAfter(const std::string& text, const char* marker);

// The names of the journal's functions in log entries.
extern const char* const kJournalLogFunction;
extern const char* const kJournalRestoreFunction;

}  // namespace Replay
}  // namespace QRB
