#include "BenchReceivers.h"

namespace QRBBench {

namespace {
// Initial-exec keeps the count a plain load and store, as in an executable,
// instead of a call per receiver; only this counter, so that the dispatchers
// compiled into this library use thread-local storage as modules do.
[[gnu::tls_model("initial-exec")]] thread_local long calls = 0;
}  // namespace

long takeCalls() {
  const long result = calls;
  calls = 0;
  return result;
}

PlainReceiver::~PlainReceiver() = default;
void PlainReceiver::handle(const Record&) { ++calls; }

void Sink::handleEvent(const Record&) { ++calls; }
void EventSink::handleEvent(const QRB::QRBEvent&) { ++calls; }
void AlertSink::handleEvent(const QRB::QRBAlertData&) { ++calls; }

}  // namespace QRBBench
