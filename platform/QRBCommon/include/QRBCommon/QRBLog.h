/// @file
/// Logging of the common runtime.
///
/// @code
///   QRB::Log2("QRBLibCore", __FILE__, __LINE__, fn, fn).put(3, "env %s", text);
/// @endcode
///
/// Log2 returns a Logger that collects one entry; put() formats it (printf
/// manner) and hands it to the process-wide sink. put() is meant to be called
/// once per Logger; a second call writes a second entry.
///
/// The default sink writes one line per entry to standard error:
/// @code{.unparsed}
///   <module> <file>:<line> <function> [<level>] <text>
/// @endcode
/// setLogSink replaces it (an empty function restores the default). LogCapture
/// is the scoped way to collect entries, for tests and tools. A sink that
/// wants no entry at all is a QRBLogDiscard: while one is installed, put()
/// returns at once, without formatting the entry (its arguments are still
/// evaluated by the caller):
/// @code
///   QRB::LogSink before = QRB::setLogSink(QRB::QRBLogDiscard());
///   ...                                   // quiet: nothing is formatted
///   QRB::setLogSink(std::move(before));
/// @endcode Sinks are called
/// under the logging mutex, one entry at a time: a sink must not log itself.
///
/// Not supported: a sink that logs (it would wait for the mutex it holds);
/// several sinks at once (one replaces the other; chain them in the sink);
/// LogCaptures that overlap without nesting (each restores the sink that was
/// there when it was made); filtering by level in the runtime (the sink
/// decides).
///
/// Thread safety: any thread may log; entries reach the sink one at a time,
/// in the order their put() took the logging mutex. setLogSink may be called
/// from any thread and takes the same mutex: no entry is half-delivered to a
/// sink that is being replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QRBCommon/QRBCommonExport.h"

namespace QRB {

struct LogEntry {
  std::string module;
  std::string file;
  std::int32_t line = 0;
  std::string function;
  std::int32_t level = 0;
  std::string text;
};

using LogSink = std::function<void(const LogEntry&)>;

/// The sink that drops every entry. setLogSink recognises it (also when it
/// comes back as the previous sink and is installed again) and put() then
/// skips the entry's formatting altogether.
struct QRBLogDiscard {
  void operator()(const LogEntry&) const {}
};

class QRBCOMMON_EXPORT Logger {
 public:
  Logger(const char* module, const char* file, std::int32_t line, const char* function);
  ~Logger();

  void put(std::int32_t level, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;

 private:
  const char* module;
  const char* file;
  std::int32_t line;
  const char* function;
};

/// The fifth argument is the function's decorated name; this runtime prints the
/// qualified name given fourth and keeps the fifth for callers' symmetry.
QRBCOMMON_EXPORT Logger Log2(const char* module, const char* file, std::int32_t line,
                             const char* function, const char* prettyFunction);

/// Installs a sink and returns the previous one.
QRBCOMMON_EXPORT LogSink setLogSink(LogSink sink);

/// The line the default sink writes for an entry, without the newline.
QRBCOMMON_EXPORT std::string formatLogEntry(const LogEntry& entry);

/// Collects every entry written while it lives; restores the previous sink.
class QRBCOMMON_EXPORT LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogEntry> entries() const;
  std::vector<std::string> texts() const;
  void clear();

 private:
  struct State;
  State* state;
  LogSink previous;
};

}  // namespace QRB
