// What a change costs when the process has, or had, many threads that delivered: the
// subscribe+unsubscribe of DispatcherBench.cpp at N = 100, after 2000 threads that delivered
// were alive at once and have all ended, and with 64 live threads that delivered once and are
// idle now. A change reads the hazard records of the threads that deliver; these rows show that
// ended threads cost it nothing and idle ones little. The table compares them with the same
// peer's SubscribeUnsubscribe row (a process whose other threads never delivered).
//
// And with 0, 5,000 or 10,000 live idle threads that delivered once (each on a dispatcher of
// its own), started for each repetition: a delivery to one receiver on one thread and on four
// at once (Google Benchmark's threads, started after them, so their records come after all of
// theirs), and a change made right after a delivery (deliver, subscribe, unsubscribe, at N = 1).
// The table compares each with the same row's 0.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "BenchCompare.h"
#include "BenchPeers.h"

namespace {

using namespace QRBBench;

// Threads that each deliver once on their own dispatcher, then wait until released.
class DeliveringThreads {
 public:
  explicit DeliveringThreads(int count) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    threads.resize(static_cast<std::size_t>(count));
    for (pthread_t& thread : threads) pthread_create(&thread, &attributes, &run, this);
    pthread_attr_destroy(&attributes);
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [&] { return delivered == count; });
  }
  ~DeliveringThreads() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      released = true;
    }
    changed.notify_all();
    for (pthread_t thread : threads) pthread_join(thread, nullptr);
  }
  DeliveringThreads(const DeliveringThreads&) = delete;
  DeliveringThreads& operator=(const DeliveringThreads&) = delete;

 private:
  static void* run(void* self) {
    auto* owner = static_cast<DeliveringThreads*>(self);
    DispatcherPeer peer(1);
    peer.deliver(peer.argument());  // the thread now has a record
    takeCalls();
    std::unique_lock<std::mutex> guard(owner->mutex);
    ++owner->delivered;
    owner->changed.notify_all();
    owner->changed.wait(guard, [&] { return owner->released; });
    return nullptr;
  }

  std::vector<pthread_t> threads;
  std::mutex mutex;
  std::condition_variable changed;
  int delivered = 0;
  bool released = false;
};

// The live idle threads of the rows below, for the run of one repetition (its iterations are
// fixed, so that Google Benchmark calls it once).
class LiveThreads {
 public:
  explicit LiveThreads(const benchmark::State& state) {
    if (state.thread_index() == 0 && state.range(0) > 0) {
      threads = std::make_unique<DeliveringThreads>(static_cast<int>(state.range(0)));
    }
  }

 private:
  std::unique_ptr<DeliveringThreads> threads;
};

// Items are deliveries to one receiver, over all threads, by the wall clock.
template <class Peer>
void BM_DeliveryWithLiveThreads(benchmark::State& state) {
  const LiveThreads live(state);
  static Peer* shared = new Peer(1);  // one for every run and thread, never destroyed
  const typename Peer::Argument argument = shared->argument();
  for (auto _ : state) shared->deliver(argument);
  takeCalls();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Items are a delivery followed by a subscribe+unsubscribe.
template <class Peer>
void BM_ChangeAfterADeliveryWithLiveThreads(benchmark::State& state) {
  const LiveThreads live(state);
  Peer peer(1);
  const typename Peer::Argument argument = peer.argument();
  for (auto _ : state) {
    peer.deliver(argument);
    peer.churn();
  }
  takeCalls();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void liveThreadCounts(benchmark::internal::Benchmark* run) {
  run->Arg(0)->Arg(5000)->Arg(10000)->Repetitions(5)->DisplayAggregatesOnly(true);
}

BENCHMARK_TEMPLATE(BM_DeliveryWithLiveThreads, DispatcherPeer)
    ->Name("DeliveryWithLiveThreads/QRBDispatcher")
    ->Apply(liveThreadCounts)
    ->Iterations(2000000)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(4);
BENCHMARK_TEMPLATE(BM_ChangeAfterADeliveryWithLiveThreads, DispatcherPeer)
    ->Name("ChangeAfterADeliveryWithLiveThreads/QRBDispatcher")
    ->Apply(liveThreadCounts)
    ->Iterations(200000);

template <class Peer>
void churn(benchmark::State& state) {
  Peer peer(static_cast<int>(state.range(0)));
  for (auto _ : state) peer.churn();
  state.SetItemsProcessed(state.iterations());
}

// Items are subscribe+unsubscribe pairs on a table of N receivers.
template <class Peer>
void BM_ChangeAfterEndedThreads(benchmark::State& state) {
  { const DeliveringThreads burst(2000); }  // alive at once, then all ended
  churn<Peer>(state);
}

template <class Peer>
void BM_ChangeWithIdleThreads(benchmark::State& state) {
  const DeliveringThreads idle(64);
  churn<Peer>(state);
}

#define QRB_THREAD_COUNT_CASE(bm, peer, name) \
  BENCHMARK_TEMPLATE(bm, peer)->Name(name)->Arg(100)->Apply(compared)

QRB_THREAD_COUNT_CASE(BM_ChangeAfterEndedThreads, DispatcherPeer,
                      "ChangeAfterEndedThreads/QRBDispatcher");
QRB_THREAD_COUNT_CASE(BM_ChangeAfterEndedThreads, ScopedCallablePeer,
                      "ChangeAfterEndedThreads/ScopedCallable");
QRB_THREAD_COUNT_CASE(BM_ChangeAfterEndedThreads, SignalsPeer, "ChangeAfterEndedThreads/Signals2");
QRB_THREAD_COUNT_CASE(BM_ChangeWithIdleThreads, DispatcherPeer,
                      "ChangeWithIdleThreads/QRBDispatcher");
QRB_THREAD_COUNT_CASE(BM_ChangeWithIdleThreads, ScopedCallablePeer,
                      "ChangeWithIdleThreads/ScopedCallable");
QRB_THREAD_COUNT_CASE(BM_ChangeWithIdleThreads, SignalsPeer, "ChangeWithIdleThreads/Signals2");

}  // namespace
