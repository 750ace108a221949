#include "QRBTrace/QRBTraceRecorder.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <system_error>
#include <typeinfo>
#include <utility>
#include <vector>

#include "QRBCommon/QRBLog.h"
#include "QRBFunctionalityCore/QRBParserFactory.h"
#include "QRBLibCore/QRBReceiver.h"
#include "QRBMessage/QRBMessageElement.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBTrace/QRBTraceLine.h"
#include "QRBTraceFile.h"
#include "QRBTraceLines.h"
#include "QRBTraceFormatting.h"

namespace QRB {
namespace Details {
namespace {

using Factory = QRBDerivedParserFactory<QRBEventData, QRBEventData>;

// formatTraceLine writes "type", "time" (with 9 fraction digits) and "host"
// before "message". So every line of one record type starts alike, up to its
// message, and the time is put in place once the line has its place in the
// trace.
constexpr char kTimeMember[] = ",\"time\":\"";
constexpr char kMessageEnd[] = ",\"message\":{}}";
constexpr char kEmptyMessage[] = "{}}";

// A line text kept for the next line of a thread: at most so many bytes.
constexpr std::size_t kSpareLineBytes = 4096;

// Turns of writing a delivery takes at most before it leaves the chunks
// sealed meanwhile to the next delivery.
constexpr int kMostWritingTurns = 4;

// A line up to its message, and where its time stands.
struct LineStart {
  std::string text;
  std::size_t timeAt;
};

// The line starts of the record types met, by registry key. Never changed
// once published; a new key publishes a new map.
using LineStarts = std::map<std::string, LineStart>;

std::string typeName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (demangled == nullptr) return type.name();
  std::string name(demangled);
  std::free(demangled);
  return name;
}

// The log entries of one call, written once the locks are released.
struct Notices {
  const std::type_info* skippedType = nullptr;  // &typeid(void): no payload
  const std::type_info* failedType = nullptr;
  int failedResult = 0;
  QRBTraceFileNotices file;
};

// Each thread keeps the text of a line for its next one (the ring copies the
// line, or hands back one of its own), so that lines are made without an
// allocation, in memory the thread's caches hold.
struct ThreadLineStore {
  std::string text;
  ~ThreadLineStore();
};
// Trivially destructible, so it may be read while the thread's other objects
// are destroyed, when a last delivery may still come.
thread_local bool threadLineGone = false;
thread_local ThreadLineStore threadLineStore;
ThreadLineStore::~ThreadLineStore() { threadLineGone = true; }

// This thread's line text, for the time of one record. A record made inside
// another on the same thread (by a factory that delivers) finds it taken and
// starts from nothing.
class ThreadLine {
 public:
  ThreadLine() {
    if (!threadLineGone) text.swap(threadLineStore.text);
  }
  ~ThreadLine() {
    if (!threadLineGone && text.capacity() <= kSpareLineBytes) threadLineStore.text.swap(text);
  }
  ThreadLine(const ThreadLine&) = delete;
  ThreadLine& operator=(const ThreadLine&) = delete;

  std::string text;
};

}  // namespace

// Lines are ordered and kept by `lines` (QRBTraceLines.h), under a lock held
// for a clock read; the file is written under `fileLock`, by one thread at a
// time, so a write (or a rotation) keeps the others from the file only, not
// from recording. The types met are remembered under `typesLock`.
class QRBTraceRecorderCore final : public QRBReceiver<QRBEvent> {
 public:
  explicit QRBTraceRecorderCore(const QRBTraceRecorderOptions& options)
      : host(options.host),
        registry(Factory::factoryInternalData()),
        lines(options.ringLines, !options.path.empty(), options.clock) {
    if (!options.path.empty()) {
      file = std::make_unique<QRBTraceFile>(options.path, options.maxFileBytes, options.keepFiles);
      path = file->path();
    }
  }

  void handleEvent(const QRBEvent& event) override {
    // Only to save the work: a stale value is harmless, the check when the
    // line is placed decides.
    if (lines.closed()) return;
    Notices notices;
    try {
      record(event, notices);
    } catch (...) {
      // Out of memory, or a factory's write that threw: never into the delivery.
      lost.fetch_add(1, std::memory_order_relaxed);
    }
    report(notices, "QRB::QRBTraceRecorder::record");
  }

  int flush(const char* function) {
    Notices notices;
    bool written = true;
    // The lines recorded before the call, and perhaps some after.
    const std::size_t sealed = lines.sealCurrent();
    {
      const std::lock_guard<std::mutex> writing(fileLock);
      written = writeSealedWithFileLock(notices, sealed);
    }
    report(notices, function);
    return written ? 0 : -1;
  }

  // The recorder is gone: the file is flushed and closed, the memory given
  // back; deliveries that still reach this receiver record nothing.
  void close() {
    Notices notices;
    std::unique_ptr<QRBTraceFile> closing;
    lines.close();
    {
      const std::lock_guard<std::mutex> writing(fileLock);
      // The lines that got in before.
      writeSealedWithFileLock(notices, static_cast<std::size_t>(-1));
      closing = std::move(file);
    }
    report(notices, "QRB::QRBTraceRecorder::~QRBTraceRecorder");
  }

  int dump(const std::string& target) const {
    try {
      QRBTraceFileId live;
      {
        // Not while a write may be moving the file (a rotation).
        const std::lock_guard<std::mutex> writing(fileLock);
        if (file) live = file->id();
      }
      return writeLinesFile(target, lines.ring(), live, path);
    } catch (const std::bad_alloc&) {
      return -1;
    }
  }

  QRBTraceRecorderStats stats() const {
    QRBTraceRecorderStats result;
    result.recorded = lines.placed();
    result.skipped = skipped.load(std::memory_order_relaxed);
    result.lost = lost.load(std::memory_order_relaxed);
    return result;
  }

 private:
  ~QRBTraceRecorderCore() override = default;

  void record(const QRBEvent& event, Notices& notices) {
    const QRBEventData* payload = event.getPayload().get();
    if (payload == nullptr) return skip(typeid(void), notices);
    const std::type_info& type = typeid(*payload);
    Factory* factory = registry->findByTypeName(type.name());
    const std::string* key = factory != nullptr ? keyOf(factory) : nullptr;
    if (key == nullptr) return skip(type, notices);

    const LineStart* start = lineStartFor(*key);
    if (start == nullptr) {
      lost.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    QRBMessageTree message;
    const int written = factory->write(message, payload);
    if (written != 0) {
      lost.fetch_add(1, std::memory_order_relaxed);
      const std::lock_guard<std::mutex> guard(typesLock);
      if (rememberOnce(failedTypes, type)) {
        notices.failedType = &type;
        notices.failedResult = written;
      }
      return;
    }
    ThreadLine thread;
    std::string& line = thread.text;
    line.assign(start->text);
    appendMessageText(line, message.root());
    line += '}';

    std::unique_ptr<QRBTraceChunk> fresh;
    QRBTraceLines::Place place;
    for (;;) {
      const QRBTraceLines::Outcome outcome = lines.place(line.size() + 1, fresh, place);
      if (outcome == QRBTraceLines::kClosed) return;
      if (outcome == QRBTraceLines::kPlaced) break;
      if (outcome == QRBTraceLines::kNeedChunk) {
        // std::bad_alloc: the event is lost, nothing was placed.
        fresh = std::make_unique<QRBTraceChunk>(std::max(line.size() + 1, kTraceBufferBytes));
      } else {
        // The file is behind: this delivery waits its turn and writes.
        const std::lock_guard<std::mutex> writing(fileLock);
        writeSealedWithFileLock(notices, kMostSealedChunks);
      }
    }
    // Placed: nothing from here on may throw before the line is filled in.
    writeTraceTime(&line[start->timeAt], place.time);
    lines.fill(place, line);
    if (place.sealed) writeSealed(notices);
  }

  // A chunk was sealed: this delivery writes it, unless another thread is
  // writing (which takes it when it is done).
  void writeSealed(Notices& notices) {
    for (int turn = 0; turn < kMostWritingTurns; ++turn) {
      std::unique_lock<std::mutex> writing(fileLock, std::try_to_lock);
      if (!writing.owns_lock()) return;
      writeSealedWithFileLock(notices, kMostSealedChunks);
      writing.unlock();
      // Chunks sealed while this thread wrote, by threads that found the
      // file taken: the writer looks again once it let the file go, so one
      // of them writes them.
      if (lines.sealedChunks() == 0) return;
    }
  }

  // Called with fileLock held: writes up to `most` sealed chunks, oldest
  // first; false when a write failed (its lines are counted lost).
  bool writeSealedWithFileLock(Notices& notices, std::size_t most) {
    bool written = true;
    for (std::size_t i = 0; i < most; ++i) {
      QRBTraceChunk* chunk = lines.takeSealed();
      if (chunk == nullptr) break;
      if (file) {
        written = file->write(std::string_view(chunk->data.get(), chunk->reserved), chunk->lines,
                              notices.file) &&
                  written;
      }
      lines.release(chunk);
    }
    lost.fetch_add(notices.file.lost, std::memory_order_relaxed);
    notices.file.lost = 0;
    return written;
  }

  void skip(const std::type_info& type, Notices& notices) {
    skipped.fetch_add(1, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> guard(typesLock);
    if (rememberOnce(skippedTypes, type)) notices.skippedType = &type;
  }

  // Called with typesLock held: whether `type` is new to `types`. Without
  // memory to remember it, it counts as known (and goes unlogged).
  static bool rememberOnce(std::set<std::string>& types, const std::type_info& type) noexcept {
    try {
      return types.insert(type.name()).second;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  // The start of the lines of the records of a registry key, made on first
  // use; null if formatTraceLine no longer writes "type", "time" and "host"
  // before "message" (which the tests would show). Found without a lock: the
  // acquire load pairs with the release store that published the map, so the
  // map is read whole as it was built.
  const LineStart* lineStartFor(const std::string& key) {
    if (const LineStarts* known = lineStarts.load(std::memory_order_acquire)) {
      const auto found = known->find(key);
      if (found != known->end()) return &found->second;
    }
    std::string whole = formatTraceLine(key, QRBMessageElement(), std::int64_t(0), host);
    const std::size_t timeAt = whole.find(kTimeMember);
    const std::size_t endBytes = sizeof(kMessageEnd) - 1;
    if (timeAt == std::string::npos || whole.size() < endBytes ||
        whole.compare(whole.size() - endBytes, endBytes, kMessageEnd) != 0) {
      return nullptr;
    }
    whole.resize(whole.size() - (sizeof(kEmptyMessage) - 1));
    LineStart start{std::move(whole), timeAt + sizeof(kTimeMember) - 1};

    // Publishers take turns under the lock: the newest map is the one to extend.
    const std::lock_guard<std::mutex> guard(typesLock);
    const LineStarts* newest = lineStarts.load(std::memory_order_relaxed);
    if (newest != nullptr) {
      const auto found = newest->find(key);
      if (found != newest->end()) return &found->second;
    }
    auto extended = newest != nullptr ? std::make_unique<LineStarts>(*newest)
                                      : std::make_unique<LineStarts>();
    const LineStart* made = &extended->emplace(key, std::move(start)).first->second;
    allLineStarts.reserve(allLineStarts.size() + 1);
    lineStarts.store(extended.get(), std::memory_order_release);
    allLineStarts.push_back(std::move(extended));
    return made;
  }

  // The registry key of a factory; the registry changes only while libraries
  // load, so the text stays where it is.
  const std::string* keyOf(const Factory* factory) const {
    for (const auto& entry : registry->byKey) {
      if (entry.second == factory) return &entry.first;
    }
    return nullptr;
  }

  // Writes the log entries of one call; never throws.
  void report(const Notices& notices, const char* function) const noexcept {
    try {
      if (notices.skippedType == &typeid(void)) {
        QRB_LOG_AS(function, kLogInfo, "QRBTrace", "Trace recorder skips events without a payload");
      } else if (notices.skippedType != nullptr) {
        QRB_LOG_AS(function, kLogInfo, "QRBTrace",
                   "Trace recorder skips events of type %s: no parser factory is registered for it",
                   typeName(*notices.skippedType).c_str());
      }
      if (notices.failedType != nullptr) {
        QRB_LOG_AS(function, kLogInfo, "QRBTrace",
                   "Trace recorder loses events of type %s: its parser factory's write returned %d",
                   typeName(*notices.failedType).c_str(), notices.failedResult);
      }
      const QRBTraceFileNotices& f = notices.file;
      auto failed = [&] {
        QRB_LOG_AS(function, kLogInfo, "QRBTrace",
                   "Trace recorder cannot %s %s: %s; lines are lost until a write succeeds",
                   f.failedDoing, path.c_str(),
                   std::error_code(f.failedWith, std::generic_category()).message().c_str());
      };
      auto recovered = [&] {
        QRB_LOG_AS(function, kLogInfo, "QRBTrace",
                   "Trace recorder writes %s again; %llu lines were lost", path.c_str(),
                   static_cast<unsigned long long>(f.lostWhileFailing));
      };
      // Both in one call: the state at its end tells which came first.
      if (f.failedWith != 0 && f.recovered && f.failingAtEnd) {
        recovered();
        failed();
      } else {
        if (f.failedWith != 0) failed();
        if (f.recovered) recovered();
      }
      if (f.rotationFailedWith != 0) {
        QRB_LOG_AS(
            function, kLogInfo, "QRBTrace",
            "Trace recorder cannot rotate %s: %s; the file grows on", path.c_str(),
            std::error_code(f.rotationFailedWith, std::generic_category()).message().c_str());
      }
    } catch (...) {
    }
  }

  // The file's path, made absolute, as the log entries name it.
  std::string path;
  const QRBEID host;
  const boost::shared_ptr<Factory::FactoryData> registry;

  // Guards the file; taken by one writer at a time.
  mutable std::mutex fileLock;
  std::unique_ptr<QRBTraceFile> file;

  QRBTraceLines lines;

  // Guards the types met and the publication of line starts.
  std::mutex typesLock;
  // By the names of types and registry keys, which stay valid when a module
  // that brought a record type is unloaded.
  std::set<std::string> skippedTypes;
  std::set<std::string> failedTypes;
  // Every map published, the newest last, so that a start found in an older
  // one stays where it is.
  std::vector<std::unique_ptr<LineStarts>> allLineStarts;
  std::atomic<const LineStarts*> lineStarts{nullptr};

  std::atomic<std::uint64_t> skipped{0};
  std::atomic<std::uint64_t> lost{0};
};

}  // namespace Details

QRBTraceRecorder::QRBTraceRecorder(const QRBTraceRecorderOptions& options)
    : core(new Details::QRBTraceRecorderCore(options)) {}

QRBTraceRecorder::~QRBTraceRecorder() { core->close(); }

QRBSubscription QRBTraceRecorder::attach(QRBDispatcher<QRBEvent>& dispatcher, int priority) {
  return dispatcher.subscribeScoped(boost::intrusive_ptr<QRBReceiver<QRBEvent>>(core.get()),
                                    priority);
}

int QRBTraceRecorder::flush() { return core->flush("QRB::QRBTraceRecorder::flush"); }

int QRBTraceRecorder::dump(const std::string& path) const { return core->dump(path); }

QRBTraceRecorderStats QRBTraceRecorder::stats() const { return core->stats(); }

}  // namespace QRB
