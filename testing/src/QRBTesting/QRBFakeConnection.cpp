#include "QRBTesting/QRBFakeConnection.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBRequestHandlerPrototype.h"

namespace QRB {
namespace {

// The connection layer's numbers for a time-out it fires; the context ignores them.
constexpr std::int64_t kTimeoutId = 1;
constexpr std::uint32_t kFiredOnce = 1;

}  // namespace

QRBFakeConnection::QRBFakeConnection(ContextHandle context) : driven(std::move(context)) {
  if (!driven) throw std::invalid_argument("QRBFakeConnection: no request context");
  timer = driven->getTimeoutHandler();
}

// The time-out handler goes first: it is a second handle to the same context.
QRBFakeConnection::~QRBFakeConnection() {
  timer.reset();
  driven.reset();
}

void QRBFakeConnection::start() {
  if (auto handler = driven->getMainHandler()) handler->handleStart();
}

void QRBFakeConnection::progress(const std::string& text) {
  driven->reportProgress(QRBRequestProgressData(text));
}

void QRBFakeConnection::replyOk() {
  if (auto handler = driven->getMainHandler()) handler->handleOk();
}

void QRBFakeConnection::replyError(std::int32_t code, const std::string& text) {
  replyError(QRBRequestErrorData(code, text));
}

void QRBFakeConnection::replyError(const QRBRequestErrorData& error) {
  if (auto handler = driven->getMainHandler()) handler->handleError(error);
}

void QRBFakeConnection::cancelled() {
  if (auto handler = driven->getMainHandler()) handler->handleCancel();
}

void QRBFakeConnection::broken() {
  if (auto handler = driven->getMainHandler()) handler->handleBroken();
}

void QRBFakeConnection::disconnected() {
  if (auto handler = driven->getMainHandler()) handler->handleDisconnect();
}

void QRBFakeConnection::timeOut() {
  {
    std::lock_guard<std::mutex> guard(clockMutex);
    timedOut = true;
  }
  timer->timeoutEvent(kTimeoutId, kFiredOnce);
}

void QRBFakeConnection::finish() { driven->clearContext(); }

bool QRBFakeConnection::advance(std::chrono::milliseconds elapsed) {
  const std::int64_t timeout = driven->getTimeout();
  // Asked before the fake's lock is taken, never under it: a handler may call
  // the fake from handleFinish, under the context's lock.
  const bool finished = driven->isFinished();
  {
    std::lock_guard<std::mutex> guard(clockMutex);
    // Saturates: a clock far past every time-out is as good as one further on.
    if (elapsed.count() > 0) {
      clock = elapsed > std::chrono::milliseconds::max() - clock ? std::chrono::milliseconds::max()
                                                                 : clock + elapsed;
    }
    if (timedOut || timeout <= 0 || clock.count() < timeout || finished) {
      return false;
    }
    timedOut = true;
  }
  // Without the fake's lock: the handler may call back into the fake.
  timer->timeoutEvent(kTimeoutId, kFiredOnce);
  return true;
}

std::chrono::milliseconds QRBFakeConnection::elapsed() const {
  std::lock_guard<std::mutex> guard(clockMutex);
  return clock;
}

}  // namespace QRB
