/// @file
/// @brief QRBSubscription: one entry in a dispatcher's table, removed when the subscription
/// is destroyed or reset. The class page has the contract.
#pragma once

#include <cstdint>
#include <utility>

#include "QRBLibCore/QRBSubscriberList.h"

namespace QRB {

/// QRBSubscription: a movable, non-copyable handle to one table entry, which it removes when
/// it goes.
///
/// @code
///   QRB::QRBSubscription subscription = dispatcher.subscribeScoped(receiver, 10);
///   dispatcher.handleEvent(record);   // reaches the receiver
///   subscription.reset();             // or let it go out of scope
///   dispatcher.handleEvent(record);   // does not
/// @endcode
///
/// What it removes: exactly the entry that subscribeScoped made, and no other entry of the same
/// receiver: the receiver may be subscribed elsewhere in the table, by subscribe or by another
/// scoped subscription, and those entries stay. `unsubscribe(receiver)` still removes every
/// entry of the receiver, this one included; the subscription then holds nothing. Removal has
/// the effect of `unsubscribe`: a delivery in progress still reaches the receiver if its
/// snapshot had the entry, later deliveries do not.
///
/// The class and subscribeScoped are [[nodiscard]]: a subscription dropped at once has removed
/// its entry at once, which the compiler reports.
///
/// Ownership: a subscription may live in the receiver it keeps subscribed (a module that holds
/// its own subscription): reset(), assigning another subscription or destroying it may then
/// release the receiver, and with it the subscription itself, which touches nothing of itself
/// afterwards. It may outlive its dispatcher: once the dispatcher is destroyed, active() is
/// false and destroying the subscription only lets go of it. Deliveries pay nothing for
/// subscriptions.
///
/// Thread safety and re-entrancy: a subscription may be destroyed, reset or queried on any
/// thread, including from inside a delivery of its own dispatcher and while another thread
/// destroys that dispatcher (which then waits for the removal to finish). It never destroys a
/// receiver while holding a lock, so the receiver's destructor may use any dispatcher.
///
/// Failures: none; removal cannot fail (see QRBDispatcher for removal without memory).
///
/// Not supported: copying (a subscription is moved); using one subscription object from two
/// threads at once.
class [[nodiscard]] QRBSubscription {
 public:
  /// An empty subscription: active() is false.
  QRBSubscription() noexcept = default;
  /// Takes over the other's entry; the other becomes empty.
  QRBSubscription(QRBSubscription&& other) noexcept : held(std::exchange(other.held, Held{})) {}
  /// Takes over the other's entry, then removes the one this subscription held.
  QRBSubscription& operator=(QRBSubscription&& other) noexcept {
    if (this != &other) {
      // The members change before the old entry goes: removing it may release the object
      // this subscription lives in.
      end(std::exchange(held, std::exchange(other.held, Held{})));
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
  void reset() noexcept { end(std::exchange(held, Held{})); }
  /// Whether the dispatcher still exists and still has this subscription's entry (false for
  /// an empty subscription, after reset() or a move, after `unsubscribe` or `unsubscribeAll`
  /// removed the entry, and once the dispatcher is destroyed). Reads the table as a delivery
  /// does, without the dispatcher's lock.
  bool active() const noexcept {
    return held.core != nullptr &&
           Details::QRBSubscriberList::holdsSubscription(held.core, held.receiver, held.serial);
  }

 private:
  friend class Details::QRBSubscriberList;

  // What identifies the entry: the dispatcher's shared core (counted), and the entry's
  // receiver and serial.
  struct Held {
    Details::QRBSubscriberCore* core = nullptr;
    const void* receiver = nullptr;
    std::uint64_t serial = 0;
  };

  QRBSubscription(Details::QRBSubscriberCore* core, const void* receiver,
                  std::uint64_t serial) noexcept
      : held{core, receiver, serial} {}
  static void end(const Held& ending) noexcept {
    if (ending.core != nullptr) {
      Details::QRBSubscriberList::endSubscription(ending.core, ending.receiver, ending.serial);
    }
  }

  Held held;
};

}  // namespace QRB
