// What the snapshot protocol (QRBHazardProtocol.h) needs of the platform: the threads' records,
// the process-wide barrier, thread ends and fork(); and the process-wide calls of the event
// bus, waitForDeliveries and prepareDispatchers.
//
// The process is set up when the library is loaded: membarrier's registration costs a system
// call while the process has one thread, but an RCU grace period of the kernel (tens of
// milliseconds) once it has several, so it is made before the agent starts its threads where it
// can be. A module loaded with dlopen into a process with threads pays it in dlopen.
#include "QRBDeliveryRecords.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <new>
#include <thread>

#include "QRBCommon/QRBAssert.h"
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBSpinPause.h"

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace QRB {
namespace Details {

QRBDeliveryDomain deliveryRecords;

namespace {

// ---- The process-wide barrier -----------------------------------------------------------------

#if defined(__linux__) && defined(__NR_membarrier)
long membarrier(int command) noexcept { return syscall(__NR_membarrier, command, 0U, 0); }

bool registerProcessBarrier() noexcept {
  const long commands = membarrier(MEMBARRIER_CMD_QUERY);
  return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
         membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
         membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
}

bool issueProcessBarrier() noexcept {
  if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return true;
  // In case the registration did not survive something (it survives fork): register once more.
  return membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
         membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
}
#else
bool registerProcessBarrier() noexcept { return false; }
bool issueProcessBarrier() noexcept { return false; }
#endif

// ---- Records, thread ends and fork() ---------------------------------------------------------

void forkPrepare() noexcept { deliveryRecords.forkPrepare(); }
void forkParent() noexcept { deliveryRecords.forkParent(); }
void forkChild() noexcept { deliveryRecords.forkChild(QRBStdSync::thread()); }

// Once per process, before any thread uses a slot: how leaves clear slots, and the fork
// handlers.
void setUpProcess() noexcept {
  static const bool done = [] {
    QRBStdSync::leaveModeWord.store(registerProcessBarrier() ? kPlainLeave : kFencedLeave,
                                    std::memory_order_release);
    pthread_atfork(forkPrepare, forkParent, forkChild);
    return true;
  }();
  (void)done;
}

// At load, before the agent's threads (see the top of this file).
[[maybe_unused]] const bool setUpAtLoad = (setUpProcess(), true);

// Gives the thread's record back when the thread ends. Deliveries after that (from other
// thread-local destructors) go through the shared record.
struct RecordReturn {
  ~RecordReturn() {
    QRBStdSync::flushOwnClear();
    deliveryRecords.threadEnded(QRBStdSync::thread());
  }
};

// How waitForDeliveries waits: spinning briefly, then yielding, then sleeping, since what it
// waits for may be a receiver that blocks.
void waitRound(unsigned round) noexcept {
  if (round == 0) QRBStdSync::point(QRBProtocolPoint::kWaiting);
  if (round < 64) {
    QRBStdSync::pause(round);
  } else if (round < 256) {
    std::this_thread::yield();
  } else {
    const timespec pause{0, round < 1024 ? 50 * 1000L : 1000 * 1000L};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

bool claimRecord(QRBThreadHazards& hazards) noexcept {
  if (hazards.ended) return false;
  setUpProcess();
  if (!deliveryRecords.claim(hazards)) return false;
  thread_local RecordReturn giveBack;
  (void)giveBack;
  return true;
}

// ---- The atomics layer's platform part -------------------------------------------------------

__thread QRBThreadHazards QRBStdSync::threadHazards = {nullptr, 0, false};
std::atomic<int> QRBStdSync::leaveModeWord{kLeaveUndecided};

void QRBStdSync::fenceLeavesFromNowOn() noexcept {
  leaveModeWord.store(kFencedLeave, std::memory_order_seq_cst);
}

void QRBStdSync::pause(unsigned spins) noexcept { spinPause(spins); }

void* QRBStdSync::allocateBlock(std::size_t bytes, std::size_t align) noexcept {
  return ::operator new(bytes, std::align_val_t{align}, std::nothrow);
}

void QRBStdSync::freeBlock(void* block, std::size_t align) noexcept {
  ::operator delete(block, std::align_val_t{align});
}

#ifndef QRB_PROTOCOL_HOOKS
bool QRBStdSync::processBarrier() noexcept { return issueProcessBarrier(); }
#endif

}  // namespace Details

// ---- The process-wide calls ------------------------------------------------------------------

void prepareDispatchers() noexcept {
  Details::setUpProcess();
  Details::QRBThreadHazards& hazards = Details::QRBStdSync::thread();
  if (hazards.record == nullptr) Details::claimRecord(hazards);
}

void waitForDeliveries() noexcept {
  const Details::QRBThreadHazards& self = Details::QRBStdSync::thread();
  // Its own delivery could never end while it waits.
  QRB_ASSERT(!Details::deliveryRecords.delivering(self) &&
             "QRB::waitForDeliveries called from inside a delivery");
  Details::deliveryRecords.drainOrphans();
  Details::deliveryRecords.waitForOthers(self, Details::waitRound);
}

#ifdef QRB_PROTOCOL_HOOKS
// ---- The protocol tests' build ---------------------------------------------------------------
//
// A plain leave's store is held back until the leaving thread's next locked instruction, or
// until any thread's process-wide barrier, which is the latest a processor may make it visible.
// Each thread holds back at most one store; the entries belong to threads for the process's
// life.
namespace Details {

std::atomic<QRBStdSync::Hook> QRBStdSync::hook{nullptr};

namespace {

struct HeldClear {
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  QRBStdSync::Word* slot = nullptr;  // under busy

  void flush() noexcept {
    while (busy.test_and_set(std::memory_order_acquire)) {
    }
    if (slot != nullptr) slot->store(0, std::memory_order_release);
    slot = nullptr;
    busy.clear(std::memory_order_release);
  }
};

constexpr int kHeldClears = 1024;
HeldClear heldClears[kHeldClears];
std::atomic<int> heldClearsUsed{0};
thread_local int ownHeldClear = -1;

}  // namespace

void QRBStdSync::flushOwnClear() noexcept {
  if (ownHeldClear >= 0) heldClears[ownHeldClear].flush();
}

void QRBStdSync::plainClear(Word& slot) noexcept {
  flushOwnClear();
  if (ownHeldClear < 0) ownHeldClear = heldClearsUsed.fetch_add(1, std::memory_order_relaxed);
  if (ownHeldClear >= kHeldClears) {
    slot.store(0, std::memory_order_release);  // more threads than this build holds back for
    return;
  }
  HeldClear& held = heldClears[ownHeldClear];
  while (held.busy.test_and_set(std::memory_order_acquire)) {
  }
  held.slot = &slot;
  held.busy.clear(std::memory_order_release);
}

bool QRBStdSync::processBarrier() noexcept {
  const bool issued = issueProcessBarrier();
  if (issued) {
    const int used = std::min(heldClearsUsed.load(std::memory_order_acquire), kHeldClears);
    for (int i = 0; i < used; ++i) heldClears[i].flush();
  }
  point(QRBProtocolPoint::kBarrier);
  return issued;
}

}  // namespace Details
#endif

}  // namespace QRB
