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
// type key
// builds the record with its read; the record, as the payload of a QRBEvent,
// goes to the QRBLoggedEventDispatcher of its record type. One
// QRBEnvCacheUpdater over the replayer's QRBEnvCache is subscribed to the
// typed sides of the configuration, status and alert dispatchers. Resource and
// server-group alerts go to the alert dispatcher, whose typed side accepts
// records derived from QRBAlertData; a record type without a dispatcher of its
// own reaches the generic receivers only.
//
// A line is refused before anything is dispatched, so a refused line leaves
// the cache exactly as it was: when its text is refused (TraceLine.h), when
// its type key is not registered (the reason lists the keys that are), when
// the message is typed as another record than the line names, or when the
// factory's read refuses the message.
//
// Output, to the stream given, one line each, prefixed by the trace line:
//   "#12 log   <function>: <text>"   every log entry of the library (unless
//                                     ReplayOptions::printLog is false);
//   "#12 event <rendering>"           every record's toInfo, rendered, through
//                                     a generic receiver (printEvents).
// While it lives, a replayer owns the process-wide log sink (QRBCommon/QRBLog.h);
// entries are dropped when printLog is false. The previous sink comes back when
// it is destroyed. So only one replayer may live at a time, and it is used
// from one thread, like the updater it drives.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <typeindex>
#include <vector>

#include "QRBCommon/QRBLog.h"
#include "QRBFunctionalityCore/QRBEnv.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBEnvCacheUpdater.h"
#include "QRBLibCore/QRBEventDispatchers.h"

namespace QRB {
namespace Replay {

struct ReplayOptions {
  bool printLog = true;
  bool printEvents = false;
};

class Replayer {
 public:
  enum Outcome { kReplayed, kSkipped, kRefused };

  Replayer(std::ostream& out, ReplayOptions options);
  ~Replayer();
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

  // Replays one line of the trace. kSkipped for a comment; kRefused with
  // `reason` set when the line is refused, in which case nothing changed.
  Outcome replayLine(const std::string& line, std::size_t lineNumber, std::string& reason);

  // Called before each line the replayer writes (to take a progress line off
  // the terminal, for instance).
  void setBeforeOutput(std::function<void()> hook) { beforeOutput = std::move(hook); }

  // The cached environments, sorted by EID.
  std::vector<QRBEnv> environments() const;
  std::size_t eventsReplayed() const { return events; }

 private:
  class Route;
  template <class T>
  class TypedRoute;
  class GenericOnlyRoute;
  class EventPrinter;

  Route& routeFor(const QRBEventData& record);
  void writeLine(const std::string& kind, const std::string& text);

  std::ostream& out;
  ReplayOptions options;
  std::function<void()> beforeOutput;
  std::size_t currentLine = 0;
  std::size_t events = 0;

  boost::intrusive_ptr<QRBEnvCache> cache;
  boost::intrusive_ptr<QRBEnvCacheUpdater> updater;
  std::vector<std::unique_ptr<Route>> routes;
  std::map<std::type_index, Route*> routeByType;
  Route* genericRoute = nullptr;
  LogSink previousSink;
};

}  // namespace Replay
}  // namespace QRB
