/*
 * Rebuilds the set of pending moves from what each replayed line shows. A status record reporting
 * an environment absent or at status 0 marks entries that may end, then the line's log entries
 * restore or add entries, and marked entries still held are reported as dropped. The entry map and
 * its two indices change together through hold and release. Lines must be followed in replay
 * order, since each result rests on entries kept from earlier lines.
 */
#include "qrbreplay/replay/JournalTracker.h"

#include <utility>

#include "QRBFunctionalityCore/QRBEnv.h"
#include "QRBLibCore/QRBEnvEvents.h"

namespace QRB {
namespace Replay {

const char* const kJournalLogFunction = "QRB::Details::QRBFloatsJournal::log";
const char* const kJournalRestoreFunction = "QRB::Details::Transition::save";

// Takes the 36 characters after the first occurrence of the marker, the length of an EID's text
// form. A missing marker gives an empty EID, which follow uses to try another wording.
QRBEID eidAfter(const std::string& text, const char* marker) {
  const std::size_t at = text.find(marker);
  QRBEID eid;
  if (at == std::string::npos) return eid;
  const std::size_t from = at + std::char_traits<char>::length(marker);
  QRBEID::fromString(text.substr(from, 36), eid);
  return eid;
}

// The environment must not be held already: overwriting its entry would leave it in the index sets
// of the old hosts. The caller checks this with holds.
void JournalTracker::hold(const QRBEID& eid, const QRBEID& floatParent, const QRBEID& madeUnder) {
  entries[eid] = Entry{floatParent, madeUnder};
  byFloatParent[floatParent].insert(eid);
  byMadeUnder[madeUnder].insert(eid);
}

void JournalTracker::release(const QRBEID& eid) {
  const auto found = entries.find(eid);
  if (found == entries.end()) return;
  for (auto* index : {&byFloatParent, &byMadeUnder}) {
    // The key refers into the entry itself, so the entry is erased only after both indices are
    // done.
    const QRBEID& key =
        index == &byFloatParent ? found->second.floatParent : found->second.madeUnder;
    const auto set = index->find(key);
    if (set == index->end()) continue;
    set->second.erase(eid);
    if (set->second.empty()) index->erase(set);
  }
  entries.erase(found);
}

std::vector<QRBEID> JournalTracker::under(const std::map<QRBEID, std::set<QRBEID>>& index,
                                          const QRBEID& key) {
  const auto found = index.find(key);
  if (found == index.end()) return {};
  return std::vector<QRBEID>(found->second.begin(), found->second.end());
}

const std::vector<JournalChange>& JournalTracker::follow(const ReplayedLine& line) {
  changes.clear();
  // Entries this line may end, by the journal's rules, with why; those it
  // restores say so in the log, the others are dropped.
  std::vector<std::pair<QRBEID, std::string>> ending;
  const auto* status = dynamic_cast<const QRBEnvStatusEvent*>(&line.record);
  if (status != nullptr && line.before != nullptr &&
      (status->newStatus.isAbsent() || status->newStatus.getStatus() == 0)) {
    const QRBEID& eid = status->eid;
    const QRBEID& source = status->sourceEID;
    const std::string gone = status->newStatus.isAbsent() ? " gone" : " with status 0";
    // With a source, only the environment's own entry can end; without one, entries that point at
    // it as a host can. If A moves from P to H, "A gone" from H ends A's entry, and "H gone" from
    // no source ends it too.
    if (source.isValid()) {
      const auto held = entries.find(eid);
      if (held != entries.end()) {
        ending.emplace_back(eid, held->second.floatParent == source
                                     ? "the host it was moving to reported it" + gone
                                     : "its parent reported it" + gone);
      }
    } else {
      for (const QRBEID& moving : under(byFloatParent, eid)) {
        ending.emplace_back(moving, "the host it was moving to was reported" + gone);
      }
      for (const QRBEID& child : under(byMadeUnder, eid)) {
        ending.emplace_back(child, "its parent was reported" + gone);
      }
    }
  }

  std::set<QRBEID> restored;
  for (const LogEntry& entry : line.log) {
    if (entry.function == kJournalRestoreFunction) {
      const QRBEID eid = eidAfter(entry.text, "Restoring env ");
      const QRBEID to = eidAfter(entry.text, "new parent is ");
      restored.insert(eid);
      release(eid);
      changes.push_back(JournalChange{JournalChange::kRestored, eid, to, QRBEID(), std::string()});
    } else if (entry.function == kJournalLogFunction) {
      QRBEID eid = eidAfter(entry.text, "floating env ");
      if (!eid.isValid()) eid = eidAfter(entry.text, "of env ");
      // A first event from a host restored at once (no status was known yet)
      // logs after it restored: nothing stays held.
      if (holds(eid) || restored.count(eid) != 0) continue;
      // Only the first entry for a held environment gets here, so later ones leave its hosts
      // unchanged.
      QRBEID to = eidAfter(entry.text, "float parent ");
      if (!to.isValid()) to = eidAfter(entry.text, "event from ");
      const QRBEID madeUnder = eidAfter(entry.text, "cur parent ");
      hold(eid, to, madeUnder);
      changes.push_back(JournalChange{JournalChange::kHeld, eid, to, QRBEID(), std::string()});
    }
  }
  // Runs after the log so that restorations win. An environment listed twice is dropped once, with
  // the first reason.
  for (const auto& [eid, why] : ending) {
    const auto held = entries.find(eid);
    if (restored.count(eid) != 0 || held == entries.end()) continue;
    // Copied because release destroys the entry it is read from.
    const QRBEID floatParent = held->second.floatParent;
    release(eid);
    const boost::shared_ptr<QRBEnv> now = line.cache.getEnvCopy(eid);
    changes.push_back(JournalChange{JournalChange::kDropped, eid, floatParent,
                                    now ? now->getParentEID() : QRBEID(), why});
  }
  return changes;
}

}  // namespace Replay
}  // namespace QRB
