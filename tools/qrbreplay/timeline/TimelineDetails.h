// TimelineDetails: what a viewer page's panel shows of the trace lines a
// timeline's items stand on (TimelinePage.h), kept as the replay goes,
// within a byte budget.
//
//   QRB::Replay::TimelineRecorder timeline(filter, QRB::Replay::TimelineKeeps::kDetails);
//   ... replay ...
//   const QRB::Replay::TimelineDetails& details = *timeline.details();
//   if (const QRB::Replay::PageDetail* detail = details.of(mark.from)) ...
//   if (details.leftOut(lane)) ...  // the page summarises that lane
//
// A detail is a line's "host" and "time" (to the nanosecond), its record's
// rendering, and what the floats journal did at that line in --explain's
// words (Explain.h): each of the line's log entries of the journal, as
// "FUNCTION: TEXT", then a note for each move the journal let go without a
// word, from the journal observer's actions (ReplayedLine::journal). Texts
// are kept as far as a page shows them (PageJson.h: kPageRecordBytes,
// kPageJournalBytes, kPageJournalEntries; further actions are counted).
//
// Which lines: those that a mark, a band or journal span (the line that
// began it) or a key moment of the model stands on, for as long as one
// does. The recorder calls keep() before it adds an item on the line being
// recorded, and release() when a track's merge drops an item, so a detail
// lives exactly as long as some item names its line.
//
// Bounded, whatever the trace: the details take at most `budget` bytes as a
// page writes them (their texts plus kDetailFraming each; the page's 16 MB
// by default, which no page could show more of), and so at most about 2.5
// times that in memory (a detail's own parts, some 200 bytes, beside texts
// of 100 bytes at least). When they would take more,
// the lane whose items name the most bytes gives its details up, for good
// (the largest first, as the page summarises its largest lanes first), until
// they take at most 7/8 of the budget; the page then summarises those lanes
// (PageLane::detailsLeftOut) and says so. The reasons of refused lines are
// kept for the ticks that stand for them, each cut as a page shows it, so at
// most kMaxTrackItems of them.
//
// Not supported: details of lines no item stands on. One thread, like the
// Replayer.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "qrbreplay/replay/Replayer.h"
#include "qrbreplay/timeline/TimelineModel.h"
#include "qrbreplay/viewer/PageData.h"
#include "qrbreplay/viewer/ViewerPage.h"

namespace QRB {
namespace Replay {

// What a page writes of one detail beyond its texts: the file, line and
// count, the quotes, commas and brackets, and its index where items name it.
constexpr std::size_t kDetailFraming = 48;

class TimelineDetails {
 public:
  explicit TimelineDetails(std::size_t budget = kMaxPageBytes) : budget(budget) {}

  // The line being recorded, until end().
  void begin(const ReplayedLine& line) { current = &line; }
  void end() { current = nullptr; }

  // An item of lane `lane` is about to be added on the line being recorded.
  void keep(std::size_t lane);
  // An item of lane `lane` that stood on `line` was merged away.
  void release(std::size_t lane, std::size_t line);
  // When the details take more than the budget: lanes give theirs up, the
  // largest first, until they take at most 7/8 of it.
  void bound(const TimelineModel& model);

  // A refused line's reason, and the tick merge that drops one.
  void refused(std::size_t line, const std::string& reason);
  void releaseRefused(std::size_t line) { reasons.erase(line); }

  const PageDetail* of(std::size_t line) const;
  const std::string* reasonOf(std::size_t line) const;
  // Whether lane `lane` gave its details up.
  bool leftOut(std::size_t lane) const { return lane < lanes.size() && lanes[lane].leftOut; }
  std::size_t bytes() const { return total; }
  std::size_t size() const { return entries.size(); }
  std::size_t reasonCount() const { return reasons.size(); }

 private:
  struct Entry {
    PageDetail detail;
    std::size_t refs = 0;
    std::size_t bytes = 0;
  };
  struct Lane {
    std::size_t bytes = 0;  // of the entries its items name, once per item
    bool leftOut = false;
  };

  Entry& entryOfCurrent();
  void giveUp(std::size_t lane, const TimelineLane& items);

  std::size_t budget;
  const ReplayedLine* current = nullptr;
  std::map<std::size_t, Entry> entries;
  std::vector<Lane> lanes;
  std::size_t total = 0;
  std::map<std::size_t, std::string> reasons;
};

}  // namespace Replay
}  // namespace QRB
