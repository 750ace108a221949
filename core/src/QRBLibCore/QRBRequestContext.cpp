#include "QRBLibCore/QRBRequestContextPrototype.h"

#include <utility>

#include <boost/algorithm/string/replace.hpp>

#include "QRBCommon/QRBErrorMessage.h"
#include "QRBCommon/QRBFormat.h"
#include "QRBLibCore/QRBErrors.h"

namespace QRB {

QRBRequestContextPrototype::QRBRequestContextPrototype()
    : QRBTimeoutHandlerPrototype(),
      mainHandler(),
      status(-2),
      reservedFlag(false),
      contextLock(),
      exclusive(false),
      progressFlag(true),
      logFlag(false),
      timeout(0),
      reservedNumber(0),
      remote(),
      taskId(),
      session(),
      connection(),
      inTransaction(false),
      synchronous(true),
      stored(false),
      lastError(),
      timeoutCallbacks(0) {}

// Qualified: a derived override is already gone by now, and the attached
// handler must still hear handleFinish.
QRBRequestContextPrototype::~QRBRequestContextPrototype() {
  QRBRequestContextPrototype::clearContext();
}

bool QRBRequestContextPrototype::isFinished() const {
  QRBLockGuard guard(contextLock);
  return status >= 0;
}

bool QRBRequestContextPrototype::isCancelled() const { return false; }

QRBRequestContextPrototype::HandlerHandle QRBRequestContextPrototype::getMainHandler() const {
  QRBLockGuard guard(contextLock);
  return mainHandler;
}

QRBRequestErrorData QRBRequestContextPrototype::getLastError() const {
  QRBLockGuard guard(contextLock);
  return lastError;
}

std::string QRBRequestContextPrototype::getTaskId() const {
  QRBLockGuard guard(contextLock);
  return taskId;
}

QRBRequestContextPrototype::ConnectionHandle QRBRequestContextPrototype::getConnection() const {
  QRBLockGuard guard(contextLock);
  return connection;
}

std::string QRBRequestContextPrototype::getSession() const { return session; }
const QRBRequestContextPrototype::remote_t& QRBRequestContextPrototype::getRemote() const {
  return remote;
}
std::int64_t QRBRequestContextPrototype::getTimeout() const { return timeout; }
void QRBRequestContextPrototype::setTimeout(std::int64_t milliseconds) { timeout = milliseconds; }
bool QRBRequestContextPrototype::getLog() const { return logFlag; }
bool QRBRequestContextPrototype::getProgress() const { return progressFlag; }
bool QRBRequestContextPrototype::isExclusive() const { return exclusive; }
bool QRBRequestContextPrototype::isInTransaction() const { return inTransaction; }
bool QRBRequestContextPrototype::isStored() const { return stored; }
bool QRBRequestContextPrototype::isAsync() const { return !synchronous; }

void QRBRequestContextPrototype::setMainHandler(HandlerHandle handler) {
  QRBLockGuard guard(contextLock);
  // The move-assignment releases the previous handler here, under the lock.
  mainHandler = std::move(handler);
}

void QRBRequestContextPrototype::clearContext() {
  QRBLockGuard guard(contextLock);
  // A time-out's handleTimeout is running without the lock: finishing now
  // would deliver handleFinish before the time-out's own callbacks. The
  // time-out path clears the context once its callback has returned.
  if (timeoutCallbacks > 0) return;
  if (status < 0) status = 1;
  // Declared after the guard: the handler's last reference, if this is it,
  // goes while the lock is still held.
  HandlerHandle finishing;
  finishing.swap(mainHandler);
  if (finishing) finishing->handleFinish();
}

void QRBRequestContextPrototype::reportProgress(const QRBRequestProgressData& progress) {
  HandlerHandle handler = getMainHandler();
  if (handler) handler->handleProgress(progress);
}

void QRBRequestContextPrototype::freportProgress(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreportProgress(format, args);
  va_end(args);
}

void QRBRequestContextPrototype::vreportProgress(const char* format, va_list args) {
  reportProgress(QRBRequestProgressData(vformatText(format, args)));
}

void QRBRequestContextPrototype::setLastError(const QRBRequestErrorData& error) {
  setLastErrorData(error);
  // The runtime takes a format: with every "%" doubled the text comes out as
  // it went in, and nothing in it can act as a conversion.
  std::string escaped = boost::algorithm::replace_all_copy(error.message, "%", "%%");
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
  setErrorMessage(escaped.c_str());
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  QRBLockGuard guard(contextLock);
  lastError = error;
}

void QRBRequestContextPrototype::fsetLastError(std::int32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsetLastError(code, format, args);
  va_end(args);
}

void QRBRequestContextPrototype::vsetLastError(std::int32_t code, const char* format,
                                               va_list args) {
  setLastError(QRBRequestErrorData(code, vformatText(format, args)));
}

boost::intrusive_ptr<QRBTimeoutHandlerPrototype> QRBRequestContextPrototype::getTimeoutHandler() {
  return boost::intrusive_ptr<QRBTimeoutHandlerPrototype>(this);
}

void QRBRequestContextPrototype::timeoutEvent(std::int64_t, std::uint32_t) {
  {
    // Counted before the handler is fetched: a clearContext that comes
    // after this point, from any thread or from inside handleTimeout, leaves
    // the finish to the clearContext below.
    QRBLockGuard guard(contextLock);
    ++timeoutCallbacks;
  }
  struct Uncount {
    QRBRequestContextPrototype& context;
    ~Uncount() {
      QRBLockGuard guard(context.contextLock);
      --context.timeoutCallbacks;
    }
  };
  {
    Uncount uncount{*this};
    // Dropped before clearContext, which may hold the handler's last reference.
    HandlerHandle handler = getMainHandler();
    if (handler) handler->handleTimeout();
  }
  clearContext();
}

}  // namespace QRB
