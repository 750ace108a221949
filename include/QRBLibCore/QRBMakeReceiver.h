/// @file
/// @brief QRB::makeReceiver<T>: a receiver of records of type T made from a callable, for the
/// cases where a class of its own would be all boilerplate.
///
/// @code
///   auto subscription = dispatcher.subscribeScoped(
///       QRB::makeReceiver<Record>([&](const Record& r) { seen.push_back(r.value); }), 10);
///
///   auto withLosses = QRB::makeReceiver<Record>(
///       [](const Record& r) { use(r); },
///       [](const QRB::QRBEID& eid) { resync(eid); });   // handleEventLoss
/// @endcode
///
/// The callables are moved (or copied) into the receiver, a counted object like any other
/// QRBReceiver<T>: it lives as long as some handle, table entry or delivery holds it, and so do
/// whatever the callables captured. Without a loss callable, losses are ignored. A delivery to a
/// callable receiver costs one virtual call, as to a class receiver, plus the callable's own.
///
/// Not supported: callables that cannot be called with `const T&` (or, for losses, with
/// `const QRBEID&`), which fail to compile with a message that says so; changing the callables
/// after the receiver is made.
///
/// Thread safety: the receiver adds none. Deliveries on several threads call the callable
/// concurrently, as they would call a class receiver's handleEvent, so a callable that keeps
/// state guards it.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <type_traits>
#include <utility>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBLibCore/QRBReceiver.h"

namespace QRB {
namespace Details {

/// The receiver behind makeReceiver(callable): losses are ignored.
template <class T, class OnEvent>
class QRBCallableReceiver : public QRBReceiver<T> {
 public:
  /// Takes over the callable.
  explicit QRBCallableReceiver(OnEvent onEvent_) : onEvent(std::move(onEvent_)) {}
  /// Calls the callable with the record.
  void handleEvent(const T& record) override { onEvent(record); }

 protected:
  /// Reached only through the last release.
  ~QRBCallableReceiver() override = default;

 private:
  OnEvent onEvent;
};

/// The receiver behind makeReceiver(callable, lossCallable).
template <class T, class OnEvent, class OnLoss>
class QRBCallableLossReceiver final : public QRBCallableReceiver<T, OnEvent> {
 public:
  /// Takes over both callables.
  QRBCallableLossReceiver(OnEvent onEvent_, OnLoss onLoss_)
      : QRBCallableReceiver<T, OnEvent>(std::move(onEvent_)), onLoss(std::move(onLoss_)) {}
  /// Calls the loss callable with the identifier.
  void handleEventLoss(const QRBEID& eid) override { onLoss(eid); }

 private:
  ~QRBCallableLossReceiver() override = default;

  OnLoss onLoss;
};

}  // namespace Details

/// A receiver whose handleEvent calls `onEvent(record)`; losses are ignored.
template <class T, class OnEvent>
boost::intrusive_ptr<QRBReceiver<T>> makeReceiver(OnEvent&& onEvent) {
  using Callable = std::decay_t<OnEvent>;
  static_assert(std::is_invocable_v<Callable&, const T&>,
                "makeReceiver<T>(callable): the callable must accept a const T&");
  return boost::intrusive_ptr<QRBReceiver<T>>(
      new Details::QRBCallableReceiver<T, Callable>(std::forward<OnEvent>(onEvent)));
}

/// A receiver whose handleEvent calls `onEvent(record)` and whose handleEventLoss calls
/// `onLoss(eid)`.
template <class T, class OnEvent, class OnLoss>
boost::intrusive_ptr<QRBReceiver<T>> makeReceiver(OnEvent&& onEvent, OnLoss&& onLoss) {
  using Callable = std::decay_t<OnEvent>;
  using LossCallable = std::decay_t<OnLoss>;
  static_assert(std::is_invocable_v<Callable&, const T&>,
                "makeReceiver<T>(callable, lossCallable): the callable must accept a const T&");
  static_assert(std::is_invocable_v<LossCallable&, const QRBEID&>,
                "makeReceiver<T>(callable, lossCallable): the loss callable must accept a "
                "const QRBEID&");
  return boost::intrusive_ptr<QRBReceiver<T>>(
      new Details::QRBCallableLossReceiver<T, Callable, LossCallable>(
          std::forward<OnEvent>(onEvent), std::forward<OnLoss>(onLoss)));
}

}  // namespace QRB
