/// @file
/// `QRBTLS<T>`: one heap-allocated T per thread, behind a per-thread storage key.
#pragma once

#include <cstdint>
#include <new>

#include "QRBCommon/QRBAssert.h"
#include "QRBCommon/QRBTSS.h"

namespace QRB {

/// `QRBTLS<T>`: one heap-allocated T per thread, behind a per-thread storage key.
///
/// @code
///   static QRB::QRBTLS<Record> holder;   // creates the key
///   holder.get().code = -2;              // this thread's record, made on demand
///   holder.discard();                    // this thread's record is gone
/// @endcode
///
/// A thread's T is made by its first get() and destroyed when the thread ends
/// (the key's destructor), by discard(), or, for the thread that destroys the
/// holder, by the holder's destructor before it deletes the key. Records of
/// other threads still alive when the holder goes are not destroyed: destroy a
/// holder only when no other thread keeps a record in it (the library's own
/// holder goes at unload).
///
/// Thread safety: get() and discard() touch only the calling thread's slot and
/// take no lock. Constructing and destroying the holder is not synchronised
/// with them. Using the holder after its destructor has run (for instance from
/// another static destructor that runs later) is not supported.
///
/// Failures: an allocation failure in get() propagates and the slot stays
/// empty. If no key could be made, or the slot cannot be set, the failure is
/// asserted and get() throws std::bad_alloc (per-thread storage is exhausted)
/// rather than hand out a null reference; discard() then does nothing.
template <class T>
class QRBTLS {
 public:
  QRBTLS();
  virtual ~QRBTLS();
  QRBTLS(const QRBTLS&) = delete;
  QRBTLS& operator=(const QRBTLS&) = delete;

  /// The calling thread's T, default-constructed on first use.
  T& get();
  /// Destroys the calling thread's T, if any, and empties its slot.
  void discard();

 private:
  // Held by the key when none could be made; never a key the runtime hands out.
  static constexpr std::uint32_t kNoKey = ~std::uint32_t(0);

  static void destroy(void* value);

  std::uint32_t key;
};

template <class T>
QRBTLS<T>::QRBTLS() : key(kNoKey) {
  int result = TSS_key_create(&key, &QRBTLS<T>::destroy);
  QRB_ASSERT(result == 0);
  if (result != 0) key = kNoKey;
}

// The destroying thread never gets the key's thread-exit call for this record
// once the key is deleted, so its record goes here.
template <class T>
QRBTLS<T>::~QRBTLS() {
  if (key == kNoKey) return;
  discard();
  TSS_key_delete(key);
  // A late caller then fails the assertion instead of using a reused key.
  key = kNoKey;
}

template <class T>
T& QRBTLS<T>::get() {
  if (key == kNoKey) {
    QRB_ASSERT(key != kNoKey);
    throw std::bad_alloc();
  }
  if (TSS_get(key) == nullptr) {
    T* fresh = new T();
    if (TSS_set(key, fresh) != 0) {
      delete fresh;
    }
  }
  T* current = static_cast<T*>(TSS_get(key));
  QRB_ASSERT(current != nullptr);
  if (current == nullptr) throw std::bad_alloc();
  return *current;
}

template <class T>
void QRBTLS<T>::discard() {
  if (key == kNoKey) return;
  T* current = static_cast<T*>(TSS_get(key));
  // Cleared first: T's destructor may reach this holder again.
  TSS_set(key, nullptr);
  delete current;
}

template <class T>
void QRBTLS<T>::destroy(void* value) {
  delete static_cast<T*>(value);
}

}  // namespace QRB
