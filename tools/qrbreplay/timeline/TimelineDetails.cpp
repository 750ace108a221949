/*
 * Shares one record of a trace line's texts among the timeline items that stand on it. keep()
 * builds the entry of the current line on first use and counts a reference per item; release()
 * takes one back and erases the entry with its last. An entry shared by several items is counted
 * once in the total, but once per item in the sums of their lanes. When the total passes the
 * budget, bound() picks by those sums the lanes whose references giveUp() returns. Reasons of
 * refused lines sit in a map outside this accounting.
 */
#include "qrbreplay/timeline/TimelineDetails.h"

#include <boost/shared_ptr.hpp>
#include <utility>

#include "QRBFunctionalityCore/QRBEnv.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "qrbreplay/replay/Explain.h"
#include "qrbreplay/viewer/PageJson.h"

namespace QRB {
namespace Replay {
namespace {

// A text as far as a page shows it: `most` bytes, and the few after them
// that tell the page whether a sequence ends there and that more follows.
std::string shown(const std::string& text, std::size_t most) { return text.substr(0, most + 4); }

// What the journal did at `line`, in --explain's words.
void journalOf(const ReplayedLine& line, PageDetail& detail) {
  const auto add = [&detail](std::string text) {
    if (detail.journal.size() < kPageJournalEntries) {
      detail.journal.push_back(shown(text, kPageJournalBytes));
    } else {
      ++detail.journalLeftOut;
    }
  };
  for (const LogEntry& entry : line.log) {
    if (isJournalFunction(entry.function)) add(entry.function + ": " + entry.text);
  }
  // A record that is no status event counts as absent here, just like a status event whose new
  // status is absent.
  const auto* status = dynamic_cast<const QRBEnvStatusEvent*>(&line.record);
  const bool absent = status == nullptr || status->newStatus.isAbsent();
  for (const ReplayJournalAction& action : line.journal) {
    if (action.kind != QRBJournalAction::kDropped) continue;
    // add() would count this one as left out too; checking first saves the environment copy and
    // the note's text.
    if (detail.journal.size() >= kPageJournalEntries) {
      ++detail.journalLeftOut;
      continue;
    }
    const boost::shared_ptr<QRBEnv> now = line.cache.getEnvCopy(action.eid);
    add(droppedMoveNote(action.floatParent, droppedWhy(action.cause, absent),
                        now ? now->getParentEID() : QRBEID()));
  }
}

}  // namespace

TimelineDetails::Entry& TimelineDetails::entryOfCurrent() {
  const auto found = entries.find(current->number);
  if (found != entries.end()) return found->second;
  Entry entry;
  PageDetail& detail = entry.detail;
  detail.line = current->number;
  if (current->host.isValid()) detail.host = current->host.toString();
  detail.time = current->time;
  detail.record = shown(current->rendering, kPageRecordBytes);
  journalOf(*current, detail);
  // Fixed when the entry is built, so release() subtracts exactly what keep() added.
  entry.bytes = kDetailFraming + detail.host.size() + detail.record.size();
  for (const std::string& text : detail.journal) entry.bytes += text.size();
  total += entry.bytes;
  return entries.emplace(current->number, std::move(entry)).first->second;
}

void TimelineDetails::keep(std::size_t lane) {
  if (current == nullptr) return;
  if (lane >= lanes.size()) lanes.resize(lane + 1);
  if (lanes[lane].leftOut) return;
  Entry& entry = entryOfCurrent();
  ++entry.refs;
  // Two items of one lane on a line of 300 bytes make 600 here, but 300 in the total.
  lanes[lane].bytes += entry.bytes;
}

void TimelineDetails::release(std::size_t lane, std::size_t line) {
  if (lane >= lanes.size() || lanes[lane].leftOut) return;
  const auto found = entries.find(line);
  if (found == entries.end()) return;
  Entry& entry = found->second;
  lanes[lane].bytes -= entry.bytes;
  if (--entry.refs == 0) {
    total -= entry.bytes;
    entries.erase(found);
  }
}

void TimelineDetails::giveUp(std::size_t lane, const TimelineLane& items) {
  const auto each = [&](const auto& track) {
    // The lane must not be marked as left out before this loop: release() returns early for such
    // lanes, and the references would stay. An entry that another lane also names survives.
    for (const auto& item : track.items()) release(lane, item.from);
  };
  each(items.marks);
  each(items.bands);
  each(items.journal);
  each(items.labels);
  lanes[lane].leftOut = true;
  lanes[lane].bytes = 0;
}

void TimelineDetails::bound(const TimelineModel& model) {
  if (total <= budget) return;
  // Stopping below the budget leaves room, so that the next few details don't cost another lane: a
  // budget of 1000 is passed at 1001 and left at 875 or less.
  while (total > budget / 8 * 7) {
    // The lane whose items name the most; of equal ones, the later.
    std::size_t largest = lanes.size();
    for (std::size_t i = 0; i < lanes.size() && i < model.lanes.size(); ++i) {
      if (lanes[i].leftOut) continue;
      if (largest == lanes.size() || lanes[i].bytes >= lanes[largest].bytes) largest = i;
    }
    // Each pass marks one lane as left out, so the loop ends here at the latest, when none is left
    // to choose.
    if (largest == lanes.size()) break;
    giveUp(largest, model.lanes[largest]);
  }
}

void TimelineDetails::refused(std::size_t line, const std::string& reason) {
  reasons[line] = shown(reason, kPagePathBytes);
}

const PageDetail* TimelineDetails::of(std::size_t line) const {
  const auto found = entries.find(line);
  return found == entries.end() ? nullptr : &found->second.detail;
}

const std::string* TimelineDetails::reasonOf(std::size_t line) const {
  const auto found = reasons.find(line);
  return found == reasons.end() ? nullptr : &found->second;
}

}  // namespace Replay
}  // namespace QRB
