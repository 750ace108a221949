// The trace feeder: every record line reaches the dispatcher of its type, in
// order, as the replay tool delivers it; refused lines deliver nothing.
#include "QRBTesting/QRBTraceFeeder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <istream>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "QRBCommon/QRBLog.h"
#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "QRBFunctionalityCore/QRBEnvStatus.h"
#include "QRBLibCore/QRBDerivedParserFactoryT.h"
#include "QRBLibCore/QRBEnvCacheUpdater.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBLibCore/QRBRecordIO.h"
#include "QRBLibCore/QRBStartupEvents.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBTesting/QRBRecordingReceiver.h"
#include "QRBTrace/QRBTraceLine.h"

namespace {

// Record stands in two places of the factory's list and brings its own nested Reader and Writer,
// so a type used here must declare both. QRBEventData is the base the records share, the same one
// lineOf takes them by.
template <class Record>
using FactoryOf = QRB::QRBDerivedParserFactoryT<Record, QRB::QRBEventData, Record,
                                                typename Record::Reader, typename Record::Writer>;
template <class Record>
using Recorder = QRB::QRBRecordingReceiver<Record>;
// Record is deduced from the dispatcher, so one helper serves the typed side, the generic side and
// a plain event dispatcher. The pointer returned keeps the recorder alive for the checks that a
// test makes after the feed.
template <class Record>
boost::intrusive_ptr<Recorder<Record>> recorderOn(QRB::QRBDispatcher<Record>& dispatcher) {
  boost::intrusive_ptr<Recorder<Record>> recorder(new Recorder<Record>);
  dispatcher.subscribe(recorder, 0);
  return recorder;
}

// A malformed text is reported but does not stop the caller, which still gets `value`. The
// constants below call this during static initialization, before any test runs.
QRB::QRBEID eid(const char* text) {
  QRB::QRBEID value;
  EXPECT_TRUE(QRB::QRBEID::fromString(text, value)) << text;
  return value;
}
// The last test looks this same id up in the cache that the example trace fills, so changing it
// here means changing the container's id in that trace too.
const QRB::QRBEID kVm = eid("e0000000-0000-4000-8000-000000000001");
const QRB::QRBEID kHost = eid("aaaaaaaa-0000-4000-8000-00000000000a");

// The trace line of `record`, as a recorder of traces writes it.
std::string lineOf(const std::string& type, const QRB::QRBEventData& record,
                   std::optional<std::int64_t> time = std::nullopt,
                   const QRB::QRBEID& host = QRB::QRBEID()) {
  // writeRecord returns 0 on success. The tree it fills becomes the line's message, while the type
  // is only what the caller passes, so a caller has to name the type that fits the record.
  QRB::QRBMessageTree message;
  EXPECT_EQ(QRB::writeRecord(message, record), 0);
  return QRB::formatTraceLine(type, message.root(), time, host);
}
std::string statusLine(int status) {
  // Only the new status varies; the old one is default-constructed. A test can therefore tell its
  // lines apart by newStatus.getStatus() alone.
  return lineOf("env:status_event", QRB::QRBEnvStatusEvent(kVm, kHost, QRB::QRBEnvStatus(status, 0),
                                                           QRB::QRBEnvStatus()));
}

TEST(TraceFeederTest, EachRecordReachesTheDispatcherOfItsTypeInOrder) {
  QRB::QRBLoggedEventDispatcher<QRB::QRBEnvStatusEvent> statusEvents;
  QRB::QRBLoggedEventDispatcher<QRB::QRBEnvConfigEvent> configEvents;
  auto statuses = recorderOn(statusEvents.typedSide());
  // The generic side gets the same records as the typed side, so its count must follow that of
  // `statuses`.
  auto everyStatus = recorderOn(statusEvents.genericSide());
  auto configs = recorderOn(configEvents.typedSide());
  QRB::QRBTraceFeeder feeder;
  feeder.route(statusEvents);
  feeder.route(configEvents);

  // Six lines: two statuses and a configuration are delivered (3), the comment and the empty line
  // are skipped (2), and the startup record is unrouted (1). Statuses 1 and 2 stand on either side
  // of the others so that their order can be checked.
  const std::vector<std::string> trace = {"# a comment",
                                          statusLine(1),
                                          lineOf("env:config_event", QRB::QRBEnvConfigEvent()),
                                          "",
                                          lineOf("agent:startup_event", QRB::QRBStartupEvent(kVm)),
                                          statusLine(2)};
  QRB::QRBTraceFeedResult result = feeder.feedLines(trace);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.delivered, 3u);
  EXPECT_EQ(result.skipped, 2u);
  EXPECT_EQ(result.unrouted, 1u) << "the startup record has no route";
  // An ASSERT, because the next two lines index the records and would read past the end if fewer
  // had come.
  ASSERT_EQ(statuses->count(), 2u);
  EXPECT_EQ(statuses->records()[0].newStatus.getStatus(), 1);
  EXPECT_EQ(statuses->records()[1].newStatus.getStatus(), 2);
  EXPECT_EQ(everyStatus->count(), 2u) << "the generic side first, as a logged dispatcher does";
  EXPECT_EQ(configs->count(), 1u);

  // With a dispatcher for the rest, the startup record reaches its receivers.
  QRB::QRBEventDispatcher others;
  auto rest = recorderOn(others);
  feeder.routeOthers(others);
  // Each call returns counts of its own: 4 delivered here, not 3 + 4. The recorders do go on
  // collecting across both feeds, which is why only the new one is counted below.
  result = feeder.feedLines(trace);
  EXPECT_EQ(result.delivered, 4u);
  EXPECT_EQ(result.unrouted, 0u);
  ASSERT_EQ(rest->count(), 1u);
  // The recorder keeps the event behind a payload pointer; the cast shows that the record arrives
  // as its concrete type and not merely as some event.
  EXPECT_NE(dynamic_cast<const QRB::QRBStartupEvent*>(rest->records()[0].getPayload().get()),
            nullptr);
}

TEST(TraceFeederTest, ADerivedRecordTakesItsOwnRouteOrElseItsBases) {
  // Alert records come with the data model; whoever feeds them registers them.
  const FactoryOf<QRB::QRBAlertData> alertFactory;
  // Never named again: the object is here for the registration that comes with it, so it has to
  // exist before the alert lines are fed.
  const FactoryOf<QRB::QRBResourceAlertData> resourceFactory;
  const std::vector<std::string> trace = {
      lineOf("agent:alert", QRB::QRBAlertData(kVm, QRB::QRBAlertData::AlertInfo)),
      lineOf("agent:resource_alert",
             QRB::QRBResourceAlertData(kVm, QRB::QRBAlertData::AlertWarning, "cpu"))};

  QRB::QRBLoggedEventDispatcher<QRB::QRBAlertData> alerts;
  QRB::QRBLoggedEventDispatcher<QRB::QRBResourceAlertData> resourceAlerts;
  auto anyAlert = recorderOn(alerts.typedSide());
  auto resource = recorderOn(resourceAlerts.typedSide());
  QRB::QRBTraceFeeder feeder;
  feeder.route(alerts);
  // With only the base routed, the resource alert has no route of its own and falls back to
  // `alerts`, which makes two deliveries.
  EXPECT_EQ(feeder.feedLines(trace).delivered, 2u);
  EXPECT_EQ(anyAlert->count(), 2u) << "a resource alert is an alert";

  // Without this the recorder would end at 3, the two from the first feed and one from the second,
  // and the check below would fail.
  anyAlert->clear();
  feeder.route(resourceAlerts);  // given later, and still the resource alert's own
  EXPECT_EQ(feeder.feedLines(trace).delivered, 2u);
  // One each: the plain alert goes to `alerts`, the resource alert to its own dispatcher. A 2 here
  // would mean that the resource alert had been delivered to its base as well.
  EXPECT_EQ(anyAlert->count(), 1u);
  EXPECT_EQ(resource->count(), 1u);
}

TEST(TraceFeederTest, ARefusedLineDeliversNothingAndStopsTheFeedUnlessToldToGoOn) {
  // A status line whose message says it is a configuration event (280, 187).
  std::string annotated = statusLine(1);
  const std::size_t at = annotated.find("\"type\":188");
  // Must hold before the replace, which throws when it is given npos as a position.
  ASSERT_NE(at, std::string::npos) << annotated;
  // Old and new text are both 10 characters long, so only the number in the annotation changes.
  // The line still names env:status_event, and that contradiction is what gets it refused.
  annotated.replace(at, 10, "\"type\":187");
  // Each case is one line to refuse and a part of the reason expected for it, not the whole
  // reason, since some reasons go on with details such as the list of registered types.
  const struct {
    const char* name;
    std::string line;
    const char* reasonHas;
  } cases[] = {
      {"not JSON", "{\"type\":", ""},
      {"unknown key", R"({"type":"env:no_such_event","message":{}})",
       "no parser factory is registered under \"env:no_such_event\" (registered: "},
      {"annotation of another record", annotated, "names \"env:config_event\", but the line names"},
      {"reader refuses", R"({"type":"env:status_event","message":{}})",
       "env:status_event: required child 1866 (environment) is missing"},
      {"too long", "{\"type\":\"" + std::string(1000, 'x') + "\"}", "longer than 600 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Dispatcher, recorders and feeder are made anew for each case, so that the counts below start
    // from zero.
    QRB::QRBLoggedEventDispatcher<QRB::QRBEnvStatusEvent> statusEvents;
    auto statuses = recorderOn(statusEvents.typedSide());
    auto every = recorderOn(statusEvents.genericSide());
    QRB::QRBTraceFeeder feeder;
    feeder.route(statusEvents);
    // The limit lies between the two kinds of line: the overlong case is 9 + 1000 + 2 = 1011
    // bytes, while the status lines pass.
    feeder.setMaxLineBytes(600);  // a status line is about 300 bytes
    // The refused line sits between two good ones, so the delivered count tells the two modes
    // apart: 1 when the feed stops, 2 when it goes on.
    const std::vector<std::string> trace = {statusLine(1), c.line, statusLine(2)};

    QRB::QRBTraceFeedResult stopped = feeder.feedLines(trace);
    EXPECT_FALSE(stopped.ok());
    ASSERT_EQ(stopped.refused.size(), 1u);
    // Line numbers start at 1, so the middle line is 2.
    EXPECT_EQ(stopped.refused[0].line, 2u);
    EXPECT_NE(stopped.refused[0].reason.find(c.reasonHas), std::string::npos)
        << stopped.refused[0].reason;
    EXPECT_EQ(stopped.delivered, 1u) << "stopped at the refused line";
    EXPECT_EQ(every->count(), 1u) << "nothing of the refused line reached any receiver";

    feeder.setKeepGoing(true);
    // The same three lines, now through a stream, so that both ways of feeding are held to the
    // same numbering and counts.
    std::istringstream stream(trace[0] + "\n" + trace[1] + "\n" + trace[2] + "\n");
    const QRB::QRBTraceFeedResult went = feeder.feed(stream);
    ASSERT_EQ(went.refused.size(), 1u);
    EXPECT_EQ(went.refused[0].line, 2u);
    EXPECT_EQ(went.delivered, 2u);
    // The recorders were not cleared: 1 from the stopped feed and 2 from this one make 3.
    EXPECT_EQ(statuses->count(), 3u);
    EXPECT_EQ(every->count(), 3u);
  }
}

// An endless input: the bytes of one line that never ends (up to a cap, so
// that a feeder that reads on still comes back), counted as they are taken.
class EndlessLine : public std::streambuf {
 public:
  // The chunk holds no newline, so a reader looking for the end of the line finds none before the
  // cap.
  explicit EndlessLine(std::size_t cap_) : cap(cap_) { std::fill(std::begin(chunk), std::end(chunk), 'x'); }
  // Whole chunks are counted as they are handed out, so the part still unread is taken off again.
  // After one chunk and 1000 bytes read, that is 4096 - 3096 = 1000. Before the first read both
  // pointers are null and the result is 0.
  std::size_t taken() const { return handedOut - static_cast<std::size_t>(egptr() - gptr()); }

 protected:
  // Called when the buffer is used up. The cap is checked before a chunk is handed out, so a cap
  // that is no multiple of 4096 is overrun: 5000 gives 8192 bytes.
  int_type underflow() override {
    if (handedOut >= cap) return traits_type::eof();
    // The same bytes are offered again each time; only the pointers go back to the start.
    setg(chunk, chunk, chunk + sizeof chunk);
    handedOut += sizeof chunk;
    // underflow returns the next character without consuming it, as streambuf requires.
    return traits_type::to_int_type(chunk[0]);
  }

 private:
  const std::size_t cap;
  std::size_t handedOut = 0;
  char chunk[4096];
};

// Without keep-going the feed ends at the first refused line; a line longer
// than the limit is refused as soon as it passes it, not once it has been read
// to an end that may never come.
TEST(TraceFeederTest, ALineThatNeverEndsIsRefusedOnceItPassesTheLimit) {
  QRB::QRBLoggedEventDispatcher<QRB::QRBEnvStatusEvent> statusEvents;
  QRB::QRBTraceFeeder feeder;
  feeder.route(statusEvents);
  feeder.setMaxLineBytes(1000);
  // 64 MiB, far above the limit of 1000, so a feed that read to the end would clearly fail the
  // bound on taken(). The cast makes the shift a size_t one.
  EndlessLine endless(std::size_t(64) << 20);
  std::istream in(&endless);
  const QRB::QRBTraceFeedResult result = feeder.feed(in);
  ASSERT_EQ(result.refused.size(), 1u);
  EXPECT_EQ(result.refused[0].line, 1u);
  EXPECT_EQ(result.refused[0].reason, "the line is longer than 1000 bytes");
  // Input may be taken a chunk at a time, so up to one chunk beyond the limit is allowed.
  EXPECT_LE(endless.taken(), 1000 + QRB::QRBTraceReader::kChunkBytes)
      << "the feed read on past the limit";

  // Lines before it are fed, and a refused line that is not too long leaves
  // the stream right after it.
  std::istringstream trace(statusLine(1) + "\n{\"type\":1}\n" + statusLine(2) + "\n");
  const QRB::QRBTraceFeedResult stopped = feeder.feed(trace);
  EXPECT_EQ(stopped.delivered, 1u);
  ASSERT_EQ(stopped.refused.size(), 1u);
  std::string rest;
  // Had the feed read ahead or stopped inside the refused line, this would give a fragment or
  // nothing instead of the whole third line.
  std::getline(trace, rest);
  EXPECT_EQ(rest, statusLine(2));
}

TEST(TraceFeederTest, EachFedRecordComesWithItsLineTimeAndHost) {
  QRB::QRBLoggedEventDispatcher<QRB::QRBEnvStatusEvent> statusEvents;
  QRB::QRBTraceFeeder feeder;
  feeder.route(statusEvents);
  std::vector<std::string> seen;
  // Each record is turned into text during the call, so nothing of `fed` is kept afterwards. A
  // dash stands for a missing time or an invalid host.
  feeder.setAfterEach([&](const QRB::QRBFedRecord& fed) {
    seen.push_back(std::to_string(fed.line) + " " + fed.type + " " +
                   (fed.time ? std::to_string(*fed.time) : "-") + " " +
                   (fed.host.isValid() ? fed.host.toString() : "-") + " " +
                   (dynamic_cast<const QRB::QRBEnvStatusEvent*>(&fed.record) ? "status" : "?"));
  });
  const QRB::QRBEnvStatusEvent running(kVm, kHost, QRB::QRBEnvStatus(1, 0), QRB::QRBEnvStatus());
  // A byte-order mark before the first line is an editor's, and skipped.
  const std::vector<std::string> trace = {
      std::string(QRB::kByteOrderMark) + "# recorded on host A",
      lineOf("env:status_event", running, 1798242667123456789, kHost),
      lineOf("env:status_event", running)};
  EXPECT_TRUE(feeder.feedLines(trace).ok());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "2 env:status_event 1798242667123456789 " + kHost.toString() + " status",
                      "3 env:status_event - - status"}));
}

// A module tested against a recorded trace: the repository's migration
// example, fed to a cache updater, leaves the container under host B.
TEST(TraceFeederTest, ARecordedTraceDrivesTheModuleAsTheAgentWould) {
  QRB::QRBLoggedEventDispatcher<QRB::QRBEnvStatusEvent> statusEvents;
  QRB::QRBLoggedEventDispatcher<QRB::QRBEnvConfigEvent> configEvents;
  boost::intrusive_ptr<QRB::QRBEnvCache> cache(new QRB::QRBEnvCache);
  // The updater writes to the cache that the test holds too, which is how the result can be read
  // after the feed.
  boost::intrusive_ptr<QRB::QRBEnvCacheUpdater> updater(new QRB::QRBEnvCacheUpdater(cache));
  // One updater listens to both kinds of record, since a move shows in status and configuration
  // events alike.
  statusEvents.typedSide().subscribe(updater, 0);
  configEvents.typedSide().subscribe(updater, 0);
  QRB::QRBTraceFeeder feeder;
  feeder.route(statusEvents);
  feeder.route(configEvents);

  const QRB::LogCapture journal;  // the updater's log entries, kept off the test's output
  const QRB::QRBTraceFeedResult result = feeder.feedFile(QRB_EXAMPLES_DIR "/migration.jsonl");
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.unrouted, 0u);
  const boost::shared_ptr<QRB::QRBEnv> web = cache->getEnvCopy(kVm);
  // An environment the cache does not know would give a null pointer, and the next line
  // dereferences it.
  ASSERT_TRUE(web);
  EXPECT_EQ(web->getParentEID(), eid("bbbbbbbb-0000-4000-8000-00000000000b"));
  EXPECT_FALSE(journal.entries().empty());

  // A file that cannot be opened is told in `error`, with the system's own reason, rather than as
  // a refused line.
  const QRB::QRBTraceFeedResult missing = feeder.feedFile(QRB_EXAMPLES_DIR "/no-such.jsonl");
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.error.find("cannot open"), std::string::npos) << missing.error;
  EXPECT_NE(missing.error.find("No such file"), std::string::npos) << missing.error;
}

}  // namespace
