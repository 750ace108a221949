// Delivery to N receivers, and subscribe plus unsubscribe at N = 100, for the
// event bus and its peers in one binary. Names are Case/Peer/N, which the
// table printed by `make bench` groups by; each delivery run also reports the
// size of the peer's object (bytes), which the table's summary shows.
#include <benchmark/benchmark.h>

#include "BenchCompare.h"
#include "BenchPeers.h"

namespace {

using namespace QRBBench;

// Items are receiver calls; a peer that called the wrong number fails the run.
template <class Peer>
void BM_Delivery(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Peer peer(n);
  const typename Peer::Argument argument = peer.argument();
  takeCalls();
  for (auto _ : state) peer.deliver(argument);
  if (takeCalls() != static_cast<long>(state.iterations()) * n) {
    state.SkipWithError("a delivery missed receivers");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.counters["bytes"] = static_cast<double>(Peer::bytes());
}

#define QRB_DELIVERY(peer, name)        \
  BENCHMARK_TEMPLATE(BM_Delivery, peer) \
      ->Name("Delivery/" name)          \
      ->Arg(1)                          \
      ->Arg(10)                         \
      ->Arg(100)                        \
      ->Arg(1000)                       \
      ->Apply(compared)

QRB_DELIVERY(FloorPeer, "Floor");
QRB_DELIVERY(DispatcherPeer, "QRBDispatcher");
QRB_DELIVERY(ScopedCallablePeer, "ScopedCallable");
QRB_DELIVERY(LoggedGenericPeer, "LoggedGeneric");
QRB_DELIVERY(LoggedTypedPeer, "LoggedTyped");
QRB_DELIVERY(SignalsPeer, "Signals2");
QRB_DELIVERY(SigcPeer, "sigc++");

// Items are subscribe+unsubscribe pairs on a table of N receivers.
template <class Peer>
void BM_SubscribeUnsubscribe(benchmark::State& state) {
  Peer peer(static_cast<int>(state.range(0)));
  for (auto _ : state) peer.churn();
  state.SetItemsProcessed(state.iterations());
}

#define QRB_CHURN(peer, name)                       \
  BENCHMARK_TEMPLATE(BM_SubscribeUnsubscribe, peer) \
      ->Name("SubscribeUnsubscribe/" name)          \
      ->Arg(100)                                    \
      ->Apply(compared)

QRB_CHURN(FloorPeer, "Floor");
QRB_CHURN(DispatcherPeer, "QRBDispatcher");
QRB_CHURN(ScopedCallablePeer, "ScopedCallable");
QRB_CHURN(SignalsPeer, "Signals2");
QRB_CHURN(SigcPeer, "sigc++");

}  // namespace
