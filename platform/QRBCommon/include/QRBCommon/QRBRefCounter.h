/// @file
/// QRBRefCounter: the one reference-count base of every long-lived object.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>  // IWYU pragma: keep

#include "QRBCommon/QRBAssert.h"

namespace QRB {

namespace noncopyable_ {
class noncopyable {
 protected:
  noncopyable() = default;
  ~noncopyable() = default;

 public:
  noncopyable(const noncopyable&) = delete;
  noncopyable& operator=(const noncopyable&) = delete;
};
}  // namespace noncopyable_

class QRBRefCounter;
void intrusive_ptr_add_ref(const QRBRefCounter* object) noexcept;
void intrusive_ptr_release(const QRBRefCounter* object) noexcept;

/// QRBRefCounter: the one reference-count base of every long-lived object.
///
/// Receivers, request contexts, handlers, access objects and the environment
/// cache derive from it as a *public virtual* base, so an object that inherits
/// several counted bases still has exactly one count. Handles are
/// boost::intrusive_ptr; the two hooks below are found by argument-dependent
/// lookup for every class derived from QRBRefCounter.
///
/// @code
///   class MyReceiver : public QRB::QRBReceiver<QRB::QRBEvent> { ... };
///   boost::intrusive_ptr<MyReceiver> r(new MyReceiver);   // count 1
///   auto copy = r;                                         // count 2
/// @endcode
///
/// Everything here is inline and exported by no library: every module compiles
/// the same layout and the same add/release protocol, and an object made in one
/// module may be released in another.
///
/// A handle adopts a raw pointer without a word: boost::intrusive_ptr converts
/// from `T*` implicitly, so `dispatcher.subscribe(&localReceiver, 0)` compiles,
/// and the last release would then delete an object on the stack. Give handles
/// only objects made with `new`. The first adoption of an object (its count
/// going from 0 to 1) checks that it is not on the calling thread's stack, and
/// reports one that is as a failed QRB_ASSERT ("Assertion failed: an object on
/// the stack was given to a handle") before anything else happens; objects in
/// static storage, or on another thread's stack, are not told apart from heap
/// ones.
///
/// Not supported: objects that are not on the heap must never be given to a
/// handle (the last release deletes them); counted objects are never copied.
class QRBRefCounter : private noncopyable_::noncopyable {
 public:
  QRBRefCounter() noexcept : refCount(0) {}
  virtual ~QRBRefCounter() = default;

  /// The number of non-empty handles to the object; for tests and diagnostics
  /// only (the value may be stale by the time it is read).
  std::int32_t useCount() const noexcept { return refCount.load(std::memory_order_relaxed); }

 private:
  friend void intrusive_ptr_add_ref(const QRBRefCounter* object) noexcept;
  friend void intrusive_ptr_release(const QRBRefCounter* object) noexcept;

  mutable std::atomic<std::int32_t> refCount;
};

namespace Details {

// The calling thread's stack, [low, high), found once per thread (0 and 0 where the
// platform does not say).
struct QRBThreadStack {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
  QRBThreadStack() noexcept {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void* base = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &base, &size) == 0) {
      low = reinterpret_cast<std::uintptr_t>(base);
      high = low + size;
    }
    pthread_attr_destroy(&attributes);
  }
};

// Whether `object` lies on the calling thread's stack. Only a first adoption asks, so the
// thread's first one pays for finding its stack and every copy of a handle pays nothing.
inline bool onThisThreadsStack(const void* object) noexcept {
  static thread_local const QRBThreadStack stack;
  const auto at = reinterpret_cast<std::uintptr_t>(object);
  return at >= stack.low && at < stack.high;
}

}  // namespace Details

// A new reference is made from an existing one, which already keeps the object
// alive, so the increment needs no ordering. The first one adopts the object
// from `new` (see the class comment).
inline void intrusive_ptr_add_ref(const QRBRefCounter* object) noexcept {
  if (object->refCount.fetch_add(1, std::memory_order_relaxed) == 0 &&
      Details::onThisThreadsStack(object)) {
    reportAssertionFailure("an object on the stack was given to a handle", __FILE__, __LINE__,
                           __func__);
  }
}

// Release publishes this thread's writes to the object; acquire on the last
// release makes every other thread's writes visible to the destructor. The
// decision is taken on the value the decrement returned, never on a re-read.
inline void intrusive_ptr_release(const QRBRefCounter* object) noexcept {
  if (object->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete object;
  }
}

}  // namespace QRB
