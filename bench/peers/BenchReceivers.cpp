#include "BenchReceivers.h"

namespace QRBBench {

namespace {
// Initial-exec keeps the count a plain load and store, as in an executable,
// instead of a call per receiver.
[[gnu::tls_model("initial-exec")]] thread_local long calls = 0;
}  // namespace

long takeCalls() {
  const long result = calls;
  calls = 0;
  return result;
}

void countCall(const Record&) { ++calls; }

PlainReceiver::~PlainReceiver() = default;
void PlainReceiver::handle(const Record&) { ++calls; }

void Sink::handleEvent(const Record&) { ++calls; }
void EventSink::handleEvent(const QRB::QRBEvent&) { ++calls; }
void AlertSink::handleEvent(const QRB::QRBAlertData&) { ++calls; }

}  // namespace QRBBench
