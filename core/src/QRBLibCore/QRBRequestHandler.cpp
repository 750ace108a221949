/*
 * Gives a request handler its default reactions. Start, finish and progress do nothing, while
 * timeout, cancel, broken and disconnect each become a fixed negative code that defaultHandleError
 * turns into an error record and passes to handleError. A handler that deals with errors in that
 * one method therefore hears of all four endings.
 */
#include "QRBLibCore/QRBRequestHandlerPrototype.h"

#include <utility>

#include "QRBErrorsWithoutArguments.h"
#include "QRBLibCore/QRBErrors.h"
#include "QRBLibCore/QRBRequestContextPrototype.h"

namespace QRB {

QRBRequestHandlerPrototype::QRBRequestHandlerPrototype() = default;
QRBRequestHandlerPrototype::~QRBRequestHandlerPrototype() = default;

void QRBRequestHandlerPrototype::handleStart() {}
void QRBRequestHandlerPrototype::handleFinish() {}
void QRBRequestHandlerPrototype::handleProgress(const QRBRequestProgressData&) {}

void QRBRequestHandlerPrototype::handleTimeout() { defaultHandleError(-2); }
void QRBRequestHandlerPrototype::handleCancel() { defaultHandleError(-3); }
void QRBRequestHandlerPrototype::handleBroken() { defaultHandleError(-5); }
void QRBRequestHandlerPrototype::handleDisconnect() { defaultHandleError(-4); }

// The handle comes by value, so the reset drops this call's own reference; a caller that passed a
// copy keeps its own.
bool QRBRequestHandlerPrototype::doCancel(HandlerHandle handler) {
  handler.reset();
  return true;
}

void QRBRequestHandlerPrototype::setContext(ContextHandle given) { context = std::move(given); }

void QRBRequestHandlerPrototype::defaultHandleError(std::int32_t code) {
  QRBRequestErrorData error(code);
  // No arguments to give: a module's text for `code` may still hold
  // conversions, which must not read what was never passed.
  Details::formatErrorWithoutArguments(QRBLibErrors, code, &error.message);
  handleError(error);
}

QRBRequestHandlerPrototype::ContextHandle QRBRequestHandlerPrototype::getContext() {
  return context;
}

}  // namespace QRB
