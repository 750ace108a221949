#include "QRBTrace/QRBTraceRecorder.h"

#include <cxxabi.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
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
#include "QRBTraceFormatting.h"

namespace QRB {
namespace Details {
namespace {

using Factory = QRBDerivedParserFactory<QRBEventData, QRBEventData>;

// formatTraceLine writes "type", "time" (with 9 fraction digits) and "host"
// before "message". So every line of one record type starts alike, up to its
// message, and the time is put in place under the lock, once the line is
// otherwise done.
constexpr char kTimeMember[] = ",\"time\":\"";
constexpr char kMessageEnd[] = ",\"message\":{}}";
constexpr char kEmptyMessage[] = "{}}";

// Texts of lines that went out of the ring, kept to be written over: so many,
// of at most so many bytes each.
constexpr std::size_t kSpareLines = 8;
constexpr std::size_t kSpareLineBytes = 4096;

// A line up to its message, and where its time stands.
struct LineStart {
  std::string text;
  std::size_t timeAt;
};

std::int64_t systemTime() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string typeName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (demangled == nullptr) return type.name();
  std::string name(demangled);
  std::free(demangled);
  return name;
}

// The log entries of one call, written once the lock is released.
struct Notices {
  const std::type_info* skippedType = nullptr;  // &typeid(void): no payload
  const std::type_info* failedType = nullptr;
  int failedResult = 0;
  QRBTraceFileNotices file;
};

}  // namespace

class QRBTraceRecorderCore final : public QRBReceiver<QRBEvent> {
 public:
  explicit QRBTraceRecorderCore(const QRBTraceRecorderOptions& options)
      : ringLines(options.ringLines),
        host(options.host),
        clock(options.clock),
        registry(Factory::factoryInternalData()) {
    spares.reserve(kSpareLines);
    if (!options.path.empty()) {
      file = std::make_unique<QRBTraceFile>(options.path, options.maxFileBytes, options.keepFiles);
      path = file->path();
    }
  }

  void handleEvent(const QRBEvent& event) override {
    // Only to save the work: a stale value is harmless, the check under the
    // lock decides.
    if (closed.load(std::memory_order_relaxed)) return;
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
    {
      const std::lock_guard<std::mutex> guard(lock);
      if (file) written = file->flush(notices.file);
    }
    lost.fetch_add(notices.file.lost, std::memory_order_relaxed);
    report(notices, function);
    return written ? 0 : -1;
  }

  // The recorder is gone: the file is flushed and closed, the memory given
  // back; deliveries that still reach this receiver record nothing.
  void close() {
    Notices notices;
    std::unique_ptr<QRBTraceFile> closing;
    std::vector<std::string> ringLinesGone;
    {
      const std::lock_guard<std::mutex> guard(lock);
      closed.store(true, std::memory_order_relaxed);
      if (file) file->flush(notices.file);
      closing = std::move(file);
      ringLinesGone.swap(ring);
    }
    lost.fetch_add(notices.file.lost, std::memory_order_relaxed);
    report(notices, "QRB::QRBTraceRecorder::~QRBTraceRecorder");
  }

  int dump(const std::string& target) const {
    try {
      std::vector<std::string> lines;
      QRBTraceFileId live;
      {
        const std::lock_guard<std::mutex> guard(lock);
        lines.reserve(ring.size());
        for (std::size_t i = 0; i < ring.size(); ++i) {
          lines.push_back(ring[(ringNext + i) % ring.size()]);
        }
        if (file) live = file->id();
      }
      return writeLinesFile(target, lines, live);
    } catch (const std::bad_alloc&) {
      return -1;
    }
  }

  QRBTraceRecorderStats stats() const {
    QRBTraceRecorderStats result;
    result.recorded = recorded.load(std::memory_order_relaxed);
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

    const LineStart* start = nullptr;
    std::string line;
    {
      const std::lock_guard<std::mutex> guard(lock);
      start = lineStartFor(*key);
      if (!spares.empty()) {
        line.swap(spares.back());
        spares.pop_back();
      }
    }
    if (start == nullptr) {
      lost.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    QRBMessageTree message;
    const int written = factory->write(message, payload);
    if (written != 0) {
      lost.fetch_add(1, std::memory_order_relaxed);
      const std::lock_guard<std::mutex> guard(lock);
      if (rememberOnce(failedTypes, type)) {
        notices.failedType = &type;
        notices.failedResult = written;
      }
      return;
    }
    line.assign(start->text);
    appendMessageText(line, message.root());
    line += '}';

    const std::lock_guard<std::mutex> guard(lock);
    if (closed.load(std::memory_order_relaxed)) return;
    writeTraceTime(&line[start->timeAt], clock ? clock() : systemTime());
    if (file) {
      try {
        file->append(line, notices.file);
      } catch (const std::bad_alloc&) {
        lost.fetch_add(1 + notices.file.lost, std::memory_order_relaxed);
        return;
      }
      lost.fetch_add(notices.file.lost, std::memory_order_relaxed);
    }
    recorded.fetch_add(1, std::memory_order_relaxed);
    keepInRing(line);
    // What the ring gave back (or the line itself, without a ring) makes the
    // next line without an allocation.
    if (spares.size() < kSpareLines && line.capacity() <= kSpareLineBytes) {
      spares.push_back(std::move(line));
    }
  }

  // Called with the lock held. A ring without memory for the line goes
  // without it; the line is recorded all the same.
  void keepInRing(std::string& line) noexcept {
    if (ringLines == 0) return;
    if (ring.size() < ringLines) {
      try {
        ring.push_back(std::move(line));
      } catch (const std::bad_alloc&) {
      }
      return;
    }
    // The caller gets the oldest line back.
    ring[ringNext].swap(line);
    ringNext = (ringNext + 1) % ringLines;
  }

  void skip(const std::type_info& type, Notices& notices) {
    skipped.fetch_add(1, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> guard(lock);
    if (rememberOnce(skippedTypes, type)) notices.skippedType = &type;
  }

  // Called with the lock held: whether `type` is new to `types`. Without
  // memory to remember it, it counts as known (and goes unlogged).
  static bool rememberOnce(std::set<std::string>& types, const std::type_info& type) noexcept {
    try {
      return types.insert(type.name()).second;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  // Called with the lock held: the start of the lines of the records of a
  // registry key, made on first use; null if formatTraceLine no longer writes
  // "type", "time" and "host" before "message" (which the tests would show).
  const LineStart* lineStartFor(const std::string& key) {
    const auto found = lineStarts.find(key);
    if (found != lineStarts.end()) return &found->second;
    std::string whole = formatTraceLine(key, QRBMessageElement(), std::int64_t(0), host);
    const std::size_t timeAt = whole.find(kTimeMember);
    const std::size_t endBytes = sizeof(kMessageEnd) - 1;
    if (timeAt == std::string::npos || whole.size() < endBytes ||
        whole.compare(whole.size() - endBytes, endBytes, kMessageEnd) != 0) {
      return nullptr;
    }
    whole.resize(whole.size() - (sizeof(kEmptyMessage) - 1));
    const LineStart start{std::move(whole), timeAt + sizeof(kTimeMember) - 1};
    return &lineStarts.emplace(key, start).first->second;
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
  const std::size_t ringLines;
  const QRBEID host;
  const std::function<std::int64_t()> clock;
  const boost::shared_ptr<Factory::FactoryData> registry;

  // Guards everything below but the counters.
  mutable std::mutex lock;
  // Set under the lock, and decisive only under it; read without it only to
  // skip the work early, so no ordering is needed.
  std::atomic<bool> closed{false};
  std::unique_ptr<QRBTraceFile> file;
  std::vector<std::string> ring;
  std::size_t ringNext = 0;  // the oldest line, once the ring is full
  // By the names of types and registry keys, which stay valid when a module
  // that brought a record type is unloaded.
  std::set<std::string> skippedTypes;
  std::set<std::string> failedTypes;
  // Never erased, so that a start found under the lock is read after it.
  std::map<std::string, LineStart> lineStarts;
  std::vector<std::string> spares;

  std::atomic<std::uint64_t> recorded{0};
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
