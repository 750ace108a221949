/// @file
/// QRBRequest: the base of every request a module sends.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "QRBLibCore/QRBLibCoreExport.h"
#include "QRBLibCore/QRBRequestContextPrototype.h"

namespace QRB {

/// QRBRequest: the base of every request a module sends. It owns the request's
/// context and creates it on first use through createContext, which derived
/// requests override to make their own context type.
///
/// @code
///   class StatusRequest : public QRB::QRBRequest {
///    protected:
///     ContextHandle createContext() const override {
///       return ContextHandle(new StatusContext);
///     }
///   };
/// @endcode
///
/// A request is a value: copies share the context handle they were made with.
/// Copies made after the first getContext or setContext share one context;
/// copies made before it create their own later. setContext with an empty
/// handle returns a request to having no context.
///
/// Thread safety: none. The on-demand creation is not guarded; use a request
/// object from one thread at a time (copies on other threads are separate
/// objects; the context they share is itself thread-safe).
///
/// Not supported: a createContext that returns an empty handle (getContext
/// would hand it on, and try again next time); sending the request itself
/// (that is the connection layer's, which the module hands the context to).
class QRBLIBCORE_EXPORT QRBRequest {
 public:
  using ContextHandle = boost::intrusive_ptr<QRBRequestContextPrototype>;

  QRBRequest();
  QRBRequest(const QRBRequest& other);
  QRBRequest& operator=(const QRBRequest& other);
  virtual ~QRBRequest();

 protected:
  /// A new plain context; derived requests return their own type.
  virtual ContextHandle createContext() const;

  /// The context, created through createContext if there is none yet.
  ContextHandle getContext() const;
  void setContext(ContextHandle given) const;

 private:
  mutable ContextHandle context;
};

}  // namespace QRB
