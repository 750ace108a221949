// Several threads delivering at once through one shared peer with N = 10
// receivers, each thread publishing its own record or event. Items are
// receiver calls summed over the threads and timed by the wall clock, so items
// per second is the total throughput; compare the 4-thread runs with the
// 1-thread runs of the same peer. libsigc++ is left out: its signals are not
// safe for concurrent emission.
#include <benchmark/benchmark.h>

#include "BenchCompare.h"
#include "BenchPeers.h"

namespace {

using namespace QRBBench;

constexpr int kReceivers = 10;

// One instance per peer type for every run and thread, built on first use
// (thread-safe) and never destroyed, so no thread can outlive it.
template <class Peer>
Peer& sharedPeer() {
  static Peer* peer = new Peer(kReceivers);
  return *peer;
}

template <class Peer>
void BM_Concurrent(benchmark::State& state) {
  Peer& peer = sharedPeer<Peer>();
  const typename Peer::Argument argument = peer.argument();
  takeCalls();
  for (auto _ : state) peer.deliver(argument);
  if (takeCalls() != static_cast<long>(state.iterations()) * kReceivers) {
    state.SkipWithError("a delivery missed receivers");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kReceivers);
}

#define QRB_CONCURRENT(peer, name)      \
  BENCHMARK_TEMPLATE(BM_Concurrent, peer) \
      ->Name("Concurrent/" name)          \
      ->Arg(kReceivers)                   \
      ->UseRealTime()                     \
      ->Threads(1)                        \
      ->Threads(4)                        \
      ->Apply(compared)

QRB_CONCURRENT(FloorPeer, "Floor");
QRB_CONCURRENT(DispatcherPeer, "QRBDispatcher");
QRB_CONCURRENT(LoggedTypedPeer, "LoggedTyped");
QRB_CONCURRENT(SignalsPeer, "Signals2");

}  // namespace
