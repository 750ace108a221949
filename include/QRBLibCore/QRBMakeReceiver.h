/// @file
/// @brief QRB::makeReceiver: a receiver of records of type T made from a callable, for the
/// cases where a class of its own would be all boilerplate.
///
/// @code
///   // The record type comes from the callable's parameter:
///   auto subscription = dispatcher.subscribeScoped(
///       QRB::makeReceiver([&](const Record& r) { seen.push_back(r.value); }), 10);
///
///   auto withLosses = QRB::makeReceiver(
///       [](const Record& r) { use(r); },
///       [](const QRB::QRBEID& eid) { resync(eid); });   // handleEventLoss
///
///   // Named, where the callable does not say it (a generic lambda):
///   auto any = QRB::makeReceiver<Record>([](const auto& r) { use(r); });
/// @endcode
///
/// The record type T is deduced when the callable says it unambiguously: a lambda, function
/// object or function pointer with exactly one call operator (not a template, not overloaded)
/// that takes one parameter, `const T&` or `T` by value. makeReceiver<T>(...) names it
/// explicitly and works for every callable that accepts a `const T&`. Either way the result is a
/// `boost::intrusive_ptr<QRBReceiver<T>>`.
///
/// The callables are moved (or copied) into the receiver, a counted object like any other
/// QRBReceiver<T>: it lives as long as some handle, table entry or delivery holds it, and so do
/// whatever the callables captured. Without a loss callable, losses are ignored. A delivery to a
/// callable receiver costs one virtual call, as to a class receiver, plus the callable's own.
///
/// Not supported: deducing T from a generic lambda, an overloaded or templated call operator, or
/// a parameter that is not `const T&` or `T` (a non-const `T&` could change a record every
/// receiver shares): these fail to compile with a message that says to name the type, or why
/// the callable does not fit; callables that cannot be called with `const T&` (or, for losses,
/// with `const QRBEID&`), which fail to compile with a message that says so; changing the
/// callables after the receiver is made.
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

/// The default template argument of makeReceiver: "deduce T from the callable".
struct QRBDeducedRecord;

/// The parameter of a callable with one non-template, non-overloaded call operator taking one
/// argument; `void` when there is no such single parameter.
template <class Signature>
struct QRBSoleParameter {
  using type = void;
};
template <class R, class P>
struct QRBSoleParameter<R (*)(P)> {
  using type = P;
};
template <class R, class P>
struct QRBSoleParameter<R (*)(P) noexcept> {
  using type = P;
};
// Every qualification a call operator may carry; the parameter is what matters.
#define QRB_SOLE_PARAMETER_OF_MEMBER(QUALIFIERS)    \
  template <class R, class C, class P>              \
  struct QRBSoleParameter<R (C::*)(P) QUALIFIERS> { \
    using type = P;                                 \
  };
QRB_SOLE_PARAMETER_OF_MEMBER()
QRB_SOLE_PARAMETER_OF_MEMBER(const)
QRB_SOLE_PARAMETER_OF_MEMBER(&)
QRB_SOLE_PARAMETER_OF_MEMBER(const&)
QRB_SOLE_PARAMETER_OF_MEMBER(noexcept)
QRB_SOLE_PARAMETER_OF_MEMBER(const noexcept)
QRB_SOLE_PARAMETER_OF_MEMBER(&noexcept)
QRB_SOLE_PARAMETER_OF_MEMBER(const& noexcept)
#undef QRB_SOLE_PARAMETER_OF_MEMBER

/// The callable's call signature: a function pointer as it is, a class type by its one call
/// operator; `void` when there is not exactly one (a generic lambda, an overload set).
template <class F, class = void>
struct QRBCallSignature {
  using type = void;
};
template <class F>
struct QRBCallSignature<F, std::enable_if_t<std::is_pointer_v<F>>> {
  using type = F;
};
template <class F>
struct QRBCallSignature<F, std::void_t<decltype(&F::operator())>> {
  using type = decltype(&F::operator());
};

/// The record type a callable receives: T from a parameter `const T&` or `T` (by value,
/// const or not); `void` for anything else.
template <class F>
struct QRBDeducedRecordOf {
  using Parameter = typename QRBSoleParameter<typename QRBCallSignature<F>::type>::type;
  using Plain = std::remove_cv_t<std::remove_reference_t<Parameter>>;
  static constexpr bool fits =
      !std::is_void_v<Parameter> &&
      (!std::is_reference_v<Parameter> ||
       std::is_same_v<Parameter, std::add_lvalue_reference_t<const Plain>>);
  using type = std::conditional_t<fits, Plain, void>;
};

/// T when given, else the record type deduced from the callable (`void` when it cannot be).
template <class T, class F>
using QRBReceiverRecordT =
    typename std::conditional_t<std::is_same_v<T, QRBDeducedRecord>, QRBDeducedRecordOf<F>,
                                std::enable_if<true, T>>::type;

/// Refuses, with a message, a callable whose record type cannot be deduced.
template <class T, class F>
constexpr void checkRecordDeduced() {
  static_assert(!std::is_void_v<QRBReceiverRecordT<T, F>>,
                "makeReceiver(callable): the record type cannot be deduced from this callable "
                "(it needs exactly one call operator taking const T& or T); name it: "
                "makeReceiver<T>(callable)");
}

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

/// A receiver whose handleEvent calls `onEvent(record)`; losses are ignored. T is deduced
/// from the callable's parameter when it is not given.
template <class T = Details::QRBDeducedRecord, class OnEvent>
auto makeReceiver(OnEvent&& onEvent) {
  using Callable = std::decay_t<OnEvent>;
  using Record = Details::QRBReceiverRecordT<T, Callable>;
  Details::checkRecordDeduced<T, Callable>();
  if constexpr (!std::is_void_v<Record>) {
    static_assert(std::is_invocable_v<Callable&, const Record&>,
                  "makeReceiver<T>(callable): the callable must accept a const T&");
    return boost::intrusive_ptr<QRBReceiver<Record>>(
        new Details::QRBCallableReceiver<Record, Callable>(std::forward<OnEvent>(onEvent)));
  }
}

/// A receiver whose handleEvent calls `onEvent(record)` and whose handleEventLoss calls
/// `onLoss(eid)`. T is deduced from the first callable's parameter when it is not given.
template <class T = Details::QRBDeducedRecord, class OnEvent, class OnLoss>
auto makeReceiver(OnEvent&& onEvent, OnLoss&& onLoss) {
  using Callable = std::decay_t<OnEvent>;
  using LossCallable = std::decay_t<OnLoss>;
  using Record = Details::QRBReceiverRecordT<T, Callable>;
  Details::checkRecordDeduced<T, Callable>();
  if constexpr (!std::is_void_v<Record>) {
    static_assert(std::is_invocable_v<Callable&, const Record&>,
                  "makeReceiver<T>(callable, lossCallable): the callable must accept a const T&");
    static_assert(std::is_invocable_v<LossCallable&, const QRBEID&>,
                  "makeReceiver<T>(callable, lossCallable): the loss callable must accept a "
                  "const QRBEID&");
    return boost::intrusive_ptr<QRBReceiver<Record>>(
        new Details::QRBCallableLossReceiver<Record, Callable, LossCallable>(
            std::forward<OnEvent>(onEvent), std::forward<OnLoss>(onLoss)));
  }
}

}  // namespace QRB
