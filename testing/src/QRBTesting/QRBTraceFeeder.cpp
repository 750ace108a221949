/*
 * Turns trace lines into events and hands them to the code under test. Lines from a vector, a
 * stream or a file go through feedLine, which parses the text, finds the factory for its type,
 * checks the annotation, reads the record and delivers it to a fitting route or else to the
 * fallback dispatcher. Refusals are collected with their line numbers, and the first one ends the
 * run unless keepGoing is set. Routes and settings stay in the feeder between runs, while each run
 * returns its own result.
 */
#include "QRBTesting/QRBTraceFeeder.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "QRBFunctionalityCore/QRBParserFactory.h"
#include "QRBLibCore/QRBDerivedParserFactoryT.h"
#include "QRBLibCore/QRBRecordIO.h"
#include "QRBMessage/QRBDefaultMap.h"
#include "QRBMessage/QRBMessageElement.h"
#include "QRBTrace/QRBPrintable.h"
#include "QRBTrace/QRBReaderDiagnosis.h"
#include "QRBTrace/QRBTraceLine.h"

namespace QRB {
namespace {

using Factory = QRBDerivedParserFactory<QRBEventData, QRBEventData>;

std::string registeredKeys() {
  std::string list;
  for (const std::string& key : Factory::factoryInternalData()->keys()) {
    if (!list.empty()) list += ", ";
    list += key;
  }
  return list.empty() ? std::string("none") : list;
}

// Why the annotation of the message's element does not fit the line's type,
// or "" when it fits (or there is none).
std::string annotationMismatch(const QRBMessageElement& element, const std::string& type) {
  // Without an annotation the line's type alone decides how the message is read.
  if (!element.hasType()) return std::string();
  const std::string key = makeParserFactoryKey(QRBDefaultMap::findNSID(element.nsid()),
                                               QRBDefaultMap::findTypeID(element.typeId()));
  if (key == type) return std::string();
  // Tells an annotation that names another registered record from one that no factory is
  // registered under.
  const std::string names = Factory::factoryInternalData()->findByKey(key) != nullptr
                                ? "names " + printableQuoted(key)
                                : std::string("names no record");
  return "the message's annotation (\"ns\": " + std::to_string(element.nsid()) +
         ", \"type\": " + std::to_string(element.typeId()) + ") " + names +
         ", but the line names " + printableQuoted(type);
}

std::string tooLong(std::size_t limit) {
  return "the line is longer than " + std::to_string(limit) + " bytes";
}

}  // namespace

QRBTraceFeeder::QRBTraceFeeder() = default;
QRBTraceFeeder::~QRBTraceFeeder() = default;

void QRBTraceFeeder::addRoute(const std::type_info& type,
                              std::function<bool(const QRBEventData&)> accepts,
                              std::function<void(const QRBEvent&)> deliver) {
  // There is one route per exact type: adding it again replaces the callbacks but keeps its place,
  // which matters to the second pass of routeFor.
  for (Route& existing : routes) {
    if (existing.type == std::type_index(type)) {
      existing.accepts = std::move(accepts);
      existing.deliver = std::move(deliver);
      return;
    }
  }
  routes.push_back(Route{std::type_index(type), std::move(accepts), std::move(deliver)});
}

// Only the address is kept, so the dispatcher must outlive the feeding.
void QRBTraceFeeder::routeOthers(QRBEventDispatcher& dispatcher) { others = &dispatcher; }
void QRBTraceFeeder::setKeepGoing(bool value) { keepGoing = value; }
void QRBTraceFeeder::setMaxLineBytes(std::size_t bytes) { maxLineBytes = bytes; }
void QRBTraceFeeder::setAfterEach(std::function<void(const QRBFedRecord&)> callback) {
  afterEach = std::move(callback);
}

// An exact match on the dynamic type wins over the order of registration; only then is the first
// route that accepts the record taken. With a QRBAlertData route added before a
// QRBResourceAlertData one, a resource alert still reaches the second. The pointer leads into the
// route list and lasts only until a route is added.
const QRBTraceFeeder::Route* QRBTraceFeeder::routeFor(const QRBEventData& record) const {
  const std::type_index exact(typeid(record));
  for (const Route& route : routes) {
    if (route.type == exact) return &route;
  }
  for (const Route& route : routes) {
    if (route.accepts(record)) return &route;
  }
  return nullptr;
}

bool QRBTraceFeeder::feedLine(const std::string& text, std::size_t number,
                              QRBTraceFeedResult& result) {
  const auto refuse = [&](std::string reason) {
    result.refused.push_back({number, std::move(reason)});
    return false;
  };
  const QRBTraceLine line = parseTraceLine(text);
  // A comment counts as skipped but returns true, so it does not end the run.
  if (line.kind == QRBTraceLine::kComment) {
    ++result.skipped;
    return true;
  }
  if (line.kind == QRBTraceLine::kRefused) return refuse(line.reason);
  Factory* factory = Factory::factoryInternalData()->findByKey(line.type);
  if (factory == nullptr) {
    return refuse("no parser factory is registered under " + printableQuoted(line.type) +
                  " (registered: " + registeredKeys() + ")");
  }
  // Checked before reading, because the line's type chooses the reader and the annotation could
  // name a record with other fields.
  const std::string mismatch = annotationMismatch(line.message.root(), line.type);
  if (!mismatch.empty()) return refuse(mismatch);
  line.message.rewind();
  boost::shared_ptr<QRBEventData> record;
  if (readRecord(line.message, line.type, record) != 0) {
    return refuse(diagnoseReaderRefusal(line.type, *factory, line.message));
  }

  const QRBEvent event(record);
  if (const Route* route = routeFor(*record)) {
    route->deliver(event);
    ++result.delivered;
  } else if (others != nullptr) {
    others->handleEvent(event);
    ++result.delivered;
  } else {
    ++result.unrouted;
  }
  // Runs for unrouted records too, after any delivery. The local shared pointer still holds the
  // record here, whatever the handlers did with the event.
  if (afterEach) afterEach(QRBFedRecord{number, line.type, line.time, line.host, *record});
  return true;
}

QRBTraceFeedResult QRBTraceFeeder::feedLines(const std::vector<std::string>& lines) {
  QRBTraceFeedResult result;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t number = i + 1;
    std::string text = lines[i];
    // The byte-order mark an editor may put at the start of a trace, as the
    // reader of trace files drops it.
    if (i == 0 && text.compare(0, sizeof kByteOrderMark - 1, kByteOrderMark) == 0) {
      // The subtracted 1 is the array's terminating zero, which is not part of the mark.
      text.erase(0, sizeof kByteOrderMark - 1);
    }
    // The length is taken after the mark is gone, and a line of exactly maxLineBytes is still fed.
    // The comma expression records the refusal and yields false.
    const bool fed = text.size() > maxLineBytes
                         ? (result.refused.push_back({number, tooLong(maxLineBytes)}), false)
                         : feedLine(text, number, result);
    if (!fed && !keepGoing) break;
  }
  return result;
}

QRBTraceFeedResult QRBTraceFeeder::feed(std::istream& in) {
  QRBTraceFeedResult result;
  QRBTraceReader reader(in, maxLineBytes);
  std::string text;
  for (;;) {
    const QRBTraceReader::Status status = reader.next(text);
    if (status == QRBTraceReader::kEnd) break;
    // A failed read is not a refused line: it goes into the result's error and ends the run even
    // with keepGoing, while the counts so far are kept.
    if (status == QRBTraceReader::kError) {
      result.error = "cannot read the trace after line " + std::to_string(reader.lineNumber());
      break;
    }
    const bool fed =
        status == QRBTraceReader::kTooLong
            ? (result.refused.push_back({reader.lineNumber(), tooLong(maxLineBytes)}), false)
            : feedLine(text, reader.lineNumber(), result);
    if (!fed && !keepGoing) break;
  }
  return result;
}

QRBTraceFeedResult QRBTraceFeeder::feedFile(const std::string& path) {
  // Binary mode hands the bytes to the reader unchanged, also where text mode would translate line
  // ends.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    QRBTraceFeedResult result;
    result.error = "cannot open " + printableQuoted(path, kNoCut) + ": " + std::strerror(errno);
    return result;
  }
  return feed(in);
}

}  // namespace QRB
