/// @file
/// QRBRequestHandlerPrototype: the base of the objects that receive a request's
/// outcome: start, progress, success or error, time-out, cancellation, a broken
/// reply, a lost connection and, last of all, the finish.
#pragma once

#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "QRBCommon/QRBRefCounter.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBLibCoreExport.h"
#include "QRBLibCore/QRBRequestErrorData.h"

namespace QRB {

class QRBRequestContextPrototype;

/// QRBRequestHandlerPrototype: the base of the objects that receive a request's
/// outcome: start, progress, success or error, time-out, cancellation, a broken
/// reply, a lost connection and, last of all, the finish.
///
/// @code
///   class MyHandler : public QRB::QRBRequestHandlerPrototype {
///    public:
///     int cancel() override { return 0; }
///     void handleOk() override { ... }
///     void handleError(const QRB::QRBRequestErrorData& e) override { ... }
///   };
///   boost::intrusive_ptr<QRB::QRBRequestHandlerPrototype> h(new MyHandler);
///   context->setMainHandler(h);
/// @endcode
///
/// Every failure callback defaults to one handleError with a code and text of
/// QRBLibErrors: handleTimeout -2, handleCancel -3, handleBroken -5,
/// handleDisconnect -4. The request context calls handleProgress, handleTimeout
/// and handleFinish; everything else comes from the connection layer and the
/// modules. handleFinish is the last callback the library makes for a request.
///
/// The handler only stores its context handle (setContext/getContext) and calls
/// nothing on it; include QRBRequestContextPrototype.h to work with it.
///
/// Not supported: handlers that are not on the heap (the last release deletes
/// them); a callback after handleFinish from the library (there is none; the
/// connection layer's own callbacks after the end are its business, and
/// progress reported at the moment of the end may still arrive, since the
/// context reports it without its lock).
///
/// Thread safety: a handler has no lock. Its callbacks run on whichever thread
/// the context or the connection layer uses; handleFinish runs under the
/// context's lock, handleProgress and handleTimeout without it. The context
/// field is not locked: give a handler its context before several threads use
/// it. Handlers are counted objects: create them with new, hold them by handle.
class QRBLIBCORE_EXPORT QRBRequestHandlerPrototype : public virtual QRBRefCounter {
 public:
  using HandlerHandle = boost::intrusive_ptr<QRBRequestHandlerPrototype>;
  using ContextHandle = boost::intrusive_ptr<QRBRequestContextPrototype>;

  QRBRequestHandlerPrototype();

  // The virtual operations are declared in their slot order; keep it.
  virtual int cancel() = 0;
  virtual void handleStart();
  virtual void handleFinish();
  virtual void handleOk() = 0;
  virtual void handleError(const QRBRequestErrorData& error) = 0;
  virtual void handleProgress(const QRBRequestProgressData& progress);
  virtual void handleTimeout();
  virtual void handleCancel();
  virtual void handleBroken();
  virtual void handleDisconnect();
  /// Drops `handler` and returns true.
  virtual bool doCancel(HandlerHandle handler);
  virtual void setContext(ContextHandle context);

 protected:
  /// handleError with `code` and its text, looked up as formatError with
  /// QRBLibErrors does (`"unknown error : <code>"` for a code no map knows). There
  /// are no arguments, so the text comes as it stands: "%%" gives "%", any other
  /// conversion stays as written and reads nothing.
  virtual void defaultHandleError(std::int32_t code);
  virtual ContextHandle getContext();

  ~QRBRequestHandlerPrototype() override;

 private:
  ContextHandle context;
};

}  // namespace QRB
