/*
 * Tells, while a trace is replayed, what happened to one environment, as text or as JSON.
 * lineReplayed takes each line: storyEntriesOf picks the entries that concern the subject, and
 * write streams them at once, with begin writing the opening before the first. finish must come
 * once, after the last line, since it closes what begin opened and adds the subject's record from
 * the cache. entryCount and lineCount, kept by write, decide the commas, the closing and the
 * totals.
 */
#include "qrbreplay/replay/Explain.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBTrace/QRBTraceTime.h"
#include "qrbreplay/replay/ReportJson.h"

namespace QRB {
namespace Replay {
namespace {

std::string dumped(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The functions of the journal's log entries.
const char* const kJournalLogFunction = "QRB::Details::QRBFloatsJournal::log";
const char* const kJournalRestoreFunction = "QRB::Details::Transition::save";

std::string eidOrNone(const QRBEID& eid) { return eid.isValid() ? eid.toString() : "no host"; }

}  // namespace

bool isJournalFunction(const std::string& function) {
  return function == kJournalLogFunction || function == kJournalRestoreFunction;
}

std::string droppedMoveNote(const QRBEID& floatParent, const std::string& why,
                            const QRBEID& parentAfter) {
  return "The journal dropped the move to " + eidOrNone(floatParent) + " it held: " + why + "; " +
         (parentAfter.isValid() ? "it stays under " + parentAfter.toString()
                                : std::string("it is not in the cache"));
}

// The cause picks the start of the sentence and absent its ending: kFloatParentGone with absent
// false gives "the host it was moving to was reported with status 0". Causes without a case are
// told as a report on the environment itself.
std::string droppedWhy(QRBJournalAction::Cause cause, bool absent) {
  const char* const gone = absent ? " gone" : " with status 0";
  switch (cause) {
    case QRBJournalAction::kFloatParentReportedGone:
      return std::string("the host it was moving to reported it") + gone;
    case QRBJournalAction::kFloatParentGone:
      return std::string("the host it was moving to was reported") + gone;
    case QRBJournalAction::kNoFloatParent:
      return std::string("its parent was reported") + gone;
    default:
      return std::string("it was reported") + gone;
  }
}

StoryWriter::StoryWriter(const QRBEID& eid, std::ostream& out_, ReportFormat format_,
                         TimePrecision precision)
    : subject(eid), subjectText(eid.toString()), out(out_), format(format_), lineTime(precision) {}

// Writes the opening once, however often it is called: write calls it for every entry, and finish
// for JSON, so that a story without entries is still a complete object.
void StoryWriter::begin() {
  if (begun) return;
  begun = true;
  if (beforeOutput) beforeOutput();
  if (format == ReportFormat::kTable) {
    out << "Story of " << subjectText << ":\n";
  } else {
    const char* const newline = format == ReportFormat::kJson ? "\n" : "";
    const char* const indent = format == ReportFormat::kJson ? "  " : "";
    out << '{' << newline << indent << "\"kind\": \"explain\"," << newline << indent
        << "\"eid\": \"" << subjectText << "\"," << newline << indent << "\"story\": [";
  }
}

// Appends to entries without clearing it. The order is the line's own event, then its log entries,
// then a note for each move the journal dropped for the subject.
void storyEntriesOf(const ReplayedLine& line, const QRBEID& subject, const std::string& subjectText,
                    std::vector<StoryEntry>& entries) {
  const std::vector<QRBEID> eids = eidsOf(line.record);
  if (std::find(eids.begin(), eids.end(), subject) != eids.end()) {
    entries.push_back(StoryEntry{"event", std::nullopt, line.rendering});
  }
  for (const LogEntry& entry : line.log) {
    if (entry.text.find(subjectText) == std::string::npos) continue;
    entries.push_back(StoryEntry{isJournalFunction(entry.function) ? "journal" : "log",
                                 entry.function, entry.text});
  }
  bool absent = true;
  bool known = false;
  for (const ReplayJournalAction& action : line.journal) {
    if (action.kind != QRBJournalAction::kDropped || action.eid != subject) continue;
    // Worked out once, at the first matching action, as it depends on the record and not on the
    // action. A record that is no status event counts as absent.
    if (!known) {
      const auto* status = dynamic_cast<const QRBEnvStatusEvent*>(&line.record);
      absent = status == nullptr || status->newStatus.isAbsent();
      known = true;
    }
    const boost::shared_ptr<QRBEnv> now = line.cache.getEnvCopy(subject);
    entries.push_back(
        StoryEntry{"note", std::nullopt,
                   droppedMoveNote(action.floatParent, droppedWhy(action.cause, absent),
                                   now ? now->getParentEID() : QRBEID())});
  }
}

std::string storyTextLine(const std::string& prefix, std::size_t line, const std::string& time,
                          const StoryEntry& entry) {
  const std::string whole = entry.function ? *entry.function + ": " + entry.text : entry.text;
  const std::size_t kindLength = std::char_traits<char>::length(entry.kind);
  // The kind is padded to 9 columns so that the texts line up: "event" gets 4 spaces, "journal" 2,
  // and a kind of 9 or more characters 1. An empty time adds no second space after the number.
  return prefix + '#' + std::to_string(line) + ' ' + (time.empty() ? time : time + " ") +
         entry.kind + std::string(kindLength < 9 ? 9 - kindLength : 1, ' ') + textForLine(whole) +
         '\n';
}

void StoryWriter::write(const ReplayedLine& replayed, const StoryEntry& entry) {
  const std::size_t line = replayed.number;
  begin();
  if (beforeOutput) beforeOutput();
  // The entries of a line arrive one after the other, so comparing with the last number counts a
  // line with three entries once.
  if (line != lastLine) ++lineCount;
  lastLine = line;
  if (format == ReportFormat::kTable) {
    out << storyTextLine(std::string(), line,
                         replayed.time ? lineTime.text(*replayed.time) : std::string(), entry);
  } else {
    nlohmann::json item = nlohmann::json::object();
    item["line"] = line;
    item["kind"] = entry.kind;
    item["function"] = entry.function ? nlohmann::json(*entry.function) : nlohmann::json(nullptr);
    item["text"] = entry.text;
    item["time"] =
        replayed.time ? nlohmann::json(formatTraceTime(*replayed.time)) : nlohmann::json(nullptr);
    // entryCount still holds the number of earlier entries here, so the first gets no comma.
    out << (entryCount > 0 ? "," : "") << (format == ReportFormat::kJson ? "\n    " : "")
        << dumped(item);
  }
  ++entryCount;
}

void StoryWriter::lineReplayed(const ReplayedLine& line) {
  // Every timed line is shown to lineTime, even one without entries, and before write asks it for
  // a text.
  if (line.time) lineTime.see(*line.time);
  found.clear();
  storyEntriesOf(line, subject, subjectText, found);
  for (const StoryEntry& entry : found) write(line, entry);
}

void StoryWriter::finish(const QRBEnvCache& cache, const ReplaySummary& summary,
                         const Refusals& refusals) {
  const boost::shared_ptr<QRBEnv> record = cache.getEnvCopy(subject);
  if (format != ReportFormat::kTable) {
    begin();
    if (beforeOutput) beforeOutput();
    const bool pretty = format == ReportFormat::kJson;
    const char* const newline = pretty ? "\n" : "";
    const char* const indent = pretty ? "  " : "";
    // After entries the pretty form closes the list on its own line; an empty story closes as "[]"
    // right after the opening.
    out << (pretty && entryCount > 0 ? "\n  " : "") << "]," << newline << indent
        << "\"record\": " << (record ? dumped(envToJson(*record)) : std::string("null")) << ","
        << newline << indent << "\"refused_lines\": " << dumped(refusalsToJson(refusals)) << ","
        << newline << indent << "\"events\": " << summary.events << "," << newline << indent
        << "\"refused\": " << summary.refused << newline << "}\n";
    return;
  }
  if (beforeOutput) beforeOutput();
  // The table form does not call begin here: without entries the heading was never written, and
  // this line stands in its place.
  if (entryCount == 0) {
    out << "Story of " << subjectText << ": no trace line touched it\n";
  } else {
    out << entryCount << (entryCount == 1 ? " entry" : " entries") << " on " << lineCount
        << (lineCount == 1 ? " trace line.\n" : " trace lines.\n");
  }
  if (record) {
    out << "In the cache at the end:\n";
    printEnvTable({*record}, out);
  } else {
    out << "Not in the cache at the end.\n";
  }
  out << summary.events << (summary.events == 1 ? " event" : " events") << " replayed, "
      << summary.refused << (summary.refused == 1 ? " line" : " lines") << " refused\n";
}

}  // namespace Replay
}  // namespace QRB
