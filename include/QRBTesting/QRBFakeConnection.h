/// @file
/// QRBFakeConnection: the connection layer's part in a request, played on
/// demand by a test, so that a module's handler can be driven down every path
/// of QRBRequestHandlerPrototype without an agent, threads or clocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "QRBConnection/QRBTimeoutHandlerPrototype.h"
#include "QRBLibCore/QRBRequestContextPrototype.h"
#include "QRBLibCore/QRBRequestErrorData.h"
#include "QRBTesting/QRBTestingExport.h"

namespace QRB {

/// QRBFakeConnection: the connection layer's part in a request, played on
/// demand by a test, so that a module's handler can be driven down every path
/// of QRBRequestHandlerPrototype without an agent, threads or clocks.
///
/// @code
///   boost::intrusive_ptr<QRB::QRBRequestContextPrototype> context(
///       new QRB::QRBRequestContextPrototype);
///   context->setTimeout(5000);                    // milliseconds
///   context->setMainHandler(handler);             // the module's handler
///   QRB::QRBFakeConnection connection(context);   // "the request was sent"
///   connection.progress("half way");              // handler->handleProgress
///   connection.advance(std::chrono::milliseconds(5000));   // the time-out:
///   // handler->handleTimeout (by default handleError -2), then handleFinish
/// @endcode
///
/// It takes the request's context the way the connection layer does when a
/// module sends a request: it holds a handle to it (and to its time-out
/// handler) until it is destroyed, and starts the request's clock at 0. Each
/// operation is one thing the connection layer does, done at once on the
/// calling thread, and nothing happens between them:
/// @code{.unparsed}
///   start()              the main handler's handleStart
///   progress(text)       the context's reportProgress: the handler's handleProgress
///   replyOk()            the main handler's handleOk
///   replyError(code, text)  the main handler's handleError with that code and
///                        text, as the agent's reply carries them (the same with
///                        a QRBRequestErrorData)
///   cancelled()          the main handler's handleCancel  (default: error -3)
///   broken()             the main handler's handleBroken  (default: error -5)
///   disconnected()       the main handler's handleDisconnect (default: error -4)
///   timeOut()            the context's timeoutEvent: handleTimeout, then clearContext
///   finish()             the context's clearContext: handleFinish, the handler detached
///   advance(ms)          moves the clock; when it first reaches the context's
///                        time-out (getTimeout(), in milliseconds, if above 0)
///                        while the request is still running, calls timeOut()
/// @endcode
/// The handler is the context's main handler at the moment of each call, as
/// the connection layer finds it; once the request has finished (finish, or a
/// time-out) there is none, so later replies reach nobody, as they would. The
/// fake records nothing itself: what the handler did is the test's oracle, and
/// the context's getLastError and isFinished tell the rest.
///
/// Not supported: sending a request's messages (the fake has no agent; a
/// module's own message building is tested on its own); several requests on
/// one fake (make one per context); waiting in real time.
///
/// Thread safety: any operation may be called from any thread, also while
/// another runs (runTogether in QRBRunTogether.h does that), so a module's own
/// locking meets the same overlaps as with the connection layer; the calls
/// into the handler are made without any lock of the fake. The handler's
/// callbacks run on the thread that called the operation.
class QRBTESTING_EXPORT QRBFakeConnection {
 public:
  using ContextHandle = boost::intrusive_ptr<QRBRequestContextPrototype>;

  /// Takes `context`, as the connection layer takes a request that is sent.
  /// An empty handle is refused with std::invalid_argument.
  explicit QRBFakeConnection(ContextHandle context);
  /// Drops the handles; a context that nobody else holds is destroyed now (and
  /// a handler still attached to it gets handleFinish).
  ~QRBFakeConnection();
  QRBFakeConnection(const QRBFakeConnection&) = delete;
  QRBFakeConnection& operator=(const QRBFakeConnection&) = delete;

  /// The context the fake drives.
  const ContextHandle& context() const { return driven; }

  /// The request has started: the main handler's handleStart, if there is a
  /// main handler.
  void start();
  /// A progress report of the agent: the context's reportProgress with `text`,
  /// which passes it to the main handler's handleProgress.
  void progress(const std::string& text);
  /// The agent's reply says success: the main handler's handleOk.
  void replyOk();
  /// The agent's reply says failure: the main handler's handleError with
  /// `code` and `text` as the reply carries them.
  void replyError(std::int32_t code, const std::string& text);
  /// @copydoc replyError(std::int32_t, const std::string&)
  void replyError(const QRBRequestErrorData& error);
  /// The request was cancelled: the main handler's handleCancel (by default
  /// handleError with -3).
  void cancelled();
  /// The agent's reply could not be parsed: the main handler's handleBroken
  /// (by default handleError with -5).
  void broken();
  /// The connection was closed: the main handler's handleDisconnect (by
  /// default handleError with -4).
  void disconnected();
  /// The request's time-out expired: the context's timeoutEvent, which calls
  /// the main handler's handleTimeout (by default handleError with -2) and
  /// then finishes the context; a later advance fires no second time-out.
  void timeOut();
  /// The request is over: the context's clearContext, which calls the main
  /// handler's handleFinish and detaches it.
  void finish();

  /// Moves the request's clock on by `elapsed` (negative amounts count as 0).
  /// True when this call fired the time-out: the clock reached getTimeout()
  /// for the first time, the request was still running and no timeOut() had
  /// fired it yet.
  bool advance(std::chrono::milliseconds elapsed);
  /// Time since the request was sent, on the fake's clock.
  std::chrono::milliseconds elapsed() const;

 private:
  ContextHandle driven;
  boost::intrusive_ptr<QRBTimeoutHandlerPrototype> timer;
  mutable std::mutex clockMutex;
  std::chrono::milliseconds clock{0};
  bool timedOut = false;
};

}  // namespace QRB
