/*
 * Keeps a request's context, which getContext creates on first need and setContext can replace.
 */
#include "QRBLibCore/QRBRequest.h"

#include <utility>

namespace QRB {

QRBRequest::QRBRequest() = default;
QRBRequest::QRBRequest(const QRBRequest& other) = default;
QRBRequest& QRBRequest::operator=(const QRBRequest& other) = default;
QRBRequest::~QRBRequest() = default;

QRBRequest::ContextHandle QRBRequest::createContext() const {
  return ContextHandle(new QRBRequestContextPrototype);
}

QRBRequest::ContextHandle QRBRequest::getContext() const {
  if (!context) context = createContext();
  return context;
}

// An empty handle resets the request: the next getContext finds none and calls createContext
// again.
void QRBRequest::setContext(ContextHandle given) const { context = std::move(given); }

}  // namespace QRB
