/// @file
/// @brief QRBSubscription: one entry in a dispatcher's table, removed when the subscription
/// is destroyed or reset.
///
/// @code
///   QRB::QRBSubscription subscription = dispatcher.subscribeScoped(receiver, 10);
///   dispatcher.handleEvent(record);   // reaches the receiver
///   subscription.reset();             // or let it go out of scope
///   dispatcher.handleEvent(record);   // does not
/// @endcode
///
/// A subscription removes exactly the entry that subscribeScoped made, and no other entry of
/// the same receiver: the receiver may be subscribed elsewhere in the table, by subscribe or by
/// another scoped subscription, and those entries stay. `unsubscribe(receiver)` still removes
/// every entry of the receiver, this one included; the subscription then holds nothing.
/// Removal has the effect of `unsubscribe`: a delivery in progress still reaches the receiver
/// if its snapshot had the entry, later deliveries do not.
///
/// A subscription may outlive its dispatcher: once the dispatcher is destroyed, active() is
/// false and destroying the subscription only lets go of it. Deliveries pay nothing for
/// subscriptions.
///
/// Not supported: copying (a subscription is moved); using one subscription object from two
/// threads at once.
///
/// Thread safety: a subscription may be destroyed, reset or queried on any thread, including
/// from inside a delivery of its own dispatcher and while another thread destroys that
/// dispatcher (which then waits for the removal to finish). It never destroys a receiver while
/// holding a lock.
#pragma once

#include <cstdint>
#include <utility>

#include "QRBLibCore/QRBSubscriberList.h"

namespace QRB {

/// A movable, non-copyable handle to one table entry, which it removes when it goes.
/// [[nodiscard]]: a subscription that is dropped at once removes its entry at once.
class [[nodiscard]] QRBSubscription {
 public:
  /// An empty subscription: active() is false.
  QRBSubscription() noexcept = default;
  /// Takes over the other's entry; the other becomes empty.
  QRBSubscription(QRBSubscription&& other) noexcept
      : anchor(std::exchange(other.anchor, nullptr)), serial(std::exchange(other.serial, 0)) {}
  /// Takes over the other's entry, then removes the one this subscription held.
  QRBSubscription& operator=(QRBSubscription&& other) noexcept {
    if (this != &other) {
      // The members change before the old entry goes: removing it may release the object
      // this subscription lives in.
      Details::QRBDispatcherAnchor* const oldAnchor =
          std::exchange(anchor, std::exchange(other.anchor, nullptr));
      const std::uint64_t oldSerial = std::exchange(serial, std::exchange(other.serial, 0));
      end(oldAnchor, oldSerial);
    }
    return *this;
  }
  QRBSubscription(const QRBSubscription&) = delete;
  QRBSubscription& operator=(const QRBSubscription&) = delete;
  /// Removes the entry, as reset() does.
  ~QRBSubscription() { reset(); }

  /// Removes the entry if the dispatcher still has it; the subscription is empty afterwards.
  /// The subscription is emptied first: the receiver released by the removal may be the object
  /// this subscription lives in, and nothing of it is touched afterwards.
  void reset() noexcept { end(std::exchange(anchor, nullptr), std::exchange(serial, 0)); }
  /// Whether the dispatcher still exists and still has this subscription's entry (false for
  /// an empty subscription, after reset() or a move, after `unsubscribe` or `unsubscribeAll`
  /// removed the entry, and once the dispatcher is destroyed). Takes the dispatcher's lock.
  bool active() const noexcept {
    return anchor != nullptr && Details::QRBSubscriberList::holdsSubscription(anchor, serial);
  }

 private:
  friend class Details::QRBSubscriberList;
  QRBSubscription(Details::QRBDispatcherAnchor* anchor_, std::uint64_t serial_) noexcept
      : anchor(anchor_), serial(serial_) {}
  static void end(Details::QRBDispatcherAnchor* held, std::uint64_t heldSerial) noexcept {
    if (held != nullptr) Details::QRBSubscriberList::endSubscription(held, heldSerial);
  }

  Details::QRBDispatcherAnchor* anchor = nullptr;  // counted
  std::uint64_t serial = 0;
};

}  // namespace QRB
