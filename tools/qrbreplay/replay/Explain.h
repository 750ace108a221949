// The story of one environment in a replay, for --explain EID: every trace
// line that touched it, written as the replay finds it, then its record in
// the cache at the end.
//
//   QRB::Replay::StoryWriter story(eid, std::cout, QRB::Replay::ReportFormat::kTable);
//   replayer.addObserver(&story);
//   ... replay ...
//   story.finish(replayer.envCache(), summary, refusals);
//
// A line touches the environment when its record concerns it or comes from it
// (eidsOf in Replayer.h): the story shows the record's rendering ("event").
// Every log entry the library wrote for any line and that names the
// environment joins the story too: the journal's ("journal": it held an event
// from another host, or restored the environment from what it held) and the
// others ("log"). When the journal lets a move it held go without restoring
// it, which it does without a log entry, the story says so ("note", from the
// updater's journal observer, ReplayedLine::journal). Refused lines touch
// nothing: a refused line changed nothing.
//
// Text form (text lines show the empty EID as "-", and a line's time after
// its number when it has one, like the Replayer's, LineTime.h):
//   Story of e0000000-0000-4000-8000-000000000001:
//   #5 event    Environment e0000000-... config changed
//   #19 journal  QRB::Details::QRBFloatsJournal::log: Received config event ...
//   #24 note     The journal dropped the move to aaaaaaaa-... it held: the host it
//                was moving to was reported gone; it stays under bbbbbbbb-...
//   ...
//   15 entries on 8 trace lines.
//   In the cache at the end:
//   EID  PARENT  STATUS ... (the table of CacheReport.h, one row)
//   14 events replayed, 0 lines refused
// with "Story of EID: no trace line touched it" when nothing did, and "Not in
// the cache at the end." for a record that is gone. JSON form ("json", and
// the same on one line for "jsonl"): {"kind": "explain", "eid", "story":
// [{"line", "kind", "function" (null for an event or a note), "text", "time"
// (the line's, or null)}],
// "record" (as in the cache report, or null), "refused_lines", "events",
// "refused"}, its texts the library's own.
//
// Each entry is written when it is found, the JSON array as it grows, so
// memory stays flat however many entries the story has; nothing is written
// before the first entry or finish. Writing goes through the stream only
// (failures show in its state). One thread, like the Replayer.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "qrbreplay/replay/CacheReport.h"
#include "qrbreplay/replay/LineTime.h"
#include "qrbreplay/replay/Replayer.h"

namespace QRB {
namespace Replay {

// The words the story gives the floats journal, for others that tell what
// it did at a line (the viewer page's panel): whether a log entry is the
// journal's ("journal" entries, written "FUNCTION: TEXT"), and the note of a
// move it let go without a word, "The journal dropped the move to HOST it
// held: WHY; it stays under PARENT" (or "; it is not in the cache"), `why`
// as droppedWhy words it for the journal observer's causes
// (QRBJournalObserver.h): "the host it was moving to reported it gone",
// "... was reported gone", "its parent was reported gone" (" with status 0"
// for "gone" when the status event's number was 0 and it was present).
bool isJournalFunction(const std::string& function);
std::string droppedMoveNote(const QRBEID& floatParent, const std::string& why,
                            const QRBEID& parentAfter);
std::string droppedWhy(QRBJournalAction::Cause cause, bool absent);

// One entry of a story, in the story's words: kind "event", "journal", "log"
// or "note"; the log entry's function (none for an event or a note).
struct StoryEntry {
  const char* kind;
  std::optional<std::string> function;
  std::string text;
};

// The entries `line` adds to the story of `subject` (`subjectText` its
// text), in the story's order, appended to `entries`.
void storyEntriesOf(const ReplayedLine& line, const QRBEID& subject, const std::string& subjectText,
                    std::vector<StoryEntry>& entries);
// One entry as a text line, with its newline: "#LINE [TIME ]KIND     TEXT",
// `prefix` before it ("HOST " in a group's story); `time` is the line's as
// the story shows it, empty when it has none.
std::string storyTextLine(const std::string& prefix, std::size_t line, const std::string& time,
                          const StoryEntry& entry);

class StoryWriter : public ReplayObserver {
 public:
  StoryWriter(const QRBEID& eid, std::ostream& out, ReportFormat format,
              TimePrecision precision = TimePrecision::kMicroseconds);

  // Called before each write (to take a progress line off the terminal).
  void setBeforeOutput(std::function<void()> hook) { beforeOutput = std::move(hook); }

  void lineReplayed(const ReplayedLine& line) override;
  // The end of the story: the record, the refused lines and the counts.
  void finish(const QRBEnvCache& cache, const ReplaySummary& summary, const Refusals& refusals);

  std::size_t entries() const { return entryCount; }

 private:
  void write(const ReplayedLine& line, const StoryEntry& entry);
  void begin();

  QRBEID subject;
  std::string subjectText;
  std::ostream& out;
  ReportFormat format;
  std::function<void()> beforeOutput;
  std::vector<StoryEntry> found;  // the line's entries, reused
  LineTime lineTime;
  bool begun = false;
  std::size_t entryCount = 0;
  std::size_t lineCount = 0;
  std::size_t lastLine = 0;
};

}  // namespace Replay
}  // namespace QRB
