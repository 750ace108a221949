// The delivery mechanisms compared by the benchmarks, each behind the same
// small interface: built with n receivers spread over three priorities (where
// the mechanism has priorities), then deliver() calls every receiver once.
//
//   QRBBench::SignalsPeer peer(100);
//   peer.deliver(peer.argument()); // 100 calls of countCall, one slot call each
//   peer.churn();                  // subscribe one more receiver, then remove it
//   QRBBench::SignalsPeer::bytes();// the size of the mechanism's own object
//
// Peers: the floor (a vector of raw pointers and a virtual call each),
// QRBDispatcher with class receivers, QRBDispatcher with callable receivers
// held by scoped subscriptions, both sides of QRBLoggedEventDispatcher,
// Boost.Signals2 and libsigc++. What deliver() takes is the peer's Argument,
// made by argument():
// a Record, or for the logged peers an alert event with a payload of its own,
// so that threads delivering at once each publish their own event, as
// publishers do. Not every peer is safe for concurrent delivery (libsigc++ is
// not).
//
// Peers and receivers live in one shared library, as the library's own
// dispatchers and the agent's receivers do, so that every delivery loop calls
// receivers at the same distance in the address space: an indirect call from a
// library into the executable costs measurably more on some processors, and it
// would otherwise tilt the comparison against the library's instantiations.
#pragma once

#include <sigc++/signal.h>

#include <boost/signals2/signal.hpp>
#include <cstddef>
#include <memory>
#include <vector>

#include "BenchReceivers.h"
#include "QRBBenchExport.h"
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBEventDispatchers.h"
#include "QRBLibCore/QRBLoggedEventDispatcher.h"
#include "QRBLibCore/QRBSubscription.h"

namespace QRBBench {

constexpr int kPriorities = 3;

class QRBBENCH_EXPORT FloorPeer {
 public:
  using Argument = Record;
  explicit FloorPeer(int n);
  ~FloorPeer();
  static std::size_t bytes() { return sizeof(std::vector<PlainReceiver*>); }
  Argument argument() const { return Record{1}; }
  void deliver(const Record& record);
  void churn();

 private:
  std::vector<std::unique_ptr<PlainReceiver>> owned;
  std::vector<PlainReceiver*> receivers;
  PlainReceiver extra;
};

class QRBBENCH_EXPORT DispatcherPeer {
 public:
  using Argument = Record;
  using Dispatcher = QRB::QRBDispatcher<Record>;
  explicit DispatcherPeer(int n);
  ~DispatcherPeer();
  static std::size_t bytes() { return sizeof(Dispatcher); }
  Argument argument() const { return Record{1}; }
  void deliver(const Record& record);
  void churn();

 private:
  Dispatcher dispatcher;
  const Dispatcher::ReceiverHandle extra;
};

// Receivers made by makeReceiver from a lambda that calls countCall, each held
// by a scoped subscription; churn() is subscribeScoped and reset.
class QRBBENCH_EXPORT ScopedCallablePeer {
 public:
  using Argument = Record;
  using Dispatcher = QRB::QRBDispatcher<Record>;
  explicit ScopedCallablePeer(int n);
  ~ScopedCallablePeer();
  static std::size_t bytes() { return sizeof(Dispatcher); }
  Argument argument() const { return Record{1}; }
  void deliver(const Record& record);
  void churn();

 private:
  Dispatcher dispatcher;
  std::vector<QRB::QRBSubscription> subscriptions;
  const Dispatcher::ReceiverHandle extra;
};

// Receivers on the generic side only; the typed side is empty but the payload
// test and the typed delivery still run.
class QRBBENCH_EXPORT LoggedGenericPeer {
 public:
  using Argument = QRB::QRBEvent;
  explicit LoggedGenericPeer(int n);
  ~LoggedGenericPeer();
  static std::size_t bytes() { return sizeof(QRB::QRBLoggedEventDispatcher<QRB::QRBAlertData>); }
  Argument argument() const;
  void deliver(const QRB::QRBEvent& event);

 private:
  QRB::QRBLoggedEventDispatcher<QRB::QRBAlertData> dispatcher;
};

// Receivers on the typed side only; the generic delivery runs on an empty side.
class QRBBENCH_EXPORT LoggedTypedPeer {
 public:
  using Argument = QRB::QRBEvent;
  explicit LoggedTypedPeer(int n);
  ~LoggedTypedPeer();
  static std::size_t bytes() { return sizeof(QRB::QRBLoggedEventDispatcher<QRB::QRBAlertData>); }
  Argument argument() const;
  void deliver(const QRB::QRBEvent& event);

 private:
  QRB::QRBLoggedEventDispatcher<QRB::QRBAlertData> dispatcher;
};

// Priorities become Signals2 groups, which also call lower values first.
class QRBBENCH_EXPORT SignalsPeer {
 public:
  using Argument = Record;
  using Signal = boost::signals2::signal<void(const Record&)>;
  explicit SignalsPeer(int n);
  ~SignalsPeer();
  static std::size_t bytes() { return sizeof(Signal); }
  Argument argument() const { return Record{1}; }
  void deliver(const Record& record);
  void churn();

 private:
  Signal signal;
};

// libsigc++ has no priorities: slots run in connection order.
class QRBBENCH_EXPORT SigcPeer {
 public:
  using Argument = Record;
  using Signal = sigc::signal<void(const Record&)>;
  explicit SigcPeer(int n);
  ~SigcPeer();
  static std::size_t bytes() { return sizeof(Signal); }
  Argument argument() const { return Record{1}; }
  void deliver(const Record& record);
  void churn();

 private:
  Signal signal;
};

}  // namespace QRBBench
