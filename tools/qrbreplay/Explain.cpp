/*
 * Gathers what one environment went through during a replay and prints it afterwards. While the
 * replay runs, the recorder is handed each line with its log entries and appends matches to a
 * list, so the story keeps trace order. The printing function must run after the last line: it
 * reads that list, looks up the environment's final record in the cache and writes both, either as
 * one JSON object or as aligned text.
 */
#include "qrbreplay/Explain.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "qrbreplay/ReportJson.h"

namespace QRB {
namespace Replay {
namespace {

// Compared whole and exactly with an entry's function name; an entry from any other function is
// shown as "log".
const char* const kJournalFunctions[] = {"QRB::Details::QRBFloatsJournal::log",
                                         "QRB::Details::Transition::save"};

bool isJournal(const std::string& function) {
  return std::find(std::begin(kJournalFunctions), std::end(kJournalFunctions), function) !=
         std::end(kJournalFunctions);
}

}  // namespace

// The text form is made once here because lineReplayed searches for it in each log entry.
StoryRecorder::StoryRecorder(const QRBEID& eid) : subject(eid), subjectText(eid.toString()) {}

void StoryRecorder::lineReplayed(const ReplayedLine& line) {
  const std::vector<QRBEID> eids = eidsOf(line.record);
  // However often the subject occurs among the EIDs, a line adds at most one event entry, and it
  // comes before that line's log entries.
  if (std::find(eids.begin(), eids.end(), subject) != eids.end()) {
    story.push_back(StoryEntry{line.number, "event", std::string(), line.rendering});
  }
  for (const LogEntry& entry : line.log) {
    // A plain substring search, so an entry counts only if it spells the EID exactly as toString()
    // does.
    if (entry.text.find(subjectText) == std::string::npos) continue;
    story.push_back(StoryEntry{line.number, isJournal(entry.function) ? "journal" : "log",
                               entry.function, entry.text});
  }
}

void printStory(const StoryRecorder& story, const QRBEnvCache& cache, const ReplaySummary& summary,
                std::ostream& out, ReportFormat format) {
  // Null when the cache holds no such environment; the report then says so instead of showing a
  // record.
  const boost::shared_ptr<QRBEnv> record = cache.getEnvCopy(story.eid());
  if (format != ReportFormat::kTable) {
    nlohmann::json entries = nlohmann::json::array();
    for (const StoryEntry& entry : story.entries()) {
      nlohmann::json item = nlohmann::json::object();
      item["line"] = entry.line;
      item["kind"] = entry.kind;
      item["function"] =
          entry.function.empty() ? nlohmann::json(nullptr) : nlohmann::json(entry.function);
      item["text"] = entry.text;
      entries.push_back(std::move(item));
    }
    nlohmann::json report = nlohmann::json::object();
    if (format == ReportFormat::kJsonLines) report["kind"] = "explain";
    report["eid"] = story.eid().toString();
    report["story"] = std::move(entries);
    report["record"] = record ? envToJson(*record) : nlohmann::json(nullptr);
    report["events"] = summary.events;
    report["refused"] = summary.refused;
    // Indent -1 keeps the object on one line, as JSON Lines needs. The replace handler turns
    // invalid UTF-8 into U+FFFD, where the default handler would throw.
    out << report.dump(format == ReportFormat::kJsonLines ? -1 : 2, ' ', false,
                       nlohmann::json::error_handler_t::replace)
        << '\n';
    return;
  }

  std::set<std::size_t> lines;
  std::size_t width = 0;
  for (const StoryEntry& entry : story.entries()) {
    lines.insert(entry.line);
    width = std::max(width, std::to_string(entry.line).size());
  }
  out << "Story of " << story.eid().toString() << ": ";
  if (story.entries().empty()) {
    out << "no trace line touched it\n";
  } else {
    out << story.entries().size() << (story.entries().size() == 1 ? " entry" : " entries") << " on "
        << lines.size() << (lines.size() == 1 ? " trace line" : " trace lines") << '\n';
  }
  for (const StoryEntry& entry : story.entries()) {
    const std::string number = std::to_string(entry.line);
    const std::string text =
        entry.function.empty() ? entry.text : entry.function + ": " + entry.text;
    // Pads both columns. With width 2, "#5" gets two spaces and "#19" one; "event" gets four and
    // "journal" two. A kind must not exceed nine characters, or the unsigned subtraction wraps.
    out << '#' << number << std::string(width - number.size() + 1, ' ') << entry.kind
        << std::string(9 - entry.kind.size(), ' ') << textForLine(text) << '\n';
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
