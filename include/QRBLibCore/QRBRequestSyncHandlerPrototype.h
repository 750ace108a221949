/// @file
/// QRBRequestSyncHandlerPrototype: a ready-made handler that records the
/// request's outcome in its context, for callers that want it as a value.
#pragma once

#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBLibCoreExport.h"
#include "QRBLibCore/QRBRequestContextPrototype.h"  // IWYU pragma: export
#include "QRBLibCore/QRBRequestErrorData.h"
#include "QRBLibCore/QRBRequestHandlerPrototype.h"

namespace QRB {

/// QRBRequestSyncHandlerPrototype: a ready-made handler that records the
/// request's outcome in its context, for callers that want it as a value.
///
/// @code
///   boost::intrusive_ptr<QRB::QRBRequestSyncHandlerPrototype> h(
///       new QRB::QRBRequestSyncHandlerPrototype);
///   context->setMainHandler(h);
///   h->setContext(context);          // kept as the main context
///   ... the request runs and ends ...
///   QRB::QRBRequestErrorData outcome = h->getLastError();   // code 0: success
/// @endcode
///
/// It keeps two contexts: mainContext, the one whose main handler it is, and
/// the inherited context for any other. An empty handle given to setContext
/// clears one of them per call, context first. A handler never given a context
/// makes a plain one on first use, so getLastError and the outcome callbacks
/// always work. Progress is passed on only when the context's main handler is
/// another handler; a handler that is itself the main handler drops it.
///
/// The library never waits for a request: whoever waits reads getLastError
/// once the request has finished. The outcome stays readable after the
/// context has been cleared.
///
/// Not supported: waiting for the outcome (the handler only records it; a
/// caller that waits uses its own means, such as handleFinish in a derived
/// class); cancelling through it (cancel returns -1).
///
/// Thread safety: the two context fields are not locked, nor is the on-demand
/// creation of a context: give the handler its context before several threads
/// use it, and do not call setContext while another thread uses the handler.
/// The outcome itself is stored under the context's lock.
class QRBLIBCORE_EXPORT QRBRequestSyncHandlerPrototype : public QRBRequestHandlerPrototype {
 public:
  QRBRequestSyncHandlerPrototype();

  /// Returns -1; a synchronous request cannot be cancelled from here.
  int cancel() override;
  void handleOk() override;
  void handleError(const QRBRequestErrorData& error) override;
  void handleProgress(const QRBRequestProgressData& progress) override;
  void setContext(ContextHandle given) override;

  /// The request's outcome: code 0 with an empty message until an error is
  /// recorded, and after handleOk.
  QRBRequestErrorData getLastError();

 protected:
  /// The inherited context if set, otherwise mainContext; never empty.
  ContextHandle getContext() override;

  ~QRBRequestSyncHandlerPrototype() override;

 private:
  void setLastError(const QRBRequestErrorData& error);

  ContextHandle mainContext;
};

}  // namespace QRB
