/*
 * Turns one trace line at a time into a typed record and hands it, wrapped in an event, to the
 * dispatcher chosen by the record's exact type. The constructor wires this once: the routes own
 * the dispatchers, an index of borrowed pointers picks among them, and one updater feeds the cache
 * from three of them. replayLine makes all its refusals first, then sets currentLine and delivers.
 * The log sink and the EventPrinter both come back through writeLine, which prefixes that number.
 * The destructor hands the process-wide sink back.
 */
#include "qrbreplay/Replayer.h"

#include <boost/shared_ptr.hpp>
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
#include "qrbreplay/AlertFactories.h"
#include "qrbreplay/TraceLine.h"

namespace QRB {
namespace Replay {
namespace {

using Factory = QRBDerivedParserFactory<QRBEventData, QRBEventData>;

std::string knownKeys() {
  std::string list;
  for (const std::string& key : Factory::factoryInternalData()->keys()) {
    if (!list.empty()) list += ", ";
    list += key;
  }
  return list;
}

// The registry key an annotated element names, or "" when it has none.
std::string keyOfAnnotation(const QRBMessageElement& element) {
  // Both ids go through QRBDefaultMap and makeParserFactoryKey, so the result can be compared as a
  // string with the type key of the line.
  if (!element.hasType()) return std::string();
  return makeParserFactoryKey(QRBDefaultMap::findNSID(element.nsid()),
                              QRBDefaultMap::findTypeID(element.typeId()));
}

// Texts from the trace may hold control characters; one entry stays one line.
std::string printable(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    // Plain char may be signed: without the cast a byte such as 0xc3 would be negative, pass the <
    // 0x20 test and index kHex out of range. As it is, bytes from 0x80 up are copied unchanged,
    // while a tab (9) becomes \x09.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      result += "\\x";
      result += kHex[byte >> 4];
      result += kHex[byte & 0xf];
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace

// Where a record of one type is handed over: a logged dispatcher's generic
// entry, with its generic side open to the event printer.
class Replayer::Route {
 public:
  virtual ~Route() = default;
  virtual void deliver(const QRBEvent& event) = 0;
  virtual QRBDispatcher<QRBEvent>& genericSide() = 0;
};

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

class Replayer::EventPrinter : public QRBReceiver<QRBEvent> {
 public:
  explicit EventPrinter(Replayer& owner_) : owner(owner_) {}

  void handleEvent(const QRBEvent& event) override {
    // An event without a payload prints nothing; the check also guards the dereference below.
    if (!event.getPayload()) return;
    QRBInfo info;
    event.getPayload()->toInfo(info);
    owner.writeLine("event", info.render());
  }

 private:
  Replayer& owner;
};

Replayer::Replayer(std::ostream& out_, ReplayOptions options_)
    : out(out_), options(options_), cache(new QRBEnvCache) {
  registerAlertFactories();
  updater.reset(new QRBEnvCacheUpdater(cache));

  auto config = std::make_unique<TypedRoute<QRBEnvConfigEvent>>();
  auto status = std::make_unique<TypedRoute<QRBEnvStatusEvent>>();
  auto alert = std::make_unique<TypedRoute<QRBAlertData>>();
  config->typedSide().subscribe(updater, 0);
  status->typedSide().subscribe(updater, 0);
  alert->typedSide().subscribe(updater, 0);

  // The map borrows raw pointers, so they are taken before the moves below empty the unique_ptrs.
  // The routes themselves stay where they are on the heap when `routes` grows.
  routeByType[typeid(QRBEnvConfigEvent)] = config.get();
  routeByType[typeid(QRBEnvStatusEvent)] = status.get();
  routeByType[typeid(QRBAlertData)] = alert.get();
  // Lookup is by exact dynamic type, so each derived alert needs its own entry; without one it
  // would fall to genericRoute and miss the updater.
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

  if (options.printEvents) {
    boost::intrusive_ptr<EventPrinter> printer(new EventPrinter(*this));
    // The alert route stands once in `routes` though three types map to it, so the printer is
    // subscribed to it once.
    for (const auto& route : routes) route->genericSide().subscribe(printer, 0);
  }

  const bool printLog = options.printLog;
  // This stays the last step: the destructor does not run for a half-built object, so if a later
  // step threw, the sink would be left holding a dangling `this`.
  previousSink = setLogSink([this, printLog](const LogEntry& entry) {
    if (printLog) writeLine("log", entry.function + ": " + entry.text);
  });
}

// The body runs before the members are destroyed, so whatever is logged while they go away no
// longer reaches this object.
Replayer::~Replayer() { setLogSink(std::move(previousSink)); }

Replayer::Outcome Replayer::replayLine(const std::string& line, std::size_t lineNumber,
                                       std::string& reason) {
  ParsedLine parsed = parseTraceLine(line);
  if (parsed.kind == ParsedLine::kComment) return kSkipped;
  if (parsed.kind == ParsedLine::kRefused) {
    reason = std::move(parsed.reason);
    return kRefused;
  }

  Factory* factory = Factory::factoryInternalData()->findByKey(parsed.type);
  if (factory == nullptr) {
    reason = "unknown type " + quoteForMessage(parsed.type) + " (known types: " + knownKeys() + ")";
    return kRefused;
  }
  // An element without a type passes: the key on the line then decides alone.
  const std::string annotated = keyOfAnnotation(parsed.message.root());
  if (!annotated.empty() && annotated != parsed.type) {
    reason = "the message is typed " + quoteForMessage(annotated) + " but the line names " +
             quoteForMessage(parsed.type);
    return kRefused;
  }
  QRBEventData* raw = nullptr;
  if (factory->read(parsed.message, raw) != 0 || raw == nullptr) {
    reason = "the " + parsed.type +
             " reader refused the message (a required field is missing or malformed)";
    return kRefused;
  }
  // Takes ownership of the object read produced; the event shares it.
  const boost::shared_ptr<QRBEventData> record(raw);

  currentLine = lineNumber;
  ++events;
  routeFor(*record).deliver(QRBEvent(record));
  return kReplayed;
}

std::vector<QRBEnv> Replayer::environments() const { return cache->getEnvs(); }

Replayer::Route& Replayer::routeFor(const QRBEventData& record) {
  const auto found = routeByType.find(typeid(record));
  return found == routeByType.end() ? *genericRoute : *found->second;
}

void Replayer::writeLine(const std::string& kind, const std::string& text) {
  if (beforeOutput) beforeOutput();
  // Pads the kind to six columns: "log" gets 6 - 3 = 3 spaces, "event" gets 1. The size test also
  // keeps the unsigned subtraction from wrapping for longer kinds.
  out << '#' << currentLine << ' ' << kind
      << std::string(kind.size() < 5 ? 6 - kind.size() : 1, ' ') << printable(text) << '\n';
}

}  // namespace Replay
}  // namespace QRB
