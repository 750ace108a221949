/// @file
/// QRBTraceFeeder: a recorded trace (a file, a stream or a list of lines)
/// fed to a module's logged dispatchers as the agent would deliver it, so a
/// module can be tested against what really happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBEventDispatchers.h"
#include "QRBLibCore/QRBLoggedEventDispatcher.h"
#include "QRBTesting/QRBTestingExport.h"
#include "QRBTrace/QRBTraceReader.h"

namespace QRB {

/// One record as it was fed, for QRBTraceFeeder::setAfterEach.
struct QRBFedRecord {
  /// The trace line it came from, from 1.
  std::size_t line;
  /// The line's type key ("env:status_event").
  const std::string& type;
  /// The line's "time" (nanoseconds since the Unix epoch) and "host", if any.
  std::optional<std::int64_t> time;
  const QRBEID& host;
  /// The record, as the receivers got it.
  const QRBEventData& record;
};

/// What a feed did: the records delivered, the lines skipped and refused.
struct QRBTESTING_EXPORT QRBTraceFeedResult {
  struct Refusal {
    std::size_t line;
    /// One line of printable ASCII.
    std::string reason;
  };
  /// Records handed to a dispatcher.
  std::size_t delivered = 0;
  /// Comment and blank lines.
  std::size_t skipped = 0;
  /// Records no route took (and no routeOthers dispatcher was given).
  std::size_t unrouted = 0;
  /// Refused lines, in order; without keep-going the feed stopped at the first.
  std::vector<Refusal> refused;
  /// Set when the trace could not be opened or read; the feed stopped there.
  std::string error;

  /// No refused line and no error.
  bool ok() const { return refused.empty() && error.empty(); }
};

/// QRBTraceFeeder: a recorded trace (a file, a stream or a list of lines)
/// fed to a module's logged dispatchers as the agent would deliver it, so a
/// module can be tested against what really happened.
///
/// @code
///   QRB::QRBLoggedEventDispatcher<QRB::QRBEnvStatusEvent> statusEvents;
///   statusEvents.typedSide().subscribe(moduleUnderTest, 0);
///   QRB::QRBTraceFeeder feeder;
///   feeder.route(statusEvents);
///   QRB::QRBTraceFeedResult result = feeder.feedFile("recorded/migration.jsonl");
///   ASSERT_TRUE(result.ok()) << result.refused[0].reason;
/// @endcode
///
/// Each line is read as the trace format says (QRBTrace/QRBTraceLine.h), and
/// each record line as the replay tool reads it: the parser factory
/// registered under the line's type key builds the record (readRecord,
/// QRBLibCore/QRBRecordIO.h), which goes, as the payload of a QRBEvent, to the
/// handleEvent of the dispatcher routed for its type, on the calling thread,
/// in the order of the lines. A record goes to the route of its own type, or
/// else to the first route (in the order they were given) whose type it
/// derives from (a resource alert to the dispatcher of QRBAlertData), or else
/// to the routeOthers dispatcher; with none of these it is counted as
/// unrouted.
///
/// A line is refused, and nothing is delivered for it, when the trace format
/// refuses it, when it is longer than the limit (setMaxLineBytes, 64 MiB by
/// default), when no factory is registered under its type key (the reason
/// lists the keys that are), when its message's annotation ("ns", "type")
/// names another record, or when the record's reader refuses the message (the
/// reason names what the reader found missing or malformed, in the words of
/// qrbreplay: QRBTrace/QRBReaderDiagnosis.h). The
/// feed stops at the first refusal unless setKeepGoing(true). The library
/// registers the factories of its five records; a module registers those of
/// the records it brings (the alert records' included) before it feeds them.
///
/// Not supported: writing traces (QRBTrace/QRBTraceLine.h formats lines);
/// waiting between lines by their "time" (the times are handed to
/// setAfterEach, unused otherwise); feeding from several threads at once.
///
/// Thread safety: a feeder is used by one thread at a time; the dispatchers
/// it feeds are the module's and keep their own contract. Routed dispatchers
/// are not owned and must outlive every feed. An exception from a receiver
/// leaves the feed to the caller, as a delivery would.
class QRBTESTING_EXPORT QRBTraceFeeder {
 public:
  QRBTraceFeeder();
  ~QRBTraceFeeder();
  QRBTraceFeeder(const QRBTraceFeeder&) = delete;
  QRBTraceFeeder& operator=(const QRBTraceFeeder&) = delete;

  /// Records of type T, and of types derived from T that have no route of
  /// their own, go to `dispatcher`. A second route for the same T replaces
  /// the first.
  template <class T>
  void route(QRBLoggedEventDispatcher<T>& dispatcher) {
    addRoute(
        typeid(T),
        [](const QRBEventData& record) { return dynamic_cast<const T*>(&record) != nullptr; },
        [&dispatcher](const QRBEvent& event) { dispatcher.handleEvent(event); });
  }
  /// Records that no route takes reach the receivers of `dispatcher`.
  void routeOthers(QRBEventDispatcher& dispatcher);

  /// Goes on after a refused line instead of stopping there.
  void setKeepGoing(bool keepGoing);
  /// Refuses lines longer than `bytes` without holding them.
  void setMaxLineBytes(std::size_t bytes);
  /// Called after each record was delivered (or counted as unrouted).
  void setAfterEach(std::function<void(const QRBFedRecord&)> callback);

  /// Feeds `lines`, numbered from 1; a line holds no '\n'.
  QRBTraceFeedResult feedLines(const std::vector<std::string>& lines);
  /// Feeds the trace read from `in` (QRBTrace/QRBTraceReader.h).
  QRBTraceFeedResult feed(std::istream& in);
  /// Feeds the trace file at `path`; `error` says when it cannot be opened.
  QRBTraceFeedResult feedFile(const std::string& path);

 private:
  struct Route {
    std::type_index type;
    std::function<bool(const QRBEventData&)> accepts;
    std::function<void(const QRBEvent&)> deliver;
  };

  void addRoute(const std::type_info& type, std::function<bool(const QRBEventData&)> accepts,
                std::function<void(const QRBEvent&)> deliver);
  // One line: false when it was refused (and `result` says why).
  bool feedLine(const std::string& text, std::size_t number, QRBTraceFeedResult& result);
  const Route* routeFor(const QRBEventData& record) const;

  std::vector<Route> routes;
  QRBEventDispatcher* others = nullptr;
  bool keepGoing = false;
  std::size_t maxLineBytes = kDefaultMaxTraceLineBytes;
  std::function<void(const QRBFedRecord&)> afterEach;
};

}  // namespace QRB
