/*
 * Fills each delivery mechanism with n counting receivers in its constructor, then exposes one
 * delivery and one add-and-remove step for timing. A delivery hands its argument straight to the
 * mechanism, which runs the receivers on the calling thread. Each churn leaves the receiver set as
 * it found it, so repeated iterations work on a table of the same size.
 */
#include "BenchPeers.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBLibCore/QRBMakeReceiver.h"

namespace QRBBench {

namespace {
// Each call allocates a new payload with a newly generated id, so two arguments never share one.
QRB::QRBEvent alertEvent() {
  return QRB::QRBEvent(boost::make_shared<QRB::QRBAlertData>(QRB::QRBEID::generate(),
                                                             QRB::QRBAlertData::AlertWarning));
}
}  // namespace

FloorPeer::FloorPeer(int n) {
  for (int i = 0; i < n; ++i) {
    // The receiver sits on the heap, so the raw pointer taken next stays valid when the owning
    // vector grows.
    owned.push_back(std::make_unique<PlainReceiver>());
    receivers.push_back(owned.back().get());
  }
}
FloorPeer::~FloorPeer() = default;
void FloorPeer::deliver(const Record& record) {
  for (PlainReceiver* receiver : receivers) receiver->handle(record);
}
void FloorPeer::churn() {
  receivers.push_back(&extra);
  // The extra receiver is a member outside the owning vector, so erasing drops only its pointer;
  // the search walks all n + 1 entries.
  receivers.erase(std::remove(receivers.begin(), receivers.end(), &extra), receivers.end());
}

DispatcherPeer::DispatcherPeer(int n) : extra(new Sink) {
  // Priorities cycle through 0, 1 and 2: n = 100 puts 34 receivers at 0 and 33 each at 1 and 2.
  for (int i = 0; i < n; ++i)
    dispatcher.subscribe(Dispatcher::ReceiverHandle(new Sink), i % kPriorities);
}
DispatcherPeer::~DispatcherPeer() = default;
void DispatcherPeer::deliver(const Record& record) { dispatcher.handleEvent(record); }
void DispatcherPeer::churn() {
  // The peer keeps its own handle to the extra receiver, so no new receiver is created per change
  // and the same handle identifies it for removal.
  dispatcher.subscribe(extra, 1);
  dispatcher.unsubscribe(extra);
}

ScopedCallablePeer::ScopedCallablePeer(int n) : extra(new Sink) {
  for (int i = 0; i < n; ++i) {
    // The returned subscription must be stored, since dropping it would end the subscription at
    // once.
    subscriptions.push_back(dispatcher.subscribeScoped(
        QRB::makeReceiver<Record>([](const Record& record) { countCall(record); }),
        i % kPriorities));
  }
}
// Members are destroyed in reverse order of declaration, so the subscriptions end while the
// dispatcher still exists.
ScopedCallablePeer::~ScopedCallablePeer() = default;
void ScopedCallablePeer::deliver(const Record& record) { dispatcher.handleEvent(record); }
void ScopedCallablePeer::churn() { dispatcher.subscribeScoped(extra, 1).reset(); }

LoggedGenericPeer::LoggedGenericPeer(int n) {
  for (int i = 0; i < n; ++i) {
    dispatcher.genericSide().subscribe(
        QRB::QRBDispatcher<QRB::QRBEvent>::ReceiverHandle(new EventSink), i % kPriorities);
  }
}
LoggedGenericPeer::~LoggedGenericPeer() = default;
QRB::QRBEvent LoggedGenericPeer::argument() const { return alertEvent(); }
void LoggedGenericPeer::deliver(const QRB::QRBEvent& event) { dispatcher.handleEvent(event); }

LoggedTypedPeer::LoggedTypedPeer(int n) {
  for (int i = 0; i < n; ++i) {
    dispatcher.typedSide().subscribe(
        QRB::QRBDispatcher<QRB::QRBAlertData>::ReceiverHandle(new AlertSink), i % kPriorities);
  }
}
LoggedTypedPeer::~LoggedTypedPeer() = default;
QRB::QRBEvent LoggedTypedPeer::argument() const { return alertEvent(); }
void LoggedTypedPeer::deliver(const QRB::QRBEvent& event) { dispatcher.handleEvent(event); }

SignalsPeer::SignalsPeer(int n) {
  // Discarding the returned connection leaves the slot connected; only an explicit disconnect or
  // the signal's end removes it.
  for (int i = 0; i < n; ++i) signal.connect(i % kPriorities, PlainSlot{i});
}
SignalsPeer::~SignalsPeer() = default;
void SignalsPeer::deliver(const Record& record) { signal(record); }
// The number -1 lies outside the 0 to n - 1 given to the permanent slots.
void SignalsPeer::churn() { signal.connect(1, PlainSlot{-1}).disconnect(); }

SigcPeer::SigcPeer(int n) {
  for (int i = 0; i < n; ++i) signal.connect(PlainSlot{i});
}
SigcPeer::~SigcPeer() = default;
void SigcPeer::deliver(const Record& record) { signal.emit(record); }
void SigcPeer::churn() { signal.connect(PlainSlot{-1}).disconnect(); }

}  // namespace QRBBench
