/// @file
/// QRBRefCounter: the one reference-count base of every long-lived object.
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>  // IWYU pragma: keep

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

// A new reference is made from an existing one, which already keeps the object
// alive, so the increment needs no ordering.
inline void intrusive_ptr_add_ref(const QRBRefCounter* object) noexcept {
  object->refCount.fetch_add(1, std::memory_order_relaxed);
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
