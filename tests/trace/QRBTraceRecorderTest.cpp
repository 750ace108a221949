// The trace recorder: what a line holds, the order in which it sees events,
// events it cannot record, rotation, the ring and dump, buffering. Lifetimes
// and threads are in QRBTraceRecorderLifetimeTest.cpp, failing files in
// QRBTraceRecorderFailureTest.cpp, memory that runs out in
// QRBTraceRecorderMemoryTest.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "QRBCommon/QRBLog.h"
#include "QRBFunctionalityCore/QRBInfo.h"
#include "QRBLibCore/QRBDerivedParserFactoryT.h"
#include "QRBLibCore/QRBEventDispatchers.h"
#include "QRBLibCore/QRBLoggedEventDispatcher.h"
#include "QRBLibCore/QRBMakeReceiver.h"
#include "QRBMessage/QRBMessageIterator.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBTrace/QRBTraceRecorder.h"
#include "RecorderFixture.h"

namespace QRBTest {

// Records the recorder has no factory for.
class Unregistered : public QRB::QRBEventData {};
// A second type without a factory shows that the recorder's message comes once per type: with one
// type alone, a single message for all such events would pass too.
class AlsoUnregistered : public QRB::QRBEventData {};

// A record whose factory's write always fails.
class Unwritable : public QRB::QRBEventData {
 public:
  // Reading succeeds and leaves the record as it is; the tests make use of the write side only.
  struct Reader {
    int operator()(const QRB::QRBMessageIterator&, Unwritable&) const { return 0; }
  };
  // The -7 comes back in the recorder's log message, which shows that the factory's own return
  // value is reported and not just that it failed.
  struct Writer {
    static std::uint32_t getNSID() { return 0; }
    static std::uint32_t getTypeID() { return 0; }
    int operator()(QRB::QRBMessageIterator&, const Unwritable&) const { return -7; }
  };
};

}  // namespace QRBTest

namespace {

using QRB::QRBTraceRecorder;
using QRB::QRBTraceRecorderOptions;
using QRBTest::kChristmas;
using QRBTest::linesOf;
using QRBTest::numberedStatusEvent;
using QRBTest::numberOfLine;
using QRBTest::numbersIn;
using QRBTest::optionsFor;
using QRBTest::range;
using QRBTest::ScratchDirectory;

// No code below names this object: its construction is what lets the recorder find a factory for
// Unwritable. At namespace scope it is built before any test runs. Without it, Unwritable events
// would be skipped for lack of a factory instead of reaching the failing write.
const QRB::QRBDerivedParserFactoryT<QRBTest::Unwritable, QRB::QRBEventData, QRBTest::Unwritable,
                                    QRBTest::Unwritable::Reader, QRBTest::Unwritable::Writer>
    unwritableFactory;

// Gives two records a common text to be compared by, whatever their concrete type, since toInfo is
// called through the base class.
std::string rendering(const QRB::QRBEventData& record) {
  QRB::QRBInfo info;
  record.toInfo(info);
  return info.render();
}

// The length of a numbered status event's line (with its '\n') as a recorder
// with `options` writes it; every number from 100 to 999 gives the same.
std::size_t lineBytes(QRBTraceRecorderOptions options, const std::string& probe) {
  // Without a path the recorder keeps its lines in the ring only, so measuring leaves the trace
  // file of the caller's options alone. The options came by value, so the caller's path stays set.
  options.path.clear();
  QRBTraceRecorder recorder(options);
  QRB::QRBEventDispatcher dispatcher;
  QRB::QRBSubscription s = recorder.attach(dispatcher);
  dispatcher.handleEvent(numberedStatusEvent(100));
  // The ring holds just the one line, so the size of the dump is the length of that line. This
  // needs options.ringLines to be at least 1.
  EXPECT_EQ(recorder.dump(probe), 0);
  return QRBTest::contentOf(probe).size();
}

// Sends one record of each type through a recorder, then checks each line in three ways: its
// parsed fields, its exact text against formatTraceLine, and the record read back from it.
TEST(TraceRecorder, EachEventBecomesALineOfItsTypeTimeHostAndMessage) {
  const std::vector<std::string> keys = {"agent:startup_event", "agent:restart_event",
                                         "agent:audit_event", "env:config_event",
                                         "env:status_event"};
  for (const bool withHost : {true, false}) {
    SCOPED_TRACE(withHost ? "with a host" : "without a host");
    ScratchDirectory dir;
    QRBTraceRecorderOptions options = optionsFor(dir.file("agent.jsonl"));
    // A default QRBEID stands for "no host": the line must then leave the key out, not write an
    // empty one.
    if (!withHost) options.host = QRB::QRBEID();
    // The records outlive the recorder so that each can be compared with its line after the file
    // is complete.
    std::vector<boost::shared_ptr<QRB::QRBEventData>> records;
    {
      QRBTraceRecorder recorder(options);
      QRB::QRBEventDispatcher dispatcher;
      QRB::QRBSubscription s = recorder.attach(dispatcher);
      for (const std::string& key : keys) {
        QRBTest::EventFactory* factory =
            QRBTest::EventFactory::factoryInternalData()->findByKey(key);
        ASSERT_NE(factory, nullptr) << key;
        records.push_back(factory->create());
      }
      // A sixth record, with a known number, joins the five made by the factories. It has no entry
      // in keys, so the type check below names its type itself.
      records.push_back(numberedStatusEvent(123).getPayload());
      for (const auto& record : records) dispatcher.handleEvent(QRB::QRBEvent(record));
      EXPECT_EQ(recorder.flush(), 0);
      EXPECT_EQ(recorder.dump(dir.file("ring.jsonl")), 0);
      EXPECT_EQ(recorder.stats().recorded, records.size());
      EXPECT_EQ(recorder.stats().skipped + recorder.stats().lost, 0u);
    }
    // Read after the recorder is gone. Line i belongs to records[i], because the events were
    // delivered one by one in that order.
    const std::vector<std::string> lines = linesOf(options.path);
    ASSERT_EQ(lines.size(), records.size());
    EXPECT_EQ(linesOf(dir.file("ring.jsonl")), lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      const QRB::QRBTraceLine parsed = QRB::parseTraceLine(lines[i]);
      ASSERT_EQ(parsed.kind, QRB::QRBTraceLine::kRecord) << parsed.reason;
      EXPECT_EQ(parsed.type, i < keys.size() ? keys[i] : "env:status_event");
      EXPECT_EQ(parsed.time, kChristmas + static_cast<std::int64_t>(i) * 1000000000);
      EXPECT_EQ(parsed.host, options.host);
      // Looks at the raw text, since the question is whether the key is there at all.
      EXPECT_EQ(lines[i].find("\"host\"") != std::string::npos, withHost);
      // The very line formatTraceLine makes of the factory's message.
      QRB::QRBMessageTree message;
      ASSERT_EQ(QRBTest::EventFactory::factoryInternalData()
                    ->findByKey(parsed.type)
                    ->write(message, records[i].get()),
                0);
      EXPECT_EQ(lines[i],
                QRB::formatTraceLine(parsed.type, message.root(), parsed.time, options.host));
      const auto back = QRBTest::recordOfLine(lines[i]);
      // Must stop the test here on null, because the next lines dereference the record.
      ASSERT_NE(back, nullptr);
      // On a dereferenced polymorphic object typeid gives the dynamic type, so this catches a
      // record read back as another class derived from QRBEventData.
      EXPECT_EQ(typeid(*back), typeid(*records[i]));
      EXPECT_EQ(rendering(*back), rendering(*records[i]));
    }
    EXPECT_EQ(numberOfLine(lines.back()), 123);
  }
}

// Nanoseconds since the clock's epoch, the same unit as a line's time, so that the two can be
// compared directly.
std::int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Takes the system time before the recorder exists and after it is destroyed: the line's time must
// lie between the two, ends included, as the clock may not advance between two readings.
TEST(TraceRecorder, TimesComeFromTheSystemClockByDefault) {
  ScratchDirectory dir;
  QRBTraceRecorderOptions options = optionsFor(dir.file("agent.jsonl"));
  // optionsFor sets a clock of its own; a null one makes the recorder fall back to the system
  // clock.
  options.clock = nullptr;
  const std::int64_t start = systemNow();
  {
    QRBTraceRecorder recorder(options);
    QRB::QRBEventDispatcher dispatcher;
    QRB::QRBSubscription s = recorder.attach(dispatcher);
    dispatcher.handleEvent(numberedStatusEvent(100));
  }
  const std::int64_t end = systemNow();
  const auto lines = linesOf(options.path);
  ASSERT_EQ(lines.size(), 1u);
  const auto time = QRB::parseTraceLine(lines[0]).time;
  ASSERT_TRUE(time.has_value());
  EXPECT_GE(*time, start);
  EXPECT_LE(*time, end);
}

// The recorder comes first by default, so a receiver that throws later ends
// the delivery but not the event's line.
TEST(TraceRecorder, SeesEachEventBeforeReceiversThatThrow) {
  ScratchDirectory dir;
  QRBTraceRecorder recorder(optionsFor(dir.file("agent.jsonl")));
  QRB::QRBLoggedEventDispatcher<QRB::QRBEnvStatusEvent> dispatcher;
  // Just one int is smaller than min() + 1, so this receiver stands as near the front as it can
  // without sharing the very first order. It also subscribes before the recorder does, so the
  // recorder's place comes from its order and not from the time of subscribing.
  auto genericThrows = dispatcher.genericSide().subscribeScoped(
      QRB::makeReceiver<QRB::QRBEvent>(
          [](const QRB::QRBEvent&) { throw std::runtime_error("generic"); }),
      std::numeric_limits<int>::min() + 1);
  auto typedThrows = dispatcher.typedSide().subscribeScoped(
      QRB::makeReceiver<QRB::QRBEnvStatusEvent>(
          [](const QRB::QRBEnvStatusEvent&) { throw std::runtime_error("typed"); }),
      -1000);
  QRB::QRBSubscription s = recorder.attach(dispatcher.genericSide());
  EXPECT_THROW(dispatcher.handleEvent(numberedStatusEvent(100)), std::runtime_error);
  // With the generic receiver gone, event 101 gets as far as the typed one. Otherwise the second
  // exception could come from the generic side again and the typed side would go untested.
  genericThrows.reset();
  EXPECT_THROW(dispatcher.handleEvent(numberedStatusEvent(101)), std::runtime_error);
  EXPECT_EQ(recorder.flush(), 0);
  EXPECT_EQ(numbersIn(dir.file("agent.jsonl")), range(100, 101));
}

// Delivers four kinds of unrecordable event twice each. The counters must show every one of them,
// the log only the first of each kind.
TEST(TraceRecorder, EventsItCannotRecordAreCountedLoggedOnceAndNeverThrown) {
  ScratchDirectory dir;
  QRB::LogCapture log;
  QRBTraceRecorder recorder(optionsFor(dir.file("agent.jsonl")));
  QRB::QRBEventDispatcher dispatcher;
  QRB::QRBSubscription s = recorder.attach(dispatcher);
  for (int round = 0; round < 2; ++round) {
    EXPECT_NO_THROW(
        dispatcher.handleEvent(QRB::QRBEvent(boost::make_shared<QRBTest::Unregistered>())));
    EXPECT_NO_THROW(
        dispatcher.handleEvent(QRB::QRBEvent(boost::make_shared<QRBTest::AlsoUnregistered>())));
    // An event without a payload has no type to name, so it gets a message of its own.
    EXPECT_NO_THROW(dispatcher.handleEvent(QRB::QRBEvent()));
    EXPECT_NO_THROW(
        dispatcher.handleEvent(QRB::QRBEvent(boost::make_shared<QRBTest::Unwritable>())));
  }
  // A good event after the bad ones shows that the recorder goes on recording.
  dispatcher.handleEvent(numberedStatusEvent(100));
  EXPECT_EQ(recorder.flush(), 0);
  // No factory or no payload counts as skipped: three kinds in two rounds make 6. A factory whose
  // write fails counts as lost: one kind in two rounds makes 2.
  EXPECT_EQ(recorder.stats().skipped, 6u);
  EXPECT_EQ(recorder.stats().lost, 2u);
  EXPECT_EQ(recorder.stats().recorded, 1u);
  EXPECT_EQ(numbersIn(dir.file("agent.jsonl")), range(100, 100));
  // Eight deliveries, four messages, in the order in which each kind first came up.
  EXPECT_EQ(
      log.texts(),
      (std::vector<std::string>{
          "Trace recorder skips events of type QRBTest::Unregistered: no parser factory is "
          "registered for it",
          "Trace recorder skips events of type QRBTest::AlsoUnregistered: no parser factory is "
          "registered for it",
          "Trace recorder skips events without a payload",
          "Trace recorder loses events of type QRBTest::Unwritable: its parser factory's write "
          "returned -7"}));
  for (const QRB::LogEntry& entry : log.entries()) {
    EXPECT_EQ(entry.module, "QRBTrace");
    EXPECT_EQ(entry.level, 3);
    EXPECT_EQ(entry.function, "QRB::QRBTraceRecorder::record");
  }
}

// Ten numbered lines, 100 to 109, through files of a few sizes: the files
// together hold the newest lines in order, each file ends with a whole line,
// and none passes the size unless one line alone does.
TEST(TraceRecorder, FilesRotateBetweenWholeLinesKeepingTheNewestLast) {
  ScratchDirectory dir;
  const std::size_t line = lineBytes(optionsFor(""), dir.file("probe.jsonl"));
  // With three lines a file, 100 to 102 fill the first, 103 to 105 the second, 106 to 108 the
  // third, and 109 starts the fourth. Two old files are kept, so the one with 100 to 102 is gone.
  // Room for three and a half lines still means three, as a line is not split. A limit of line - 1
  // is passed by any single line, so each gets a file to itself. A limit of 0 turns rotation off.
  const struct {
    const char* name;
    std::uint64_t maxFileBytes;
    std::size_t keepFiles;
    std::vector<std::vector<int>> files;  // the current file first, then .1, .2, ...
  } cases[] = {
      {"three lines a file, two kept", 3 * line, 2, {{109}, range(106, 108), range(103, 105)}},
      {"three and a half lines a file, none kept", 3 * line + line / 2, 0, {{109}}},
      {"a line longer than a file", line - 1, 3, {{109}, {108}, {107}, {106}}},
      {"exactly one line a file", line, 1, {{109}, {108}}},
      {"no limit", 0, 2, {range(100, 109)}},
      {"a limit never reached", 100 * line, 2, {range(100, 109)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory files;
    QRBTraceRecorderOptions options = optionsFor(files.file("agent.jsonl"));
    options.maxFileBytes = c.maxFileBytes;
    options.keepFiles = c.keepFiles;
    {
      QRBTraceRecorder recorder(options);
      QRB::QRBEventDispatcher dispatcher;
      QRB::QRBSubscription s = recorder.attach(dispatcher);
      for (int n = 100; n <= 109; ++n) dispatcher.handleEvent(numberedStatusEvent(n));
      // Lines that go away with an old file do not count as lost: they were written.
      EXPECT_EQ(recorder.stats().lost, 0u);
    }
    // Goes one past the last name that may be kept: with keepFiles at 2 it looks at the path
    // itself, .1, .2 and .3, and .3 must not exist.
    for (std::size_t k = 0; k <= c.keepFiles + 1; ++k) {
      const std::string path = options.path + (k == 0 ? "" : "." + std::to_string(k));
      SCOPED_TRACE(path);
      // Also covers the cases without rotation, where not even .1 may appear although keepFiles
      // would allow it.
      if (k >= c.files.size()) {
        EXPECT_NE(::access(path.c_str(), F_OK), 0) << "a file too many";
        continue;
      }
      EXPECT_EQ(numbersIn(path), c.files[k]);
      const std::string content = QRBTest::contentOf(path);
      ASSERT_FALSE(content.empty());
      EXPECT_EQ(content.back(), '\n');
      if (c.maxFileBytes > 0) {
        // The larger of the two is the bound because a line longer than the limit is still written
        // whole: with a limit of line - 1 the file has line bytes.
        EXPECT_LE(content.size(), std::max<std::uint64_t>(c.maxFileBytes, line));
      }
    }
  }
}

// A relative path names the file in the directory of the start, also for
// rotation after the process moved elsewhere (as a daemon does).
TEST(TraceRecorder, ARelativePathStaysWhereItWasWhenTheDirectoryChanges) {
  ScratchDirectory dir;
  ScratchDirectory elsewhere;
  // The working directory belongs to the whole process, so it is saved here and restored below for
  // the tests that follow.
  char start[4096];
  ASSERT_NE(::getcwd(start, sizeof start), nullptr);
  ASSERT_EQ(::chdir(dir.file("").c_str()), 0);
  QRBTraceRecorderOptions options = optionsFor("agent.jsonl");
  options.maxFileBytes = 1;  // a file per line
  {
    QRBTraceRecorder recorder(options);
    QRB::QRBEventDispatcher dispatcher;
    QRB::QRBSubscription s = recorder.attach(dispatcher);
    // Moves after the recorder is built and before it has a line to write, so each rotation
    // happens with the other directory current.
    ASSERT_EQ(::chdir(elsewhere.file("").c_str()), 0);
    for (int n = 100; n <= 102; ++n) dispatcher.handleEvent(numberedStatusEvent(n));
  }
  ASSERT_EQ(::chdir(start), 0);
  // One line a file makes 102 the current file, 101 the first old one and 100 the second, all
  // where the recorder was started.
  EXPECT_EQ(numbersIn(dir.file("agent.jsonl")), range(102, 102));
  EXPECT_EQ(numbersIn(dir.file("agent.jsonl.1")), range(101, 101));
  EXPECT_EQ(numbersIn(dir.file("agent.jsonl.2")), range(100, 100));
  EXPECT_NE(::access(elsewhere.file("agent.jsonl").c_str(), F_OK), 0);
}

// Rotation renames the path, which for a link (say /dev/stdout) would move the
// link itself: a link is written through and never rotated.
TEST(TraceRecorder, APathThatIsALinkIsWrittenThroughAndNeverRotated) {
  ScratchDirectory dir;
  const std::string link = dir.file("agent.jsonl");
  // The link's target does not exist yet: opening the trace has to create it through the link.
  ASSERT_EQ(::symlink(dir.file("real.jsonl").c_str(), link.c_str()), 0);
  QRBTraceRecorderOptions options = optionsFor(link);
  // For a plain path this limit would give a file per line, so finding all three lines in one file
  // shows that rotation is off.
  options.maxFileBytes = 1;
  {
    QRBTraceRecorder recorder(options);
    QRB::QRBEventDispatcher dispatcher;
    QRB::QRBSubscription s = recorder.attach(dispatcher);
    for (int n = 100; n <= 102; ++n) dispatcher.handleEvent(numberedStatusEvent(n));
  }
  struct stat st;
  // lstat looks at the link itself, where stat would follow it and report the file behind it.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(numbersIn(dir.file("real.jsonl")), range(100, 102));
  EXPECT_NE(::access((link + ".1").c_str(), F_OK), 0);
}

TEST(TraceRecorder, TheRingKeepsTheLastLinesAndDumpWritesThemOldestFirst) {
  // Five lines go through rings that are smaller, just large enough, larger, of one line and of
  // none. A ring of 3 has dropped 100 and 101; a ring of 0 gives an empty dump, which still
  // succeeds.
  const struct {
    std::size_t ringLines;
    std::vector<int> dumped;
  } cases[] = {
      {3, range(102, 104)}, {5, range(100, 104)}, {10, range(100, 104)}, {1, {104}}, {0, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ringLines);
    ScratchDirectory dir;
    QRBTraceRecorderOptions options = optionsFor("");  // the ring only
    options.ringLines = c.ringLines;
    QRBTraceRecorder recorder(options);
    QRB::QRBEventDispatcher dispatcher;
    QRB::QRBSubscription s = recorder.attach(dispatcher);
    for (int n = 100; n <= 104; ++n) dispatcher.handleEvent(numberedStatusEvent(n));
    EXPECT_EQ(recorder.flush(), 0);
    // The count covers every line made, whether or not the ring still holds it.
    EXPECT_EQ(recorder.stats().recorded, 5u);

    const std::string dump = dir.file("last.jsonl");
    // The old content is longer on purpose: a dump that wrote over it without truncating would
    // leave its tail behind.
    QRBTest::writeFile(dump, "an older dump, longer than the new one will be\n");
    ASSERT_EQ(recorder.dump(dump), 0);
    EXPECT_EQ(numbersIn(dump), c.dumped);
    EXPECT_EQ(QRBTest::contentOf(dump).empty(), c.dumped.empty());
    // A second dump writes the same, not the same twice.
    ASSERT_EQ(recorder.dump(dump), 0);
    EXPECT_EQ(numbersIn(dump), c.dumped);
  }
}

TEST(TraceRecorder, DumpRefusesWhatItCannotWriteAndTheRecordersOwnFile) {
  ScratchDirectory dir;
  const std::string path = dir.file("agent.jsonl");
  QRBTraceRecorder recorder(optionsFor(path));
  QRB::QRBEventDispatcher dispatcher;
  QRB::QRBSubscription s = recorder.attach(dispatcher);
  dispatcher.handleEvent(numberedStatusEvent(100));
  ASSERT_EQ(recorder.flush(), 0);
  ASSERT_EQ(::symlink(path.c_str(), dir.file("link.jsonl").c_str()), 0);
  // A directory that does not exist, a device that opens but fails each write for lack of space, a
  // directory, and then the recorder's own file by its path, through a link and with "./" in it.
  // Comparing path strings would miss the last two.
  for (const std::string& target :
       {dir.file("missing/last.jsonl"), std::string("/dev/full"), dir.file(""), path,
        dir.file("link.jsonl"), dir.file("./agent.jsonl")}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(recorder.dump(target), -1);
  }
  dispatcher.handleEvent(numberedStatusEvent(101));
  ASSERT_EQ(recorder.flush(), 0);
  EXPECT_EQ(numbersIn(path), range(100, 101));
  // A link to another file: the file is replaced, the link stays a link.
  QRBTest::writeFile(dir.file("old.jsonl"), "old\n");
  ASSERT_EQ(::symlink(dir.file("old.jsonl").c_str(), dir.file("old-link").c_str()), 0);
  ASSERT_EQ(recorder.dump(dir.file("old-link")), 0);
  EXPECT_EQ(numbersIn(dir.file("old.jsonl")), range(100, 101));
  // readlink fails on anything but a link, so a positive length shows the link was not replaced by
  // a plain file. It adds no terminating zero, hence the zeroed array and the spare byte.
  char target[256] = {};
  EXPECT_GT(::readlink(dir.file("old-link").c_str(), target, sizeof target - 1), 0);
}

TEST(TraceRecorder, LinesWaitInTheBufferUntilFlushedOrPastItsBound) {
  ScratchDirectory dir;
  QRBTraceRecorderOptions options = optionsFor(dir.file("agent.jsonl"));
  // The probe recorder works on a copy of the options without the path, so agent.jsonl is still
  // untouched when the recorder under test opens it.
  const std::size_t line = lineBytes(options, dir.file("probe.jsonl"));
  QRBTraceRecorder recorder(options);
  QRB::QRBEventDispatcher dispatcher;
  QRB::QRBSubscription s = recorder.attach(dispatcher);
  dispatcher.handleEvent(numberedStatusEvent(100));
  EXPECT_EQ(QRBTest::contentOf(options.path), "");
  EXPECT_EQ(recorder.flush(), 0);
  EXPECT_EQ(numbersIn(options.path), range(100, 100));

  // The lines go out by themselves, in whole lines, once 64 KiB of them
  // wait: when the next one does not fit.
  const int fitting = static_cast<int>(64 * 1024 / line);
  // The numbers stay between 100 and 899, three digits each, so every line has the length measured
  // above.
  for (int n = 1; n <= fitting; ++n) dispatcher.handleEvent(numberedStatusEvent(100 + n % 800));
  // The buffer now has no room for another line, yet the file holds only the line flushed earlier:
  // a full buffer alone does not cause a write.
  EXPECT_EQ(QRBTest::contentOf(options.path).size(), line);
  dispatcher.handleEvent(numberedStatusEvent(100));
  const std::string content = QRBTest::contentOf(options.path);
  // The line that did not fit pushed the waiting ones out and now waits itself, so the file has
  // the flushed line and the fitting ones. The write happens within that delivery, as the file is
  // read right after it.
  EXPECT_EQ(content.size(), (1 + static_cast<std::size_t>(fitting)) * line);
  EXPECT_EQ(content.back(), '\n');
}

TEST(TraceRecorder, DestroyingTheRecorderFlushesItsFile) {
  ScratchDirectory dir;
  const std::string path = dir.file("agent.jsonl");
  QRB::QRBEventDispatcher dispatcher;
  // Declared outside the block, so the subscription outlives the recorder it came from.
  QRB::QRBSubscription s;
  {
    QRBTraceRecorder recorder(optionsFor(path));
    s = recorder.attach(dispatcher);
    for (int n = 100; n <= 102; ++n) dispatcher.handleEvent(numberedStatusEvent(n));
    // Nothing has reached the file yet, so the lines found after the block were written by the
    // destructor.
    EXPECT_EQ(QRBTest::contentOf(path), "");
  }
  EXPECT_EQ(numbersIn(path), range(100, 102));
}

TEST(TraceRecorder, AppendsToAnExistingTraceEndingABrokenLastLineFirst) {
  ScratchDirectory dir;
  const std::string whole = "# a trace of an earlier run\n";
  // Only the broken line gets a '\n' added, so that the new record does not run on from it. The
  // broken text itself is kept, and an empty file gets no blank line at its start.
  const struct {
    const char* name;
    std::string before;
    std::string kept;  // what stands before the new line
  } cases[] = {{"whole lines", whole, whole},
               {"a broken last line", whole + "{\"type\":\"env:st", whole + "{\"type\":\"env:st\n"},
               {"empty", "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".jsonl");
    QRBTest::writeFile(path, c.before);
    {
      QRBTraceRecorder recorder(optionsFor(path));
      QRB::QRBEventDispatcher dispatcher;
      QRB::QRBSubscription s = recorder.attach(dispatcher);
      dispatcher.handleEvent(numberedStatusEvent(100));
    }
    const std::string content = QRBTest::contentOf(path);
    ASSERT_EQ(content.compare(0, c.kept.size(), c.kept), 0) << content;
    const std::vector<std::string> lines = linesOf(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(numberOfLine(lines.back()), 100);
    // Kept text, new line and its '\n' account for every byte, so nothing else was added, such as
    // a second line end after a whole line.
    EXPECT_EQ(content.size(), c.kept.size() + lines.back().size() + 1);
  }
}

TEST(TraceRecorder, ThrowsWhenTheFileCannotBeOpened) {
  ScratchDirectory dir;
  // The first path lies in a directory that does not exist, the second is a directory itself.
  for (const std::string& path : {dir.file("missing/agent.jsonl"), dir.file("")}) {
    SCOPED_TRACE(path);
    try {
      QRBTraceRecorder recorder(optionsFor(path));
      ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
      // The message must name the path, so that whoever reads the error can tell which file was
      // meant.
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      EXPECT_NE(e.code().value(), 0);
    }
  }
}

}  // namespace
