#include "FailingAllocator.h"

#include <cstdlib>
#include <new>

namespace {
thread_local long countdown = -1;
thread_local bool hasFailed = false;

void* allocate(std::size_t size) {
  if (countdown >= 0) {
    if (countdown == 0) {
      countdown = -1;
      hasFailed = true;
      throw std::bad_alloc();
    }
    --countdown;
  }
  void* p = std::malloc(size ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

namespace QRBTest {
void FailingAllocator::failAfter(long k) {
  countdown = k;
  hasFailed = false;
}
bool FailingAllocator::failed() { return hasFailed; }
}  // namespace QRBTest

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
