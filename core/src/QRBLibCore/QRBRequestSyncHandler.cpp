#include "QRBLibCore/QRBRequestSyncHandlerPrototype.h"

#include <utility>

namespace QRB {

QRBRequestSyncHandlerPrototype::QRBRequestSyncHandlerPrototype() = default;

// mainContext goes here; the base destructor then drops the inherited context.
QRBRequestSyncHandlerPrototype::~QRBRequestSyncHandlerPrototype() = default;

int QRBRequestSyncHandlerPrototype::cancel() { return -1; }

void QRBRequestSyncHandlerPrototype::handleOk() { setLastError(QRBRequestErrorData(0)); }

void QRBRequestSyncHandlerPrototype::handleError(const QRBRequestErrorData& error) {
  setLastError(error);
}

void QRBRequestSyncHandlerPrototype::handleProgress(const QRBRequestProgressData& progress) {
  // The handle fetched once is the one called: it keeps that handler alive, and
  // a second fetch could find the main handler already detached.
  ContextHandle current = getContext();
  HandlerHandle mainHandler = current ? current->getMainHandler() : HandlerHandle();
  if (mainHandler && mainHandler.get() != this) mainHandler->handleProgress(progress);
}

void QRBRequestSyncHandlerPrototype::setContext(ContextHandle given) {
  if (!given) {
    if (QRBRequestHandlerPrototype::getContext()) {
      QRBRequestHandlerPrototype::setContext(ContextHandle());
    } else {
      mainContext.reset();
    }
    return;
  }
  if (given->getMainHandler().get() == this) {
    mainContext = std::move(given);
  } else {
    QRBRequestHandlerPrototype::setContext(std::move(given));
  }
}

QRBRequestSyncHandlerPrototype::ContextHandle QRBRequestSyncHandlerPrototype::getContext() {
  if (!mainContext && !QRBRequestHandlerPrototype::getContext()) {
    // A plain context has no main handler, so it lands in the inherited field.
    setContext(ContextHandle(new QRBRequestContextPrototype));
  }
  ContextHandle other = QRBRequestHandlerPrototype::getContext();
  return other ? other : mainContext;
}

QRBRequestErrorData QRBRequestSyncHandlerPrototype::getLastError() {
  // Empty only when a derived setContext declined to store the new context.
  ContextHandle current = getContext();
  return current ? current->getLastError() : QRBRequestErrorData();
}

void QRBRequestSyncHandlerPrototype::setLastError(const QRBRequestErrorData& error) {
  if (mainContext) mainContext->setLastError(error);
  ContextHandle current = getContext();
  if (current) current->setLastError(error);
}

}  // namespace QRB
