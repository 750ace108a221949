#include "FailingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
thread_local long countdown = -1;
thread_local bool hasFailed = false;
thread_local long made = 0;
std::atomic<long> live{0};

// `alignment` 0: malloc's own.
void* allocate(std::size_t size, std::size_t alignment = 0) {
  if (countdown >= 0) {
    if (countdown == 0) {
      countdown = -1;
      hasFailed = true;
      throw std::bad_alloc();
    }
    --countdown;
  }
  void* p = alignment == 0
                ? std::malloc(size ? size : 1)
                : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (p == nullptr) throw std::bad_alloc();
  live.fetch_add(1, std::memory_order_relaxed);
  ++made;
  return p;
}

void release(void* p) noexcept {
  // Deleting null is legal and was never counted.
  if (p == nullptr) return;
  live.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

namespace QRBTest {
void FailingAllocator::failAfter(long k) {
  countdown = k;
  hasFailed = false;
}
bool FailingAllocator::failed() { return hasFailed; }
long FailingAllocator::liveAllocations() { return live.load(std::memory_order_relaxed); }
long FailingAllocator::allocations() { return made; }
}  // namespace QRBTest

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms too (std::stable_sort's buffer and simdjson's use them), so that every
// block the delete operators below free came from malloc; an armed failure
// returns null instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
// The aligned forms as well, on the same counts (the event bus allocates its blocks of records
// with them).
// Filled with a pattern, so that what reads such memory before it sets it shows.
void* operator new(std::size_t size, std::align_val_t align) {
  return std::memset(allocate(size, static_cast<std::size_t>(align)), 0xA5, size);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return operator new(size, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
