/*
 * Turns trace lines back into records and delivers them as events. A parsed line is read by the
 * factory registered for its type, and the record goes to the route for its C++ type, whose
 * dispatcher passes it to subscribers such as the cache updater. Log entries and journal actions
 * raised on the way are gathered per line and given to the observers after delivery. A line that
 * fails a check before delivery reaches no route and ends in refuseLine. The current line number
 * and time are shared by all output, so one line must be finished before the next begins.
 */
#include "qrbreplay/replay/Replayer.h"

#include <boost/shared_ptr.hpp>
#include <nlohmann/json.hpp>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBInfo.h"
#include "QRBFunctionalityCore/QRBParserFactory.h"
#include "QRBLibCore/QRBAuditEvent.h"
#include "QRBLibCore/QRBDerivedParserFactoryT.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBLibCore/QRBLoggedEventDispatcher.h"
#include "QRBLibCore/QRBStartupEvents.h"
#include "QRBMessage/QRBDefaultMap.h"
#include "QRBTrace/QRBPrintable.h"
#include "QRBTrace/QRBReaderDiagnosis.h"
#include "QRBTrace/QRBTraceLine.h"
#include "QRBTrace/QRBTraceTime.h"
#include "qrbreplay/replay/AlertFactories.h"
#include "qrbreplay/replay/CacheReport.h"

namespace QRB {
namespace Replay {
namespace {

using Factory = QRBDerivedParserFactory<QRBEventData, QRBEventData>;

const std::string kEmptyEid = QRBEID().toString();

// The parsers quote the input cut short; this bounds a reason whatever a
// parser wrote (a number literal of megabytes was once echoed whole). Reasons
// are printable ASCII, so a cut splits no character.
constexpr std::size_t kMaxReasonBytes = 1024;

// A reason of 5000 bytes becomes 1027, the first 1024 and the dots; one of exactly 1024 stays
// whole.
void boundReason(std::string& reason) {
  if (reason.size() <= kMaxReasonBytes) return;
  reason.resize(kMaxReasonBytes);
  reason += "...";
}

std::string knownKeys() {
  std::string list;
  for (const std::string& key : Factory::factoryInternalData()->keys()) {
    if (!list.empty()) list += ", ";
    list += key;
  }
  return list;
}

// The registry key an annotation names.
std::string annotationKey(std::uint32_t nsid, std::uint32_t typeId) {
  return makeParserFactoryKey(QRBDefaultMap::findNSID(nsid), QRBDefaultMap::findTypeID(typeId));
}

}  // namespace

// An empty result means the annotation agrees or there is none; anything else is the refusal
// reason replayLine reports. The type must already be a registered key, as replayLine checks
// first.
std::string Replayer::annotationMismatch(const QRBMessageElement& element,
                                         const std::string& type) {
  if (!element.hasType()) return std::string();
  // The keys of annotations that name a record are kept, to be compared
  // without building them again: there are as many as there are records.
  const std::uint64_t ids = (std::uint64_t(element.nsid()) << 32) | element.typeId();
  // The pair is packed with the namespace id in the upper 32 bits: 2 and 5 give 0x200000005, while
  // 5 and 2 give 0x500000002. A known pair that names another type falls through, so that the
  // message can be built.
  const auto known = recordKeys.find(ids);
  if (known != recordKeys.end() && known->second == type) return std::string();
  const std::string key = annotationKey(element.nsid(), element.typeId());
  // Only keys that match are stored, so wrong annotations, however varied, do not make the map
  // grow.
  if (key == type) {
    recordKeys.emplace(ids, key);
    return std::string();
  }
  const std::string annotation =
      "the message's annotation (\"ns\": " + std::to_string(element.nsid()) +
      ", \"type\": " + std::to_string(element.typeId()) + ")";
  const std::string names = Factory::factoryInternalData()->findByKey(key) != nullptr
                                ? "names " + printableQuoted(key)
                                : std::string("names no record");
  return annotation + " " + names + ", but the line names " + printableQuoted(type);
}

namespace {

// Appends the name to the number, separated by a space. The number stands alone when statusName
// returns it unchanged, and text that std::stoi rejects, by form or by range, is returned as it
// came.
std::string withStatusName(const QRBInfo* parameter) {
  if (parameter == nullptr) return std::string();
  const std::string& number = parameter->getText();
  try {
    const std::string name = statusName(std::stoi(number));
    return name == number ? number : number + " " + name;
  } catch (const std::exception&) {
    return number;
  }
}

}  // namespace

// The search runs on the raw text, before escaping. With E as the empty EID, "from E to" is
// appended as "from ", "-" and " to".
std::string textForLine(const std::string& text) {
  // One pass: the text between empty EIDs is escaped and appended as the scan
  // goes (replacing in place would move the rest of the text each time). An
  // EID is ASCII, so no UTF-8 sequence is split at its ends.
  const std::string_view all(text);
  std::string shown;
  shown.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = all.find(kEmptyEid); at != std::string_view::npos;
       at = all.find(kEmptyEid, from)) {
    shown += printableText(all.substr(from, at - from), kNoCut);
    shown += '-';
    from = at + kEmptyEid.size();
  }
  // The rest after the last empty EID, or the whole text when there was none.
  shown += printableText(all.substr(from), kNoCut);
  return shown;
}

std::string renderRecord(const QRBEventData& record) {
  QRBInfo info;
  record.toInfo(info);
  if (dynamic_cast<const QRBEnvStatusEvent*>(&record) != nullptr) {
    for (const char* name : {"old_status", "new_status"}) {
      const QRBInfo* parameter = info.findParameter(name);
      if (parameter != nullptr) {
        // The new parameter is built in full before setParameter runs, so the pointer into info is
        // not read after the replacement. Only this local info changes, not the record.
        info.setParameter(QRBInfo(withStatusName(parameter), name, parameter->isTemplate()));
      }
    }
  }
  return info.render();
}

// The casts also match types derived from those listed. Any other record gives an empty EID, so
// callers test isValid before using the result.
QRBEID concernedEid(const QRBEventData& record) {
  if (const auto* config = dynamic_cast<const QRBEnvConfigEvent*>(&record)) return config->eid;
  if (const auto* status = dynamic_cast<const QRBEnvStatusEvent*>(&record)) return status->eid;
  if (const auto* alert = dynamic_cast<const QRBAlertData*>(&record)) return alert->eid;
  if (const auto* startup = dynamic_cast<const QRBStartupEvent*>(&record)) return startup->eid;
  if (const auto* restart = dynamic_cast<const QRBRestartEvent*>(&record)) return restart->eid;
  if (const auto* audit = dynamic_cast<const QRBAuditEvent*>(&record)) return audit->eid;
  return QRBEID();
}

// Only config and status events carry a source here; other records give an empty EID.
QRBEID sourceEid(const QRBEventData& record) {
  if (const auto* config = dynamic_cast<const QRBEnvConfigEvent*>(&record)) {
    return config->sourceEID;
  }
  if (const auto* status = dynamic_cast<const QRBEnvStatusEvent*>(&record)) {
    return status->sourceEID;
  }
  return QRBEID();
}

// Gives zero to two valid EIDs, the concerned one first. A host reporting on itself appears once.
std::vector<QRBEID> eidsOf(const QRBEventData& record) {
  const QRBEID concerned = concernedEid(record);
  const QRBEID source = sourceEid(record);
  std::vector<QRBEID> eids;
  if (concerned.isValid()) eids.push_back(concerned);
  if (source.isValid() && source != concerned) eids.push_back(source);
  return eids;
}

// Where a record of one type is handed over: a logged dispatcher's generic
// entry, with its generic side open to the event printer.
class Replayer::Route {
 public:
  virtual ~Route() = default;
  virtual void deliver(const QRBEvent& event) = 0;
  virtual QRBDispatcher<QRBEvent>& genericSide() = 0;
};

// One dispatcher serves both sides: the updater subscribes on the typed side and the event printer
// on the generic side, while deliver takes the generic event.
template <class T>
class Replayer::TypedRoute : public Replayer::Route {
 public:
  void deliver(const QRBEvent& event) override { dispatcher.handleEvent(event); }
  QRBDispatcher<QRBEvent>& genericSide() override { return dispatcher.genericSide(); }
  QRBDispatcher<T>& typedSide() { return dispatcher.typedSide(); }

 private:
  QRBLoggedEventDispatcher<T> dispatcher;
};

// Records without a logged dispatcher of their own reach generic receivers.
class Replayer::GenericOnlyRoute : public Replayer::Route {
 public:
  void deliver(const QRBEvent& event) override { dispatcher.handleEvent(event); }
  QRBDispatcher<QRBEvent>& genericSide() override { return dispatcher; }

 private:
  QRBEventDispatcher dispatcher;
};

// Stays subscribed after stopPrinting, so the option is tested again at each event.
class Replayer::EventPrinter : public QRBReceiver<QRBEvent> {
 public:
  explicit EventPrinter(Replayer& owner_) : owner(owner_) {}

  void handleEvent(const QRBEvent& event) override {
    if (!owner.options.printEvents || !event.getPayload()) return;
    owner.writeLine("event", nullptr, renderRecord(*event.getPayload()));
  }

 private:
  Replayer& owner;
};

// Collects the journal's actions of the line being replayed; set on the
// updater once there is an observer to tell them to.
class Replayer::JournalCollector : public QRBJournalObserver {
 public:
  // Keeps a reference to the vector it fills, which is the Replayer's lineJournal; that vector is
  // cleared for each record but never replaced.
  explicit JournalCollector(std::vector<ReplayJournalAction>& actions_) : actions(actions_) {}

  void journalAction(const QRBJournalAction& action) override {
    actions.push_back(ReplayJournalAction{action.kind, action.cause, action.eid,
                                          action.floatParent, action.cachedParent, action.sender});
  }

 private:
  std::vector<ReplayJournalAction>& actions;
};

Replayer::Replayer(std::ostream& out_, ReplayOptions options_,
                   boost::intrusive_ptr<QRBEnvCache> cache_)
    : out(out_),
      options(options_),
      lineTime(options_.timePrecision),
      cache(cache_ ? std::move(cache_) : boost::intrusive_ptr<QRBEnvCache>(new QRBEnvCache)) {
  registerAlertFactories();
  updater.reset(new QRBEnvCacheUpdater(cache));

  auto config = std::make_unique<TypedRoute<QRBEnvConfigEvent>>();
  auto status = std::make_unique<TypedRoute<QRBEnvStatusEvent>>();
  auto alert = std::make_unique<TypedRoute<QRBAlertData>>();
  // Only these three routes feed the updater. The startup, restart and audit routes below have no
  // typed receiver, so their records do not reach it from here.
  config->typedSide().subscribe(updater, 0);
  status->typedSide().subscribe(updater, 0);
  alert->typedSide().subscribe(updater, 0);

  // The maps hold plain pointers, taken before the unique_ptrs are moved into routes. The route
  // objects stay where they are on the heap, so the pointers remain valid as long as routes owns
  // them.
  routeByType[typeid(QRBEnvConfigEvent)] = config.get();
  routeByType[typeid(QRBEnvStatusEvent)] = status.get();
  routeByType[typeid(QRBAlertData)] = alert.get();
  // The lookup is by exact dynamic type, so these alert types need entries of their own; without
  // them their records would take the generic route and miss the updater.
  routeByType[typeid(QRBResourceAlertData)] = alert.get();
  routeByType[typeid(QRBServerGroupAlertData)] = alert.get();
  routes.push_back(std::move(config));
  routes.push_back(std::move(status));
  routes.push_back(std::move(alert));

  auto startup = std::make_unique<TypedRoute<QRBStartupEvent>>();
  auto restart = std::make_unique<TypedRoute<QRBRestartEvent>>();
  auto audit = std::make_unique<TypedRoute<QRBAuditEvent>>();
  routeByType[typeid(QRBStartupEvent)] = startup.get();
  routeByType[typeid(QRBRestartEvent)] = restart.get();
  routeByType[typeid(QRBAuditEvent)] = audit.get();
  routes.push_back(std::move(startup));
  routes.push_back(std::move(restart));
  routes.push_back(std::move(audit));

  auto generic = std::make_unique<GenericOnlyRoute>();
  genericRoute = generic.get();
  routes.push_back(std::move(generic));

  // Comes after the last route is added, so the printer is subscribed to every one, including the
  // generic fallback.
  if (options.printEvents) {
    boost::intrusive_ptr<EventPrinter> printer(new EventPrinter(*this));
    for (const auto& route : routes) route->genericSide().subscribe(printer, 0);
  }

  // The sink in place before is kept for the destructor to put back. In any other scope the
  // process sink is left alone.
  if (options.logSinkScope == LogSinkScope::kProcess) previousSink = setLogSink(wantedLogSink());
}

// Observers are kept as plain pointers and not owned, so each must stay alive while lines are
// replayed. The journal collector is made once, with the first observer. The sink is chosen again
// because an observer needs log entries even when nothing is printed.
void Replayer::addObserver(ReplayObserver* observer) {
  observers.push_back(observer);
  if (!journalCollector) {
    journalCollector = std::make_unique<JournalCollector>(lineJournal);
    updater->setJournalObserver(journalCollector.get());
  }
  if (options.logSinkScope == LogSinkScope::kProcess) setLogSink(wantedLogSink());
}

// Observers are still served: the sink turns to discarding only when there are none.
void Replayer::stopPrinting() {
  options.printLog = false;
  options.printEvents = false;
  if (options.logSinkScope == LogSinkScope::kProcess) setLogSink(wantedLogSink());
}

LogSink Replayer::wantedLogSink() {
  if (options.printLog || !observers.empty()) {
    // The sink captures this object, so it must not stay installed after the Replayer is
    // destroyed.
    return [this](const LogEntry& entry) { logged(entry); };
  }
  return QRBLogDiscard();
}

Replayer::~Replayer() {
  // Detaches the collector before the members are destroyed, so the updater is not left with a
  // pointer to a dead object.
  updater->setJournalObserver(nullptr);
  if (options.logSinkScope == LogSinkScope::kProcess) setLogSink(std::move(previousSink));
}

// A comment line returns kSkipped and reaches no observer. The reason is written only when the
// line is refused; otherwise it keeps what the caller passed in.
Replayer::Outcome Replayer::replayLine(const std::string& line, std::size_t lineNumber,
                                       std::string& reason) {
  lineParser.parse(line, parsed);
  if (parsed.kind == QRBTraceLine::kComment) return kSkipped;
  // Refusal is the starting assumption: each failing branch only sets a reason, and only a
  // delivered record changes the outcome.
  Outcome outcome = kRefused;
  if (parsed.kind == QRBTraceLine::kRefused) {
    reason = parsed.reason;
  } else if (Factory* factory = factories->findByKey(parsed.type);
             factory == nullptr) {
    reason = "unknown type " + printableQuoted(parsed.type) + " (known types: " + knownKeys() + ")";
  } else if (std::string mismatch = annotationMismatch(parsed.message.root(), parsed.type);
             !mismatch.empty()) {
    reason = std::move(mismatch);
  } else {
    QRBEventData* raw = nullptr;
    if (factory->read(parsed.message, raw) != 0 || raw == nullptr) {
      // The message is moved away here, so parsed.message must not be read again until another
      // line has been parsed.
      reason = diagnoseReaderRefusal(parsed.type, *factory, std::move(parsed.message));
    } else {
      const boost::shared_ptr<QRBEventData> record(raw);
      // Set before delivery, because log entries and printed events written during it take their
      // number and time from here. The time must also be seen before it is shown, since seeing it
      // decides whether the date is included.
      currentLine = lineNumber;
      currentTime = parsed.time;
      if (currentTime) lineTime.see(*currentTime);
      ++events;
      lineLog.clear();
      lineJournal.clear();
      boost::shared_ptr<QRBEnv> before;
      if (!observers.empty()) {
        // The copy must be taken before delivery, which may change the cached environment. It
        // stays null when the record concerns no environment or the cache does not hold it, and
        // the work is skipped when no observer would read it.
        const QRBEID concerned = concernedEid(*record);
        if (concerned.isValid()) before = cache->getEnvCopy(concerned);
      }
      routeFor(*record).deliver(QRBEvent(record));
      // Runs after delivery, so observers find the log and journal of the line filled and the
      // cache as the line left it. The rendering is made once for all of them.
      if (!observers.empty()) {
        const std::string rendering = renderRecord(*record);
        const ReplayedLine replayed{lineNumber,   parsed.type, *record,     rendering,
                                    lineLog,      before.get(), *cache,     parsed.time,
                                    parsed.host,  lineJournal};
        for (ReplayObserver* observer : observers) observer->lineReplayed(replayed);
      }
      outcome = kReplayed;
    }
  }
  if (outcome == kRefused) {
    // Cut before it is passed on, so the output, the observers and the caller get the same text.
    boundReason(reason);
    refuseLine(lineNumber, reason);
  }
  return outcome;
}

// A refusal is written only in the JSON lines form with log printing on; observers are told in
// either case.
void Replayer::refuseLine(std::size_t lineNumber, const std::string& reason) {
  if (options.printLog && options.format == LineFormat::kJsonLines) {
    currentLine = lineNumber;
    currentTime.reset();  // a refused line's time is not known
    writeLine("refused", nullptr, reason);
  }
  for (ReplayObserver* observer : observers) observer->lineRefused(lineNumber, reason);
}

std::vector<QRBEnv> Replayer::environments() const { return cache->getEnvs(); }

Replayer::Route& Replayer::routeFor(const QRBEventData& record) {
  const std::type_info& type = typeid(record);
  // A short list compared by address spares the map lookup for types already met. If one type had
  // two type_info objects, the address test would miss and the map would still find its route.
  for (const auto& seen : routeSeen) {
    if (seen.first == &type) return *seen.second;
  }
  const auto found = routeByType.find(type);
  Route& route = found == routeByType.end() ? *genericRoute : *found->second;
  // Bounded: the record types a replay meets are the registry's few.
  if (routeSeen.size() < 32) routeSeen.emplace_back(&type, &route);
  return route;
}

// The two uses are independent: observers get the entry after delivery through lineLog, while
// printing happens at once.
void Replayer::logged(const LogEntry& entry) {
  if (!observers.empty()) lineLog.push_back(entry);
  if (options.printLog) writeLine("log", &entry.function, entry.text);
}

// A null function means the line has none: JSON shows null, and the text form leaves out the
// "FUNCTION: " prefix.
void Replayer::writeLine(const char* kind, const std::string* function, const std::string& text) {
  if (beforeOutput) beforeOutput();
  if (options.format == LineFormat::kJsonLines) {
    nlohmann::json object = nlohmann::json::object();
    object["line"] = currentLine;
    object["kind"] = kind;
    object["function"] = function != nullptr ? nlohmann::json(*function) : nlohmann::json(nullptr);
    object["text"] = text;
    object["time"] = currentTime ? nlohmann::json(formatTraceTime(*currentTime)) : nlohmann::json();
    // The replace handler puts a replacement character where the text is not valid UTF-8; the
    // default handler would throw. The indent of -1 keeps the object on one line.
    out << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    return;
  }
  const std::string whole = function != nullptr ? *function + ": " + text : text;
  // The kind is padded to six columns, so "log" gets three spaces and "event" one. The subtraction
  // is unsigned, so a kind in text form may have at most six characters; "refused", with seven, is
  // written only in the JSON form.
  out << '#' << currentLine << ' '
      << (currentTime ? lineTime.text(*currentTime) + " " : std::string()) << kind
      << std::string(6 - std::char_traits<char>::length(kind), ' ') << textForLine(whole) << '\n';
}

}  // namespace Replay
}  // namespace QRB
