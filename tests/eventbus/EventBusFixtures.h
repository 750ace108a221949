// Small receivers for event-bus tests: each records what it was called with,
// in order, into a journal shared by the test, and counts its live instances;
// and a gate that holds deliveries inside a receiver while a test acts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "LiveCounter.h"
#include "QRBLibCore/QRBDispatcher.h"

namespace QRBTest {

// What receivers did, in call order ("name" or "name:loss").
class CallJournal {
 public:
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> guard(mutex);
    calls.push_back(entry);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<std::string> result;
    result.swap(calls);
    return result;
  }

 private:
  std::mutex mutex;
  std::vector<std::string> calls;
};

inline std::atomic<int>& liveReceivers() {
  static std::atomic<int> count{0};
  return count;
}

// Records its name for every record; runs an optional action first.
template <class T>
class Recorder : public QRB::QRBReceiver<T> {
 public:
  using Action = std::function<void(const T&)>;

  Recorder(CallJournal& journal_, std::string name_, Action action_ = {})
      : journal(journal_), name(std::move(name_)), action(std::move(action_)) {}

  void handleEvent(const T& record) override {
    journal.add(name);
    lastRecord = &record;
    if (action) action(record);
  }

  const T* lastRecord = nullptr;

 private:
  CallJournal& journal;
  std::string name;
  Action action;
  LiveCounter counter{liveReceivers()};
};

// Overrides handleEventLoss too.
template <class T>
class LossRecorder : public Recorder<T> {
 public:
  using Recorder<T>::Recorder;
  void handleEventLoss(const QRB::QRBEID& eid) override { lost.push_back(eid); }
  std::vector<QRB::QRBEID> lost;
};

template <class T>
boost::intrusive_ptr<Recorder<T>> makeRecorder(CallJournal& journal, const std::string& name,
                                               typename Recorder<T>::Action action = {}) {
  return boost::intrusive_ptr<Recorder<T>>(new Recorder<T>(journal, name, std::move(action)));
}

// Receivers call arrive() and wait there until the test opens the gate; the
// test waits until as many deliveries as it expects have arrived.
class Gate {
 public:
  void arrive() {
    std::unique_lock<std::mutex> guard(mutex);
    ++arrived;
    changed.notify_all();
    changed.wait(guard, [this] { return opened; });
  }
  void waitForArrivals(int count) {
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [this, count] { return arrived >= count; });
  }
  void open() {
    std::lock_guard<std::mutex> guard(mutex);
    opened = true;
    changed.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool opened = false;
};

// Names of the table's receivers in table order, read through the recorders.
template <class T>
std::vector<std::pair<int, const QRB::QRBReceiver<T>*>> tableOf(const QRB::QRBDispatcher<T>& d) {
  std::vector<std::pair<int, const QRB::QRBReceiver<T>*>> result;
  for (const auto& entry : d.getSubscribers()) result.emplace_back(entry.first, entry.second.get());
  return result;
}

}  // namespace QRBTest
