#include "qrbreplay/replay/Explain.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "QRBTrace/QRBTraceTime.h"
#include "qrbreplay/replay/ReportJson.h"

namespace QRB {
namespace Replay {
namespace {

std::string dumped(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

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

void StoryWriter::write(const ReplayedLine& replayed, const char* kind, const std::string* function,
                        const std::string& text) {
  const std::size_t line = replayed.number;
  begin();
  if (beforeOutput) beforeOutput();
  if (line != lastLine) ++lineCount;
  lastLine = line;
  if (format == ReportFormat::kTable) {
    const std::string whole = function != nullptr ? *function + ": " + text : text;
    out << '#' << line << ' '
        << (replayed.time ? lineTime.text(*replayed.time) + " " : std::string()) << kind
        << std::string(9 - std::char_traits<char>::length(kind), ' ') << textForLine(whole) << '\n';
  } else {
    nlohmann::json item = nlohmann::json::object();
    item["line"] = line;
    item["kind"] = kind;
    item["function"] = function != nullptr ? nlohmann::json(*function) : nlohmann::json(nullptr);
    item["text"] = text;
    item["time"] =
        replayed.time ? nlohmann::json(formatTraceTime(*replayed.time)) : nlohmann::json(nullptr);
    out << (entryCount > 0 ? "," : "") << (format == ReportFormat::kJson ? "\n    " : "")
        << dumped(item);
  }
  ++entryCount;
}

void StoryWriter::lineReplayed(const ReplayedLine& line) {
  if (line.time) lineTime.see(*line.time);
  const std::vector<QRBEID> eids = eidsOf(line.record);
  if (std::find(eids.begin(), eids.end(), subject) != eids.end()) {
    write(line, "event", nullptr, line.rendering);
  }
  for (const LogEntry& entry : line.log) {
    if (entry.text.find(subjectText) == std::string::npos) continue;
    write(line, isJournalFunction(entry.function) ? "journal" : "log", &entry.function,
          entry.text);
  }
  for (const JournalChange& change : journal.follow(line)) {
    if (change.kind != JournalChange::kDropped || change.eid != subject) continue;
    write(line, "note", nullptr, droppedMoveNote(change.floatParent, change.why, change.parent));
  }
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
    out << (pretty && entryCount > 0 ? "\n  " : "") << "]," << newline << indent
        << "\"record\": " << (record ? dumped(envToJson(*record)) : std::string("null")) << ","
        << newline << indent << "\"refused_lines\": " << dumped(refusalsToJson(refusals)) << ","
        << newline << indent << "\"events\": " << summary.events << "," << newline << indent
        << "\"refused\": " << summary.refused << newline << "}\n";
    return;
  }
  if (beforeOutput) beforeOutput();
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
