/// @file
/// QRBRequestContextPrototype: the shared state of one request sent to the
/// agent: its properties, its main handler, whether it has finished, and the
/// last error recorded for it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "QRBCommon/QRBLock.h"
#include "QRBCommon/QRBRefCounter.h"
#include "QRBConnection/QRBConnectionPrototype.h"
#include "QRBConnection/QRBTimeoutHandlerPrototype.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBLibCoreExport.h"
#include "QRBLibCore/QRBRequestErrorData.h"
#include "QRBLibCore/QRBRequestHandlerPrototype.h"

namespace QRB {

/// QRBRequestContextPrototype: the shared state of one request sent to the
/// agent: its properties, its main handler, whether it has finished, and the
/// last error recorded for it. The request object, the handlers and the
/// connection layer share it through handles.
///
/// @code
///   boost::intrusive_ptr<QRB::QRBRequestContextPrototype> ctx(
///       new QRB::QRBRequestContextPrototype);
///   ctx->setTimeout(5000);                          // milliseconds
///   ctx->setMainHandler(handler);
///   ctx->freportProgress("%d of %d done", 3, 10);   // handler->handleProgress
///   ctx->fsetLastError(-6, "bad id %d", id);        // also this thread's last error
///   ctx->clearContext();                            // handler->handleFinish, once
/// @endcode
///
/// Life: a context is running while its status is negative (a new one starts
/// at -2) and finished once it is 0 or greater; clearContext makes a running
/// context finished with status 1 and keeps any non-negative status a derived
/// context stored. A time-out calls the main handler's handleTimeout, then
/// clearContext. handleFinish is the last callback: a clearContext that comes
/// while a time-out's handleTimeout runs (from another thread, or from inside
/// handleTimeout) does nothing itself, and the time-out's own clearContext
/// finishes the request once handleTimeout has returned; until then the
/// context is still running. A finished context keeps its last error and
/// properties until its last handle goes. The destructor calls this class's own
/// clearContext, so a handler still attached gets handleFinish; a handler must
/// not make a new handle to a context that is being destroyed, and whoever
/// calls timeoutEvent holds a handle to the context for the call.
///
/// Properties (exclusive ... stored, session, remote) have no setters here:
/// derived contexts set them before the context is shared between threads.
/// The time-out, in milliseconds, has one (setTimeout), under the same rule.
/// The connection layer reaches timeoutEvent through getTimeoutHandler (the
/// QRBTimeoutHandlerPrototype base is protected, so a context does not turn
/// into a time-out handler by accident).
///
/// Not supported: changing a property (the time-out included) once the
/// context is shared; a handler that makes a new handle to a context that is
/// being destroyed.
///
/// Thread safety: any operation may be called from any thread. contextLock is
/// re-entrant and guards status, mainHandler, lastError, taskId and connection;
/// it is taken by isFinished, getMainHandler, setMainHandler, clearContext,
/// getLastError, the final store of setLastError, getTaskId and getConnection,
/// and by nothing else. clearContext holds it while handleFinish runs (a
/// handler may call back into its context) and while the handler's last
/// reference may go; reportProgress and timeoutEvent call the handler without
/// it (timeoutEvent takes it only to count the running time-out callback).
/// The properties read without the lock must not change once shared.
///
/// Failures: formatted progress and error texts are cut to 4095 characters. A
/// missing main handler is not an error: progress and time-out notices are
/// dropped and a time-out still finishes the context.
class QRBLIBCORE_EXPORT QRBRequestContextPrototype : protected QRBTimeoutHandlerPrototype,
                                                     public virtual QRBRefCounter {
 public:
  using HandlerHandle = boost::intrusive_ptr<QRBRequestHandlerPrototype>;
  using ConnectionHandle = boost::intrusive_ptr<QRBConnectionPrototype>;

  /// The remote peer of the request; derived contexts fill it in.
  struct remote_t {
    std::string host;
    /// 0 when no port is known.
    std::uint16_t port = 0;
  };

  QRBRequestContextPrototype();

  bool isFinished() const;
  const remote_t& getRemote() const;
  /// The request's time-out in milliseconds: how long the connection layer
  /// waits for the outcome before it calls timeoutEvent. 0 (a new context's
  /// value) or less: the request has no time-out.
  std::int64_t getTimeout() const;
  /// Sets the time-out, in milliseconds (see getTimeout). Like the other
  /// properties it is read without the lock: set it before the context is
  /// shared between threads, that is before the request is sent.
  void setTimeout(std::int64_t milliseconds);
  bool getLog() const;
  bool getProgress() const;
  bool isExclusive() const;
  bool isInTransaction() const;
  bool isStored() const;
  /// True for asynchronous requests; a plain context is synchronous.
  bool isAsync() const;
  QRBRequestErrorData getLastError() const;
  std::string getTaskId() const;
  std::string getSession() const;
  ConnectionHandle getConnection() const;

  /// Passes `progress` to the main handler's handleProgress, if there is one.
  void reportProgress(const QRBRequestProgressData& progress);
  /// @copydoc reportProgress
  void freportProgress(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  /// @copydoc reportProgress
  void vreportProgress(const char* format, va_list args)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 0)))
#endif
      ;

  /// Records `error` as this thread's last error, as the runtime's current error
  /// message (unchanged, whatever "%" it holds) and as this context's last error.
  void setLastError(const QRBRequestErrorData& error);
  /// @copydoc setLastError
  void fsetLastError(std::int32_t code, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;
  /// @copydoc setLastError
  void vsetLastError(std::int32_t code, const char* format, va_list args)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 0)))
#endif
      ;

  /// This context as the connection layer's time-out handler: what the layer
  /// registers for the request's time-out and whose timeoutEvent it calls when
  /// the time-out expires. The handle holds the context for as long as the
  /// layer keeps it, which also covers the timeoutEvent call.
  boost::intrusive_ptr<QRBTimeoutHandlerPrototype> getTimeoutHandler();

  // The virtual operations follow timeoutEvent in this slot order; keep it.
  virtual HandlerHandle getMainHandler() const;
  /// Replaces the main handler; the previous one is released under the lock.
  virtual void setMainHandler(HandlerHandle handler);
  virtual bool isCancelled() const;
  /// Finishes the request and detaches the main handler after its
  /// handleFinish; a second call finds no handler and does nothing. While a
  /// time-out's handleTimeout runs, the time-out path finishes instead.
  virtual void clearContext();

 protected:
  /// The main handler's handleTimeout, without the lock, then clearContext.
  /// Both numbers belong to the connection layer and are ignored.
  void timeoutEvent(std::int64_t timeoutId, std::uint32_t count) override;

  ~QRBRequestContextPrototype() override;

  HandlerHandle mainHandler;
  std::int32_t status;
  /// Free for derived contexts; this class never reads or changes it.
  bool reservedFlag;
  QRBLock contextLock;
  bool exclusive;
  bool progressFlag;
  bool logFlag;
  std::int64_t timeout;
  /// Free for derived contexts; this class never reads or changes it.
  std::int32_t reservedNumber;
  remote_t remote;
  std::string taskId;
  std::string session;
  ConnectionHandle connection;
  bool inTransaction;
  bool synchronous;
  bool stored;
  QRBRequestErrorData lastError;

 private:
  // Time-out callbacks (handleTimeout) running now, under contextLock. While
  // there are any, clearContext leaves the finishing to the time-out path.
  int timeoutCallbacks;
};

}  // namespace QRB
