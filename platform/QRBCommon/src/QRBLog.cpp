#include "QRBCommon/QRBLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

#include "QRBCommon/QRBFormat.h"

namespace QRB {
namespace {

void writeToStderr(const LogEntry& entry) {
  std::string line = formatLogEntry(entry);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

struct SinkRegistry {
  std::mutex mutex;
  LogSink sink;
  // Whether sink is a QRBLogDiscard; written under mutex, read by put()
  // without it. An entry put() drops while another thread installs a sink
  // that wants entries is one that came before the installation. Relaxed
  // would do: a put() that reads true touches nothing else, and one that
  // reads false takes the mutex, which orders what it reads of the sink;
  // release/acquire only keeps that from resting on this argument.
  std::atomic<bool> discarding{false};
};

// Never destroyed: entries may be written from static destructors of other
// libraries during process exit.
SinkRegistry& registry() {
  static SinkRegistry* instance = new SinkRegistry;
  return *instance;
}

// A thread's own sink. threadMode says whether the thread has one, and
// whether it discards; it is a plain byte, so put() reads it without the
// initialisation check of a thread_local with a destructor, and reads it only
// while some thread has a sink (threadsWithSink), so that a process without
// thread sinks logs exactly as before.
constexpr unsigned char kNoThreadSink = 0, kThreadSink = 1, kThreadDiscard = 2;
thread_local unsigned char threadMode = kNoThreadSink;

// Threads that have a sink of their own now. Relaxed is enough: a thread only
// needs to see its own increment before its own put(), which program order
// gives (a later read of an atomic sees at least the thread's own last
// write); a thread without a sink that reads a count other threads made only
// reads its own threadMode, which says none.
std::atomic<std::size_t> threadsWithSink{0};

struct ThreadSinkSlot {
  LogSink sink;
  ~ThreadSinkSlot() {
    // The thread ends with a sink installed: what its thread_local
    // destructors still log goes to the process-wide sink.
    if (sink) {
      threadMode = kNoThreadSink;
      threadsWithSink.fetch_sub(1, std::memory_order_relaxed);
    }
  }
};

ThreadSinkSlot& threadSlot() {
  thread_local ThreadSinkSlot slot;
  return slot;
}

}  // namespace

Logger::Logger(const char* module_, const char* file_, std::int32_t line_, const char* function_)
    : module(module_ ? module_ : ""), file(file_ ? file_ : ""), line(line_),
      function(function_ ? function_ : "") {}

Logger::~Logger() = default;

void Logger::put(std::int32_t level, const char* format, ...) {
  const unsigned char mode =
      threadsWithSink.load(std::memory_order_relaxed) != 0 ? threadMode : kNoThreadSink;
  if (mode == kThreadDiscard) return;
  if (mode == kNoThreadSink && registry().discarding.load(std::memory_order_acquire)) return;
  LogEntry entry;
  entry.module = module;
  entry.file = file;
  entry.line = line;
  entry.function = function;
  entry.level = level;
  va_list args;
  va_start(args, format);
  entry.text = vformatText(format, args);
  va_end(args);

  if (mode == kThreadSink) {
    threadSlot().sink(entry);
    return;
  }
  SinkRegistry& reg = registry();
  std::lock_guard<std::mutex> guard(reg.mutex);
  if (reg.sink) {
    reg.sink(entry);
  } else {
    writeToStderr(entry);
  }
}

Logger Log2(const char* module, const char* file, std::int32_t line, const char* function,
            const char* /*prettyFunction*/) {
  return Logger(module, file, line, function);
}

LogSink setLogSink(LogSink sink) {
  SinkRegistry& reg = registry();
  std::lock_guard<std::mutex> guard(reg.mutex);
  std::swap(reg.sink, sink);
  reg.discarding.store(reg.sink.target<QRBLogDiscard>() != nullptr, std::memory_order_release);
  return sink;
}

LogSink setThreadLogSink(LogSink sink) {
  ThreadSinkSlot& slot = threadSlot();
  const bool had = static_cast<bool>(slot.sink);
  std::swap(slot.sink, sink);
  const bool has = static_cast<bool>(slot.sink);
  if (has && !had) threadsWithSink.fetch_add(1, std::memory_order_relaxed);
  if (had && !has) threadsWithSink.fetch_sub(1, std::memory_order_relaxed);
  threadMode = !has ? kNoThreadSink
                    : (slot.sink.target<QRBLogDiscard>() != nullptr ? kThreadDiscard : kThreadSink);
  return sink;
}

ScopedThreadLogSink::ScopedThreadLogSink(LogSink sink)
    : previous(setThreadLogSink(std::move(sink))) {}

ScopedThreadLogSink::~ScopedThreadLogSink() { setThreadLogSink(std::move(previous)); }

std::string formatLogEntry(const LogEntry& entry) {
  return entry.module + " " + entry.file + ":" + std::to_string(entry.line) + " " +
         entry.function + " [" + std::to_string(entry.level) + "] " + entry.text;
}

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<LogEntry> entries;
};

LogCapture::LogCapture() : LogCapture(kProcess) {}

LogCapture::LogCapture(Scope scope_) : state(new State), scope(scope_) {
  State* s = state;
  LogSink collect = [s](const LogEntry& entry) {
    std::lock_guard<std::mutex> guard(s->mutex);
    s->entries.push_back(entry);
  };
  previous =
      scope == kThisThread ? setThreadLogSink(std::move(collect)) : setLogSink(std::move(collect));
}

LogCapture::~LogCapture() {
  if (scope == kThisThread) {
    setThreadLogSink(std::move(previous));
  } else {
    setLogSink(std::move(previous));
  }
  delete state;
}

std::vector<LogEntry> LogCapture::entries() const {
  std::lock_guard<std::mutex> guard(state->mutex);
  return state->entries;
}

std::vector<std::string> LogCapture::texts() const {
  std::lock_guard<std::mutex> guard(state->mutex);
  std::vector<std::string> result;
  result.reserve(state->entries.size());
  for (const LogEntry& e : state->entries) result.push_back(e.text);
  return result;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> guard(state->mutex);
  state->entries.clear();
}

}  // namespace QRB
