#include "qrbreplay/io/TemporaryFiles.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace QRB {
namespace Replay {
namespace {

struct Slot {
  volatile std::sig_atomic_t used;
  char path[kMaxTemporaryPath];
};

// Written only while the signals are held, so the handler never sees an
// entry half made.
Slot slots[kTemporarySlots];

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeAndEnd(int signal) {
  for (Slot& slot : slots) {
    if (slot.used != 0) ::unlink(slot.path);
  }
  // The default action back, and the signal again: it waits until this
  // handler returns (the signals are blocked here), then ends the process as
  // it would have. Not SA_RESETHAND: it resets the action before the signal
  // is blocked, and a second signal in between (timeout(1) sends two) would
  // end the process before the handler ran.
  struct sigaction byDefault;
  std::memset(&byDefault, 0, sizeof byDefault);
  byDefault.sa_handler = SIG_DFL;
  ::sigaction(signal, &byDefault, nullptr);
  ::raise(signal);
}

sigset_t signalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

void removeTemporariesOnSignals() {
  for (const int signal : kSignals) {
    struct sigaction current;
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removeAndEnd;
    // All three wait while one is handled.
    action.sa_mask = signalSet();
    ::sigaction(signal, &action, nullptr);
  }
}

namespace TemporaryFiles {

Held::Held() {
  const sigset_t set = signalSet();
  ::pthread_sigmask(SIG_BLOCK, &set, &previous);
}

Held::~Held() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }

int list(const std::string& path) {
  if (path.size() >= kMaxTemporaryPath) return -1;
  for (std::size_t i = 0; i < kTemporarySlots; ++i) {
    if (slots[i].used != 0) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].used = 1;
    return static_cast<int>(i);
  }
  return -1;
}

void unlist(int slot) {
  if (slot >= 0 && static_cast<std::size_t>(slot) < kTemporarySlots) slots[slot].used = 0;
}

}  // namespace TemporaryFiles
}  // namespace Replay
}  // namespace QRB
