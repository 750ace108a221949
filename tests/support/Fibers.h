// Stackful fibers on one thread (ucontext), as an agent's modules may run coroutines: a fiber
// runs until it yields and is resumed later, so calls on one thread can end in another order
// than they began. The sanitizers are told about every switch of stacks.
//
//   QRBTest::Fiber first([&] { work(); QRBTest::Fiber::yield(); more(); });
//   first.resume();   // runs work(), comes back at the yield
//   first.resume();   // runs more(); first.finished() is true now
//
// Fibers are resumed from the thread's own stack only, never from another fiber.
#pragma once

#include <ucontext.h>

#include <cstdint>
#include <functional>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace QRBTest {

class Fiber {
 public:
  explicit Fiber(std::function<void()> body_) : body(std::move(body_)), stack(256 * 1024) {
    getcontext(&own);
    own.uc_stack.ss_sp = stack.data();
    own.uc_stack.ss_size = stack.size();
    own.uc_link = nullptr;
    const auto self = reinterpret_cast<std::uintptr_t>(this);
    makecontext(&own, reinterpret_cast<void (*)()>(&Fiber::start), 2,
                static_cast<unsigned>(self >> 32), static_cast<unsigned>(self));
#if defined(__SANITIZE_THREAD__)
    tsanFiber = __tsan_create_fiber(0);
#endif
  }
  ~Fiber() {
#if defined(__SANITIZE_THREAD__)
    __tsan_destroy_fiber(tsanFiber);
#endif
  }
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Runs the fiber until it yields or ends.
  void resume() {
    running() = this;
#if defined(__SANITIZE_THREAD__)
    tsanCaller = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(tsanFiber, 0);
#endif
#if defined(__SANITIZE_ADDRESS__)
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, stack.data(), stack.size());
#endif
    swapcontext(&caller, &own);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
    running() = nullptr;
  }

  // From inside a fiber: back to whoever resumed it.
  static void yield() { running()->switchBack(false); }

  bool finished() const { return done; }

 private:
  static Fiber*& running() {
    thread_local Fiber* current = nullptr;
    return current;
  }

  static void start(unsigned high, unsigned low) {
    auto* self = reinterpret_cast<Fiber*>((std::uintptr_t{high} << 32) | low);
    self->arrived();
    self->body();
    self->done = true;
    self->switchBack(true);
  }

  void arrived() {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(fake, &callerBottom, &callerSize);
#endif
  }

  void switchBack(bool ending) {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_start_switch_fiber(ending ? nullptr : &fake, callerBottom, callerSize);
#else
    (void)ending;
#endif
#if defined(__SANITIZE_THREAD__)
    __tsan_switch_to_fiber(tsanCaller, 0);
#endif
    swapcontext(&own, &caller);
    arrived();
  }

  std::function<void()> body;
  std::vector<char> stack;
  ucontext_t own{};
  ucontext_t caller{};
  bool done = false;
  void* fake = nullptr;
  const void* callerBottom = nullptr;
  std::size_t callerSize = 0;
#if defined(__SANITIZE_THREAD__)
  void* tsanFiber = nullptr;
  void* tsanCaller = nullptr;
#endif
};

}  // namespace QRBTest
