// Replayer: drives trace lines through the library the way an agent module
// does, into one environment cache.
//
//   QRB::Replay::Replayer replayer(std::cout, QRB::Replay::ReplayOptions{});
//   std::string reason;
//   if (replayer.replayLine(line, lineNumber, reason) == QRB::Replay::Replayer::kRefused) ...
//   printCacheTable(replayer.environments(), std::cout);
//
// The replayer registers the alert records' factories (AlertFactories.h) when
// it is made. For each record line: the factory registered under the line's
// type key builds the record with its read; the record, as the payload of a
// QRBEvent, goes to the QRBLoggedEventDispatcher of its record type. One
// QRBEnvCacheUpdater over the replayer's QRBEnvCache is subscribed to the
// typed sides of the configuration, status and alert dispatchers. Resource and
// server-group alerts go to the alert dispatcher, whose typed side accepts
// records derived from QRBAlertData; a record type without a dispatcher of its
// own reaches the generic receivers only.
//
// A line is refused before anything is dispatched, so a refused line leaves
// the cache exactly as it was: when its text is refused (QRBTraceLine.h),
// when its type key is not registered (the reason lists the keys that are), when
// the message is annotated ("ns", "type") and the annotation does not name the
// record the line names (one the registry does not know included), or when the
// factory's read refuses the message. A refusal by the read names the element
// that is missing or malformed (QRBTrace/QRBReaderDiagnosis.h), such as
// "env:status_event: required child 1866 (environment) is missing".
//
// Output, to the stream given, one line each, for the trace line that caused
// it. LineFormat::kText:
//   "#12 log   <function>: <text>"   every log entry of the library (unless
//                                     ReplayOptions::printLog is false);
//   "#12 event <rendering>"           every record's toInfo, rendered, through
//                                     a generic receiver (printEvents);
// with the line's time after its number when it has one, as the UTC clock to
// the microsecond (or the precision asked for), the date before it once the
// trace has spanned days (LineTime.h): "#12 23:51:07.123456 event ...".
// In text lines an empty EID is written "-", as the cache table does, status
// numbers in renderings carry their names ("1 running(0)": status 1, running,
// transition 0), and every text is escaped to printable ASCII (printableText).
// LineFormat::kJsonLines writes one JSON object per line instead, the texts as
// the library made them (the status names added):
//   {"line": 12, "kind": "log", "function": "QRB::...", "text": "...", "time": null}
//   {"line": 12, "kind": "event", "function": null, "text": "...",
//    "time": "2026-12-25T23:51:07.123456789Z"}
//   {"line": 13, "kind": "refused", "function": null, "text": "<reason>", "time": null}
// ("time" the line's, whole, or null when it has none; a refused line's is not
// known)
// (a refused line with the log entries, when they are printed). JSON texts
// keep the empty EID as the library writes it; only text lines show "-".
//
// Observers (ReplayObserver) see every line after it was replayed or refused,
// with the record, its rendering, the log entries it caused and what the
// updater's floats journal did (its journal observer's actions,
// QRBLibCore/QRBJournalObserver.h); --explain and --timeline are built on
// them.
//
// While it lives, a replayer owns the process-wide log sink (QRBCommon/QRBLog.h);
// entries are dropped when printLog is false (and, when no observer wants them
// either, not even formatted: the sink is then a QRBLogDiscard). The previous
// sink comes back when
// it is destroyed. So only one replayer may live at a time, and it is used
// from one thread, like the updater it drives.
//
// Replays on several threads at once (a group, one replayer per host) take
// LogSinkScope::kThread instead: the replayer then leaves the process-wide
// sink alone, and whoever calls replayLine installs logSink() as the calling
// thread's sink for the call (QRB::ScopedThreadLogSink), so that each entry
// reaches the replay that caused it. Such a replayer may move between
// threads from one call to the next, as long as its calls do not overlap.
// The cache may be given (one that watches its writes, QRBEnvCache's
// record operations being virtual); by default the replayer makes its own.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "QRBCommon/QRBLog.h"
#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnv.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBFunctionalityCore/QRBParserFactory.h"
#include "QRBLibCore/QRBEnvCacheUpdater.h"
#include "QRBLibCore/QRBEventDispatchers.h"
#include "QRBLibCore/QRBJournalObserver.h"
#include "QRBTrace/QRBTraceLine.h"
#include "qrbreplay/replay/LineTime.h"

namespace QRB {
namespace Replay {

enum class LineFormat { kText, kJsonLines };
// Where the replayer's log entries come from: the process-wide sink, which it
// installs itself, or the sink of the thread that calls it (logSink()).
enum class LogSinkScope { kProcess, kThread };

struct ReplayOptions {
  bool printLog = true;
  bool printEvents = false;
  LineFormat format = LineFormat::kText;
  TimePrecision timePrecision = TimePrecision::kMicroseconds;  // of text lines
  LogSinkScope logSinkScope = LogSinkScope::kProcess;
};

// One action of the floats journal (QRBJournalAction), without its record.
struct ReplayJournalAction {
  QRBJournalAction::Kind kind;
  QRBJournalAction::Cause cause;
  QRBEID eid;
  QRBEID floatParent;
  QRBEID cachedParent;
  QRBEID sender;
};

// One record line as it was replayed.
struct ReplayedLine {
  std::size_t number;
  // The registry key the line named.
  const std::string& type;
  const QRBEventData& record;
  // The record's toInfo, rendered, with status names (as printed in JSON).
  const std::string& rendering;
  // Every entry the library logged while the line replayed, in order.
  const std::vector<LogEntry>& log;
  // The cached record of the environment the record concerns (concernedEid)
  // as it stood before the line, or null when it was not cached.
  const QRBEnv* before;
  // The cache after the line.
  const QRBEnvCache& cache;
  // The line's "time" (nanoseconds since 1970-01-01T00:00:00Z, UTC) and
  // "host", when it has them (QRBTrace/QRBTraceLine.h); formatTraceTime
  // (QRBTrace/QRBTraceTime.h) writes the time.
  std::optional<std::int64_t> time;
  QRBEID host;
  // What the floats journal did while the line replayed, in order.
  const std::vector<ReplayJournalAction>& journal;
};

class ReplayObserver {
 public:
  virtual ~ReplayObserver() = default;
  virtual void lineReplayed(const ReplayedLine& line) = 0;
  // A line refused for any reason, the tool's own (a line too long)
  // included; `reason` is one line of printable ASCII.
  virtual void lineRefused(std::size_t lineNumber, const std::string& reason) {
    (void)lineNumber;
    (void)reason;
  }
};

class Replayer {
 public:
  enum Outcome { kReplayed, kSkipped, kRefused };

  // `cache`: the cache to replay into, empty for a new one of the replayer's.
  Replayer(std::ostream& out, ReplayOptions options,
           boost::intrusive_ptr<QRBEnvCache> cache = boost::intrusive_ptr<QRBEnvCache>());
  ~Replayer();
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

  // Replays one line of the trace. kSkipped for a comment; kRefused with
  // `reason` set (one line of printable ASCII, at most 1 KiB and "...") when
  // the line is refused, in which case nothing changed.
  Outcome replayLine(const std::string& line, std::size_t lineNumber, std::string& reason);
  // Tells the observers of a line refused before it reached replayLine.
  void refuseLine(std::size_t lineNumber, const std::string& reason);

  // Called before each line the replayer writes (to take a progress line off
  // the terminal, for instance).
  void setBeforeOutput(std::function<void()> hook) { beforeOutput = std::move(hook); }
  // Observers are not owned and must outlive the replay.
  void addObserver(ReplayObserver* observer);
  // Writes nothing more to the stream (its reader left); observers still see
  // every line.
  void stopPrinting();
  // The sink that takes this replayer's entries, for LogSinkScope::kThread:
  // what the options and observers want of them, as they stand (fetch it
  // again after addObserver or stopPrinting). Valid while the replayer lives.
  LogSink logSink() { return wantedLogSink(); }

  // The "time" of the line replayLine last replayed (kReplayed), as
  // ReplayedLine has it; valid until the next call.
  const std::optional<std::int64_t>& replayedTime() const { return parsed.time; }

  // The cached environments, sorted by EID.
  std::vector<QRBEnv> environments() const;
  const QRBEnvCache& envCache() const { return *cache; }
  std::size_t eventsReplayed() const { return events; }

 private:
  class Route;
  template <class T>
  class TypedRoute;
  class GenericOnlyRoute;
  class EventPrinter;
  class JournalCollector;

  Route& routeFor(const QRBEventData& record);
  // Why the annotation of the message's element does not fit the line's
  // type, or "" when it fits (or there is none).
  std::string annotationMismatch(const QRBMessageElement& element, const std::string& type);
  void logged(const LogEntry& entry);
  // The sink for what the options and observers want of the log entries.
  LogSink wantedLogSink();
  void writeLine(const char* kind, const std::string* function, const std::string& text);

  std::ostream& out;
  ReplayOptions options;
  // The parser factories' registry, held rather than fetched (a counted
  // handle copied and released) for every line.
  const boost::shared_ptr<QRBDerivedParserFactory<QRBEventData, QRBEventData>::FactoryData>
      factories = QRBDerivedParserFactory<QRBEventData, QRBEventData>::factoryInternalData();
  // Each line is parsed into the memory of the one before.
  QRBTraceLineParser lineParser;
  QRBTraceLine parsed;
  std::function<void()> beforeOutput;
  std::vector<ReplayObserver*> observers;
  std::size_t currentLine = 0;
  std::optional<std::int64_t> currentTime;
  LineTime lineTime;
  std::size_t events = 0;
  // The log entries and journal actions of the line being replayed, for the
  // observers.
  std::vector<LogEntry> lineLog;
  std::vector<ReplayJournalAction> lineJournal;
  std::unique_ptr<JournalCollector> journalCollector;

  boost::intrusive_ptr<QRBEnvCache> cache;
  boost::intrusive_ptr<QRBEnvCacheUpdater> updater;
  std::vector<std::unique_ptr<Route>> routes;
  std::map<std::type_index, Route*> routeByType;
  // The registry keys of the annotations ("ns" and "type") seen naming the
  // line's record, by annotation.
  std::map<std::uint64_t, std::string> recordKeys;
  Route* genericRoute = nullptr;
  // The routes found so far by the address of the record's type_info: one
  // pointer compare for a type seen before, where the map compares names.
  std::vector<std::pair<const std::type_info*, Route*>> routeSeen;
  LogSink previousSink;
};

// A text as the text lines show it: the empty EID written "-", and escaped
// to printable ASCII (printableText).
std::string textForLine(const std::string& text);

// The record's toInfo, rendered, with each status number followed by its
// name: "from 3 paused(0) to 1 running(0)".
std::string renderRecord(const QRBEventData& record);

// The environment a record concerns, and the one it comes from (configuration
// and status events only); an empty EID where there is none.
QRBEID concernedEid(const QRBEventData& record);
QRBEID sourceEid(const QRBEventData& record);
// Both, the concerned one first, empty EIDs left out.
std::vector<QRBEID> eidsOf(const QRBEventData& record);

}  // namespace Replay
}  // namespace QRB
