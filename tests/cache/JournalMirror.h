// An observer of an updater's journal that keeps what it was told: every
// action in order, and a mirror of the entries the journal holds (made by
// kAdded, changed by kChanged, ended by kRestored and kDropped). It checks
// the actions against each other as they come, and compareJournal holds the
// mirror against the independent model of CacheModel.h.
//
//   QRBTest::JournalMirror mirror;
//   updater->setJournalObserver(&mirror);
//   ... deliver ...
//   EXPECT_EQ(QRBTest::compareJournal(model, mirror), "");
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CacheModel.h"
#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnvStatus.h"
#include "QRBLibCore/QRBJournalObserver.h"

namespace QRBTest {

// One action as told, with the parts of its record that tell the story.
struct SeenAction {
  QRB::QRBJournalAction::Kind kind;
  QRB::QRBJournalAction::Cause cause;
  QRB::QRBEID eid;
  QRB::QRBEID floatParent;
  QRB::QRBEID cachedParent;
  QRB::QRBEID sender;
  // Parent inside the record the action carried. For kRestored it should equal floatParent, for
  // the other kinds cachedParent; journalAction checks both.
  QRB::QRBEID recordParent;
  QRB::QRBEnvStatus recordStatus;

  // Compares all eight fields, so two lists of actions can be compared as vectors, causes and
  // order included.
  bool operator==(const SeenAction& o) const {
    return kind == o.kind && cause == o.cause && eid == o.eid && floatParent == o.floatParent &&
           cachedParent == o.cachedParent && sender == o.sender && recordParent == o.recordParent &&
           recordStatus == o.recordStatus;
  }
};

// The enumerator's value is the index, with no range check, so the names must stay in the order of
// the enum and a new kind needs its name here.
inline const char* kindName(QRB::QRBJournalAction::Kind kind) {
  static const char* const kNames[] = {"added", "changed", "restored", "dropped"};
  return kNames[kind];
}

// Indexed like kindName: eight names, so causes 0 to 7 are valid.
inline const char* causeName(QRB::QRBJournalAction::Cause cause) {
  static const char* const kNames[] = {"config event",      "status event",
                                       "status unknown",    "reported gone",
                                       "parent gone",       "float parent reported gone",
                                       "float parent gone", "no float parent"};
  return kNames[cause];
}

// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison, so it
// must stay in the namespace of SeenAction.
inline void PrintTo(const SeenAction& a, std::ostream* out) {
  *out << kindName(a.kind) << " (" << causeName(a.cause) << ") env " << a.eid.toString()
       << " float parent " << a.floatParent.toString() << " cached parent "
       << a.cachedParent.toString() << " sender " << a.sender.toString() << " record parent "
       << a.recordParent.toString() << " status " << a.recordStatus.getStatus() << "/"
       << a.recordStatus.getTransition();
}

// Contradictions are noted in faults and not thrown, so a bad action does not interrupt the
// updater that reports it; compareJournal brings them up later.
class JournalMirror : public QRB::QRBJournalObserver {
 public:
  struct Entry {
    QRB::QRBEID floatParent;
    QRB::QRBEID cachedParent;
    QRB::QRBEnvStatus status;
  };

  // Example: environment E is cached under host A and B reports status 2/0. kAdded stores {B, A,
  // 2/0}. If A then reports status 0, kRestored carries a record with parent B, and the entry is
  // erased.
  void journalAction(const QRB::QRBJournalAction& a) override {
    // Recorded before the checks, so an action that causes a fault still shows up in seen.
    seen.push_back(SeenAction{a.kind, a.cause, a.eid, a.floatParent, a.cachedParent, a.sender,
                              a.record.getParentEID(), a.record.getStatus()});
    if (a.record.getEID() != a.eid) fault("the record is not the environment's");
    const auto held = entries.find(a.eid);
    const bool ends =
        a.kind == QRB::QRBJournalAction::kRestored || a.kind == QRB::QRBJournalAction::kDropped;
    // With this cause the report is written back without ever being told as added, so the mirror
    // must hold no entry and there is none to erase.
    const bool atOnce = a.cause == QRB::QRBJournalAction::kStatusUnknown;
    if (a.kind == QRB::QRBJournalAction::kAdded) {
      if (held != entries.end()) fault("added while an entry is held");
      if (a.sender != a.floatParent) fault("added with a float parent other than its sender");
      // Overwrites an entry already held, so after a fault the mirror follows the latest action.
      entries[a.eid] = Entry{a.floatParent, a.cachedParent, a.record.getStatus()};
    } else if (a.kind == QRB::QRBJournalAction::kChanged) {
      if (held == entries.end()) {
        fault("changed without an entry");
      } else {
        if (held->second.floatParent != a.floatParent) fault("changed its float parent");
        // Only the status can change; both parents stay as they were when the entry was added.
        held->second.status = a.record.getStatus();
      }
    } else if (ends && atOnce) {
      if (held != entries.end()) fault("restored at once while an entry is held");
    } else if (held == entries.end()) {
      fault("ended without an entry");
    } else {
      if (held->second.floatParent != a.floatParent) fault("ended with another float parent");
      entries.erase(held);
    }
    if (a.kind == QRB::QRBJournalAction::kRestored && a.record.getParentEID() != a.floatParent) {
      fault("restored under another parent than the float parent");
    }
    // Until it is written back, an entry's record keeps the cached parent, and a dropped one never
    // gets another.
    if (a.kind != QRB::QRBJournalAction::kRestored && a.record.getParentEID() != a.cachedParent) {
      fault("an entry's record under another parent than the cached one");
    }
  }

  // Empties seen but leaves entries and faults, so a test can look at the actions of one event at
  // a time while the mirror goes on.
  std::vector<SeenAction> take() {
    std::vector<SeenAction> result;
    result.swap(seen);
    return result;
  }

  std::map<QRB::QRBEID, Entry> entries;
  std::vector<SeenAction> seen;
  // The first inconsistency between the actions told, or "".
  std::string faults;

 private:
  // Keeps the first message only, since later ones may just follow from it.
  void fault(const char* what) {
    if (faults.empty()) faults = what;
  }
};

// "" when the mirror holds the model's entries: the same environments, each
// with the same float parent, cached parent and status.
inline std::string compareJournal(const CacheModel& model, const JournalMirror& mirror) {
  // Checked first, because entries built from contradicting actions would give a misleading
  // difference.
  if (!mirror.faults.empty()) return "the actions contradict each other: " + mirror.faults;
  std::ostringstream out;
  // With equal sizes, finding each model key in the mirror proves the key sets equal, so no loop
  // the other way is needed. Model {A, B} against mirror {A, C} passes here and fails at B.
  if (model.journal.size() != mirror.entries.size()) {
    out << "the journal holds " << model.journal.size() << " entries, the observer was told of "
        << mirror.entries.size();
    return out.str();
  }
  for (const auto& [eid, entry] : model.journal) {
    const auto told = mirror.entries.find(eid);
    if (told == mirror.entries.end()) return "not told of the entry of " + eid.toString();
    if (told->second.floatParent != entry.floatParent) {
      return eid.toString() + ": told float parent " + told->second.floatParent.toString() +
             ", model " + entry.floatParent.toString();
    }
    // In the model, env.parent of a journal entry is the cached parent; the other host is in
    // floatParent.
    if (told->second.cachedParent != entry.env.parent) {
      return eid.toString() + ": told cached parent " + told->second.cachedParent.toString() +
             ", model " + entry.env.parent.toString();
    }
    if (told->second.status != entry.env.status) {
      out << eid.toString() << ": told status " << told->second.status.getStatus() << "/"
          << told->second.status.getTransition() << ", model " << entry.env.status.getStatus()
          << "/" << entry.env.status.getTransition();
      return out.str();
    }
  }
  return std::string();
}

}  // namespace QRBTest
