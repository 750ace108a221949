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

}  // namespace

Logger::Logger(const char* module_, const char* file_, std::int32_t line_, const char* function_)
    : module(module_ ? module_ : ""), file(file_ ? file_ : ""), line(line_),
      function(function_ ? function_ : "") {}

Logger::~Logger() = default;

void Logger::put(std::int32_t level, const char* format, ...) {
  if (registry().discarding.load(std::memory_order_acquire)) return;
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

std::string formatLogEntry(const LogEntry& entry) {
  return entry.module + " " + entry.file + ":" + std::to_string(entry.line) + " " +
         entry.function + " [" + std::to_string(entry.level) + "] " + entry.text;
}

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<LogEntry> entries;
};

LogCapture::LogCapture() : state(new State) {
  State* s = state;
  previous = setLogSink([s](const LogEntry& entry) {
    std::lock_guard<std::mutex> guard(s->mutex);
    s->entries.push_back(entry);
  });
}

LogCapture::~LogCapture() {
  setLogSink(std::move(previous));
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
