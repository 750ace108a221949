/// @file
/// Logging of the common runtime.
///
/// @code
///   QRB_LOG_INFO("MyModule", "env %s moved to %s", env.c_str(), host.c_str());
///   QRB::Log2("QRBLibCore", __FILE__, __LINE__, fn, fn).put(QRB::kLogInfo, "env %s", text);
/// @endcode
///
/// Log2 returns a Logger that collects one entry; put() formats it (printf
/// manner) and hands it to the sink. put() is meant to be called once per
/// Logger; a second call writes a second entry. The macros QRB_LOG_ERROR,
/// QRB_LOG_WARNING, QRB_LOG_INFO and QRB_LOG_DEBUG make that call for the
/// calling place: the module, __FILE__, __LINE__, the function's name as
/// __func__ gives it (without class or namespace) fourth, and its full
/// signature fifth; QRB_LOG_AS gives a function name of the caller's choosing
/// instead, such as a qualified one. Formats and arguments are checked
/// as printf's are (put carries the format attribute): build with -Wformat
/// (in -Wall), and -Wformat=2 also refuses a format that is not a literal.
///
/// Levels, lower the more severe: kLogError (1), kLogWarning (2), kLogInfo (3)
/// and kLogDebug (4). The runtime passes any number on and filters none; the
/// sink decides. QRBLibCore writes every entry at level 3, kLogInfo: what the
/// cache maintenance did and why. A failed QRB_ASSERT is level 1.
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
/// A thread may have a sink of its own, which takes the entries of that
/// thread instead of the process-wide sink, so that work running on several
/// threads at once (one replay per thread) gets each entry of its own, and
/// only those. setThreadLogSink installs one for the calling thread (an empty
/// function removes it: the thread's entries go to the process-wide sink
/// again); ScopedThreadLogSink and LogCapture(LogCapture::kThisThread) are the
/// scoped ways. A thread sink that is a QRBLogDiscard drops the thread's
/// entries unformatted, whatever the process-wide sink is:
/// @code
///   std::thread([&replay] {
///     QRB::ScopedThreadLogSink own([&replay](const QRB::LogEntry& e) { replay.logged(e); });
///     replay.run();                       // entries of this thread reach this replay only
///   });
/// @endcode
/// A thread sink is called on its thread, without the logging mutex (other
/// threads' entries reach their sinks meanwhile), one entry at a time, and
/// must not log itself either.
///
/// Not supported: a sink that logs (the process-wide one would wait for the
/// mutex it holds, a thread's would call itself); several sinks at once for
/// one scope (one replaces the other; chain them in the sink); LogCaptures of
/// one scope that overlap without nesting (each restores the sink that was
/// there when it was made); a thread's scoped sink or capture ended on
/// another thread; filtering by level in the runtime (the sink decides).
///
/// Thread safety: any thread may log. Entries that reach the process-wide
/// sink reach it one at a time, in the order their put() took the logging
/// mutex. setLogSink may be called from any thread and takes the same mutex:
/// no entry is half-delivered to a sink that is being replaced. A thread's
/// own sink is set and called by that thread alone; a process-wide
/// LogCapture sees the entries of threads without a sink of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QRBCommon/QRBCommonExport.h"

namespace QRB {

/// The levels of log entries (put's first argument); lower is more severe.
constexpr std::int32_t kLogError = 1;    ///< something failed (a QRB_ASSERT that did not hold)
constexpr std::int32_t kLogWarning = 2;  ///< something is wrong, and the work goes on
constexpr std::int32_t kLogInfo = 3;     ///< what was done and why: every QRBLibCore entry
constexpr std::int32_t kLogDebug = 4;    ///< detail for whoever works on the module

struct LogEntry {
  std::string module;
  std::string file;
  std::int32_t line = 0;
  std::string function;
  std::int32_t level = 0;
  std::string text;
};

using LogSink = std::function<void(const LogEntry&)>;

/// The sink that drops every entry. setLogSink and setThreadLogSink recognise
/// it (also when it comes back as the previous sink and is installed again)
/// and put() then skips the entry's formatting altogether.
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

/// Installs the process-wide sink and returns the previous one.
QRBCOMMON_EXPORT LogSink setLogSink(LogSink sink);

/// Installs a sink for the calling thread's entries (empty: none, so that they
/// go to the process-wide sink) and returns the thread's previous one.
QRBCOMMON_EXPORT LogSink setThreadLogSink(LogSink sink);

/// Gives the calling thread a sink of its own while it lives, then the
/// thread's previous one back. Made and destroyed on the same thread.
class QRBCOMMON_EXPORT ScopedThreadLogSink {
 public:
  explicit ScopedThreadLogSink(LogSink sink);
  ~ScopedThreadLogSink();
  ScopedThreadLogSink(const ScopedThreadLogSink&) = delete;
  ScopedThreadLogSink& operator=(const ScopedThreadLogSink&) = delete;

 private:
  LogSink previous;
};

/// The line the default sink writes for an entry, without the newline.
QRBCOMMON_EXPORT std::string formatLogEntry(const LogEntry& entry);

/// Collects every entry written while it lives; restores the previous sink.
/// By default it is the process-wide sink, and sees the entries of every
/// thread that has no sink of its own; kThisThread makes it the calling
/// thread's sink, seeing that thread's entries alone (then it must be
/// destroyed on that thread).
class QRBCOMMON_EXPORT LogCapture {
 public:
  enum Scope { kProcess, kThisThread };

  LogCapture();
  explicit LogCapture(Scope scope);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogEntry> entries() const;
  std::vector<std::string> texts() const;
  void clear();

 private:
  struct State;
  State* state;
  Scope scope;
  LogSink previous;
};

}  // namespace QRB

#if defined(__GNUC__)
#define QRB_LOG_SIGNATURE __PRETTY_FUNCTION__
#else
#define QRB_LOG_SIGNATURE __func__
#endif

/// One entry of `level` from `module`, placed at the calling line and named by
/// the calling function; the rest is put()'s format and its arguments.
#define QRB_LOG(level, module, ...) \
  ::QRB::Log2((module), __FILE__, __LINE__, __func__, QRB_LOG_SIGNATURE).put((level), __VA_ARGS__)
#define QRB_LOG_ERROR(module, ...) QRB_LOG(::QRB::kLogError, module, __VA_ARGS__)
#define QRB_LOG_WARNING(module, ...) QRB_LOG(::QRB::kLogWarning, module, __VA_ARGS__)
#define QRB_LOG_INFO(module, ...) QRB_LOG(::QRB::kLogInfo, module, __VA_ARGS__)
#define QRB_LOG_DEBUG(module, ...) QRB_LOG(::QRB::kLogDebug, module, __VA_ARGS__)

/// The same, named by `function` (given fourth and fifth), for entries whose
/// function name is a fixed text, such as a qualified name.
#define QRB_LOG_AS(function, level, module, ...) \
  ::QRB::Log2((module), __FILE__, __LINE__, (function), (function)).put((level), __VA_ARGS__)
