// The wait of a spin loop that the library's lock-free parts share (the event
// bus's changes, the error registry's removals): a processor pause for the
// first tries, then the thread yields, so that a waiter on a loaded machine
// lets the thread it waits for run.
#pragma once

#include <thread>

namespace QRB {
namespace Details {

inline void spinPause(unsigned spins) noexcept {
  if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    return;
  }
  std::this_thread::yield();
}

}  // namespace Details
}  // namespace QRB
