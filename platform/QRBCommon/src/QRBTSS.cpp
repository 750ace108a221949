#include "QRBCommon/QRBTSS.h"

#include <pthread.h>

#include <type_traits>

namespace QRB {

// Keys are POSIX thread-specific keys, which already call the destructor with
// the non-null value of an ending thread. pthread_key_t is an unsigned int here.
static_assert(sizeof(pthread_key_t) <= sizeof(std::uint32_t), "key must fit 32 bits");

int TSS_key_create(std::uint32_t* key, TSSDestructor destructor) {
  if (key == nullptr) return -1;
  pthread_key_t k;
  if (pthread_key_create(&k, destructor) != 0) return -1;
  *key = static_cast<std::uint32_t>(k);
  return 0;
}

int TSS_key_delete(std::uint32_t key) {
  return pthread_key_delete(static_cast<pthread_key_t>(key)) == 0 ? 0 : -1;
}

void* TSS_get(std::uint32_t key) { return pthread_getspecific(static_cast<pthread_key_t>(key)); }

int TSS_set(std::uint32_t key, void* value) {
  return pthread_setspecific(static_cast<pthread_key_t>(key), value) == 0 ? 0 : -1;
}

}  // namespace QRB
