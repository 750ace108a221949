// The protocol tests' seam (the QRB_PROTOCOL_HOOKS build of the event bus): each thread says
// what it does when it reaches a named point of the protocol, typically stop there until the
// test lets it go on, so that an interleaving is forced instead of hoped for. The seam also
// counts, per thread, the dispatcher locks held.
//
//   QRBTest::Stop stop;
//   std::thread changer([&] {
//     QRBTest::Seam::stopOnceAt(Point::kHandOver, stop);
//     dispatcher.unsubscribe(a);
//   });
//   stop.reached.wait();   // the change has found a delivery's announcement
//   ...                    // act while it waits
//   stop.resume.set();
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "QRBLibCore/QRBSubscriberList.h"

namespace QRBTest {

using Point = QRB::Details::QRBProtocolPoint;

// A one-shot signal between threads.
class Signal {
 public:
  void set() {
    std::lock_guard<std::mutex> guard(mutex);
    done = true;
    changed.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [this] { return done; });
  }
  // Whether it was set within `limit`.
  bool waitFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, limit, [this] { return done; });
  }
  bool isSet() {
    std::lock_guard<std::mutex> guard(mutex);
    return done;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

// Where one thread stops: it sets `reached` and waits for `resume`.
struct Stop {
  Signal reached;
  Signal resume;
  void hold() {
    reached.set();
    resume.wait();
  }
};

class Seam {
 public:
  // What the calling thread does at each point; empty does nothing.
  static std::function<void(Point)>& onPoint() {
    thread_local std::function<void(Point)> action;
    return action;
  }
  // Dispatcher locks the calling thread holds right now.
  static int& locksHeld() {
    thread_local int held = 0;
    return held;
  }
  // The calling thread stops at `stop` the first time it reaches `point`.
  static void stopOnceAt(Point point, Stop& stop) {
    onPoint() = [point, &stop, fired = false](Point at) mutable {
      if (at != point || fired) return;
      fired = true;
      stop.hold();
    };
  }
  // Installed for the whole test program, once: `const bool ok = Seam::installed();` at the
  // top of each seam test file.
  static bool installed() {
    static const bool done = (QRB::Details::QRBStdSync::hook.store(&hook), true);
    return done;
  }

 private:
  static void hook(Point at) {
    if (at == Point::kLocked) ++locksHeld();
    if (at == Point::kUnlocking) --locksHeld();
    if (const std::function<void(Point)>& action = onPoint()) action(at);
  }
};

}  // namespace QRBTest
