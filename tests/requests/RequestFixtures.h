// Fixtures of the request tests: a journal of callbacks, a handler that writes
// every callback it gets into one, and a context whose protected state tests
// can set.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "LiveCounter.h"
#include "QRBConnection/QRBTimeoutHandlerPrototype.h"
#include "QRBLibCore/QRBRequestContextPrototype.h"
#include "QRBLibCore/QRBRequestHandlerPrototype.h"

namespace QRBTest {

// Callbacks in the order they happened; safe to write from several threads.
class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard<std::mutex> guard(mutex);
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> guard(mutex);
    return std::exchange(entries, {});
  }

 private:
  std::mutex mutex;
  std::vector<std::string> entries;
};

inline std::atomic<int>& liveHandlers() {
  static std::atomic<int> live{0};
  return live;
}

// Supplies only what every handler must; the failure callbacks keep the
// defaults of the base, so their handleError entries show those defaults.
class RecordingHandler : public QRB::QRBRequestHandlerPrototype {
 public:
  explicit RecordingHandler(Journal& journal, std::string name = "h")
      : journal(journal), name(std::move(name)), live(liveHandlers()) {}

  int cancel() override {
    journal.add(name + " cancel");
    return 0;
  }
  void handleStart() override { journal.add(name + " start"); }
  void handleOk() override { journal.add(name + " ok"); }
  void handleError(const QRB::QRBRequestErrorData& error) override {
    journal.add(name + " error " + std::to_string(error.code) + " " + error.message);
    if (onError) onError(error);
  }
  // The default (an error -2), after onTimeout.
  void handleTimeout() override {
    if (onTimeout) onTimeout();
    QRB::QRBRequestHandlerPrototype::handleTimeout();
  }
  void handleProgress(const QRB::QRBRequestProgressData& progress) override {
    journal.add(name + " progress " + progress.getText());
  }
  void handleFinish() override {
    journal.add(name + " finish");
    if (onFinish) onFinish();
  }

  using QRB::QRBRequestHandlerPrototype::defaultHandleError;
  using QRB::QRBRequestHandlerPrototype::getContext;

  std::function<void()> onFinish;
  std::function<void()> onTimeout;
  std::function<void(const QRB::QRBRequestErrorData&)> onError;

 private:
  Journal& journal;
  std::string name;
  LiveCounter live;
};

using HandlerHandle = boost::intrusive_ptr<QRB::QRBRequestHandlerPrototype>;
using ContextHandle = boost::intrusive_ptr<QRB::QRBRequestContextPrototype>;

inline boost::intrusive_ptr<RecordingHandler> makeHandler(Journal& journal,
                                                          std::string name = "h") {
  return boost::intrusive_ptr<RecordingHandler>(new RecordingHandler(journal, std::move(name)));
}

// A derived context, as the connection layer or a module would write one: it
// sets the protected properties and hands its time-out base to whoever fires
// time-outs.
class TestContext : public QRB::QRBRequestContextPrototype {
 public:
  QRB::QRBTimeoutHandlerPrototype* timeoutHandler() { return this; }
  void fireTimeout() { timeoutHandler()->timeoutEvent(7, 1); }

  void setStatus(std::int32_t value) {
    QRB::QRBLockGuard guard(contextLock);
    status = value;
  }
  std::int32_t getStatus() const {
    QRB::QRBLockGuard guard(contextLock);
    return status;
  }
  void setTaskId(const std::string& value) {
    QRB::QRBLockGuard guard(contextLock);
    taskId = value;
  }
  void setConnection(ConnectionHandle value) {
    QRB::QRBLockGuard guard(contextLock);
    connection = std::move(value);
  }
  void setProperties() {
    exclusive = true;
    progressFlag = false;
    logFlag = true;
    timeout = 30000;
    remote.host = "agent.example";
    remote.port = 4433;
    session = "s-1";
    inTransaction = true;
    synchronous = false;
    stored = true;
  }
};

inline boost::intrusive_ptr<TestContext> makeContext() {
  return boost::intrusive_ptr<TestContext>(new TestContext);
}

}  // namespace QRBTest
