// The delivery mechanisms compared by the benchmarks, each behind the same
// small interface: built with n receivers spread over three priorities (where
// the mechanism has priorities), then deliver() calls every receiver once.
//
//   QRBBench::SignalsPeer peer(100);
//   peer.deliver(peer.argument()); // 100 calls of PlainReceiver::handle
//   peer.churn();                  // subscribe one more receiver, then remove it
//
// Peers: the floor (a vector of raw pointers and a virtual call each),
// QRBDispatcher, both sides of QRBLoggedEventDispatcher, Boost.Signals2 and
// libsigc++. What deliver() takes is the peer's Argument, made by argument():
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

#include <memory>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <sigc++/signal.h>

#include "BenchReceivers.h"
#include "QRBBenchExport.h"
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBEventDispatchers.h"
#include "QRBLibCore/QRBLoggedEventDispatcher.h"

namespace QRBBench {

constexpr int kPriorities = 3;

class QRBBENCH_EXPORT FloorPeer {
 public:
  using Argument = Record;
  explicit FloorPeer(int n);
  ~FloorPeer();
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
  Argument argument() const { return Record{1}; }
  void deliver(const Record& record);
  void churn();

 private:
  Dispatcher dispatcher;
  const Dispatcher::ReceiverHandle extra;
};

// Receivers on the generic side only; the typed side is empty but the payload
// test and the typed delivery still run.
class QRBBENCH_EXPORT LoggedGenericPeer {
 public:
  using Argument = QRB::QRBEvent;
  explicit LoggedGenericPeer(int n);
  ~LoggedGenericPeer();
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
  Argument argument() const;
  void deliver(const QRB::QRBEvent& event);

 private:
  QRB::QRBLoggedEventDispatcher<QRB::QRBAlertData> dispatcher;
};

// Priorities become Signals2 groups, which also call lower values first.
class QRBBENCH_EXPORT SignalsPeer {
 public:
  using Argument = Record;
  explicit SignalsPeer(int n);
  ~SignalsPeer();
  Argument argument() const { return Record{1}; }
  void deliver(const Record& record);
  void churn();

 private:
  std::vector<PlainReceiver> receivers;
  PlainReceiver extra;
  boost::signals2::signal<void(const Record&)> signal;
};

// libsigc++ has no priorities: slots run in connection order.
class QRBBENCH_EXPORT SigcPeer {
 public:
  using Argument = Record;
  explicit SigcPeer(int n);
  ~SigcPeer();
  Argument argument() const { return Record{1}; }
  void deliver(const Record& record);
  void churn();

 private:
  std::vector<PlainReceiver> receivers;
  PlainReceiver extra;
  sigc::signal<void(const Record&)> signal;
};

}  // namespace QRBBench
