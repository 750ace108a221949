// Several threads deliver on one dispatcher while others subscribe,
// unsubscribe, unsubscribeAll and copy the table, and some receivers
// unsubscribe themselves from inside a delivery. And threads that destroy
// dispatchers from inside their own deliveries while others keep delivering.
//
// Afterwards every receiver was destroyed exactly once, and no delivery
// reached a receiver that was not in its snapshot. The snapshot cannot be
// seen, so its moment is bounded by stamps of one global clock: a delivery's
// snapshot is taken after the delivery started and before its first receiver
// ran, so a receiver it calls must have begun subscribing before that first
// call and must not have finished leaving the table before the delivery
// started.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "QRBLibCore/QRBDispatcher.h"
#include "StressMode.h"

namespace {

struct Note {
  int value = 0;
};
using Dispatcher = QRB::QRBDispatcher<Note>;

std::atomic<long> clockTicks{0};
long tick() { return clockTicks.fetch_add(1, std::memory_order_seq_cst); }

// What is known about one receiver, kept after it is gone.
struct Life {
  long subscribing = LONG_MAX;       // before its subscribe call
  long subscribed = LONG_MAX;        // after it
  std::atomic<long> left{LONG_MAX};  // after the first call that removed it returned
  // Over all deliveries that called it: the earliest first call of such a
  // delivery, the latest start of one.
  std::atomic<long> earliestFirstCall{LONG_MAX};
  std::atomic<long> latestDeliveryStart{LONG_MIN};
  std::atomic<long> calls{0};
  std::atomic<int> constructed{0};
  std::atomic<int> destroyed{0};

  void leftAt(long stamp) { lower(left, stamp); }
  void calledBy(long deliveryStart, long firstCall) {
    calls.fetch_add(1, std::memory_order_relaxed);
    lower(earliestFirstCall, firstCall);
    long latest = latestDeliveryStart.load();
    while (deliveryStart > latest &&
           !latestDeliveryStart.compare_exchange_weak(latest, deliveryStart)) {
    }
  }

 private:
  static void lower(std::atomic<long>& value, long stamp) {
    long current = value.load();
    while (stamp < current && !value.compare_exchange_weak(current, stamp)) {
    }
  }
};

// The delivery the calling thread is in.
struct Delivery {
  long start = 0;
  long firstCall = -1;
};
thread_local Delivery current;

class Stamped : public QRB::QRBReceiver<Note> {
 public:
  Stamped(Life& life_, Dispatcher* leaveFrom_) : life(life_), leaveFrom(leaveFrom_) {
    life.constructed.fetch_add(1);
  }

  void handleEvent(const Note&) override {
    if (current.firstCall < 0) current.firstCall = tick();
    life.calledBy(current.start, current.firstCall);
    if (leaveFrom != nullptr) {
      leaveFrom->unsubscribe(Dispatcher::ReceiverHandle(this));
      life.leftAt(tick());
    }
  }

 protected:
  ~Stamped() override { life.destroyed.fetch_add(1); }

 private:
  Life& life;
  Dispatcher* leaveFrom;
};

TEST(DispatcherStressTest, DeliveriesSeeOnlyTheirSnapshotAndEveryReceiverDiesOnce) {
  const int deliverers = QRBTest::stressScale(4, 12);
  const int changers = QRBTest::stressScale(3, 8);
  const int operations = QRBTest::stressScale(5000, 40000);
  const int perChanger = operations;
  std::vector<Life> lives(static_cast<std::size_t>(changers) * perChanger);
  std::vector<std::vector<long>> clears(changers);  // unsubscribeAll: start, end pairs
  {
    Dispatcher dispatcher;
    std::atomic<int> changersDone{0};
    std::vector<std::thread> threads;
    for (int d = 0; d < deliverers; ++d) {
      threads.emplace_back([&] {
        // Deliver until the changers are done, and at least `operations` times.
        for (int i = 0; i < operations || changersDone.load() < changers; ++i) {
          current = Delivery{tick(), -1};
          dispatcher.handleEvent(Note{i});
        }
      });
    }
    for (int c = 0; c < changers; ++c) {
      threads.emplace_back([&, c] {
        std::mt19937 random(77 + c);
        std::vector<std::pair<int, Dispatcher::ReceiverHandle>> mine;
        int made = 0;
        for (int i = 0; i < perChanger; ++i) {
          const unsigned op = random() % 16;
          if (op < 7) {
            const int id = c * perChanger + made++;
            Life& life = lives[id];
            Dispatcher::ReceiverHandle r(
                new Stamped(life, random() % 4 == 0 ? &dispatcher : nullptr));
            life.subscribing = tick();
            dispatcher.subscribe(r, static_cast<int>(random() % 5) - 2);
            life.subscribed = tick();
            if (random() % 3 == 0) {
              mine.emplace_back(id, r);  // others live in the table only
            }
          } else if (op < 11) {
            if (!mine.empty()) {
              const std::size_t at = random() % mine.size();
              dispatcher.unsubscribe(mine[at].second);
              lives[mine[at].first].leftAt(tick());
              mine.erase(mine.begin() + static_cast<long>(at));
            }
          } else if (op < 15) {
            const Dispatcher::Subscribers copy = dispatcher.getSubscribers();
            ASSERT_TRUE(std::is_sorted(copy.begin(), copy.end(), [](const auto& a, const auto& b) {
              return a.first < b.first;
            }));
            for (const auto& entry : copy) ASSERT_TRUE(entry.second);
          } else if (random() % 8 == 0) {
            clears[c].push_back(tick());
            dispatcher.unsubscribeAll();
            clears[c].push_back(tick());
          }
        }
        mine.clear();
        changersDone.fetch_add(1);
      });
    }
    for (auto& t : threads) t.join();
  }

  // An unsubscribeAll that began after a receiver's subscribe returned had
  // removed it when it returned; with the clears sorted by start, the
  // earliest such end is a suffix minimum.
  std::vector<std::pair<long, long>> allClears;
  for (const auto& perThread : clears) {
    for (std::size_t i = 0; i + 1 < perThread.size(); i += 2) {
      allClears.emplace_back(perThread[i], perThread[i + 1]);
    }
  }
  std::sort(allClears.begin(), allClears.end());
  std::vector<long> earliestEnd(allClears.size() + 1, LONG_MAX);
  for (std::size_t i = allClears.size(); i-- > 0;) {
    earliestEnd[i] = std::min(earliestEnd[i + 1], allClears[i].second);
  }
  auto leftTable = [&](const Life& life) {
    const auto after = std::upper_bound(allClears.begin(), allClears.end(),
                                        std::make_pair(life.subscribed, LONG_MAX));
    return std::min(life.left.load(), earliestEnd[after - allClears.begin()]);
  };

  long totalCalls = 0;
  int made = 0;
  for (std::size_t id = 0; id < lives.size(); ++id) {
    const Life& life = lives[id];
    if (life.constructed.load() == 0) continue;
    ++made;
    ASSERT_EQ(life.constructed.load(), 1);
    ASSERT_EQ(life.destroyed.load(), 1) << "every receiver is destroyed exactly once";
    if (life.calls.load() == 0) continue;
    totalCalls += life.calls.load();
    ASSERT_LT(life.subscribing, life.earliestFirstCall.load())
        << "receiver " << id << " was called by a delivery whose snapshot came before it";
    ASSERT_GT(leftTable(life), life.latestDeliveryStart.load())
        << "receiver " << id << " was called by a delivery that began after it left the table";
  }
  EXPECT_GT(made, 0);
  EXPECT_GT(totalCalls, 0);
  RecordProperty("threads", deliverers + changers);
  RecordProperty("operations", static_cast<int>(changers * operations));
  RecordProperty("calls", static_cast<int>(totalCalls));
}

// A receiver of a module: counts itself alive, runs an action, and may hold a scoped
// subscription to a shared dispatcher, which goes when the receiver does.
class Part : public QRB::QRBReceiver<Note> {
 public:
  Part(std::atomic<long>& live_, std::function<void(const Note&)> action_)
      : live(live_), action(std::move(action_)) {
    live.fetch_add(1);
  }
  void handleEvent(const Note& note) override {
    if (action) action(note);
  }
  QRB::QRBSubscription elsewhere;

 protected:
  ~Part() override { live.fetch_sub(1); }

 private:
  std::atomic<long>& live;
  std::function<void(const Note&)> action;
};

// Each destroying thread makes a module after module, each with a dispatcher of its own that
// the module deletes on its shutdown record from inside the delivery of that record (every
// third module from a nested delivery). The module's receivers hold scoped subscriptions to
// dispatchers that other threads deliver on all along; they go, and change those tables, when
// the deliveries that hold them end.
TEST(DispatcherStressTest, DispatchersDestroyedInsideTheirDeliveriesWhileOthersDeliver) {
  const int destroyers = QRBTest::stressScale(4, 12);
  const int deliverers = QRBTest::stressScale(3, 8);
  const int modules = QRBTest::stressScale(1500, 20000);
  constexpr int kShared = 3;
  std::atomic<long> live{0};
  std::atomic<long> laterCalls{0};
  std::atomic<long> expectedLater{0};
  {
    std::vector<std::unique_ptr<Dispatcher>> shared;
    for (int i = 0; i < kShared; ++i) {
      shared.push_back(std::make_unique<Dispatcher>());
      shared.back()->subscribe(Dispatcher::ReceiverHandle(new Part(live, {})), 0);
    }
    std::atomic<int> destroyersDone{0};
    std::vector<std::thread> threads;
    for (int d = 0; d < deliverers; ++d) {
      threads.emplace_back([&, d] {
        for (long i = 0; destroyersDone.load() < destroyers; ++i) {
          shared[static_cast<std::size_t>((d + i) % kShared)]->handleEvent(Note{1});
        }
      });
    }
    for (int t = 0; t < destroyers; ++t) {
      threads.emplace_back([&, t] {
        for (int m = 0; m < modules; ++m) {
          const int depth = m % 3 == 0 ? 1 : 0;
          auto* own = new Dispatcher;
          auto part = [&](std::function<void(const Note&)> action) {
            boost::intrusive_ptr<Part> p(new Part(live, std::move(action)));
            p->elsewhere = shared[static_cast<std::size_t>((t + m) % kShared)]->subscribeScoped(
                Dispatcher::ReceiverHandle(new Part(live, {})), m % 5);
            return p;
          };
          own->subscribe(part({}), 0);
          own->subscribe(part([&](const Note& note) {
                           if (note.value < depth) {
                             own->handleEvent(Note{note.value + 1});
                           } else {
                             delete own;
                             own = nullptr;
                           }
                         }),
                         1);
          own->subscribe(part([&](const Note&) { laterCalls.fetch_add(1); }), 2);
          own->handleEvent(Note{0});
          ASSERT_EQ(own, nullptr);
          expectedLater.fetch_add(depth + 1);
        }
        destroyersDone.fetch_add(1);
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& d : shared) {
      EXPECT_EQ(d->getSubscribers().size(), 1u) << "every scoped subscription removed its entry";
    }
  }
  EXPECT_EQ(laterCalls.load(), expectedLater.load()) << "receivers after the destroyer ran";
  EXPECT_EQ(live.load(), 0) << "every receiver destroyed exactly once";
  RecordProperty("modules", destroyers * modules);
}

// Threads that deliver a few times and end, one wave after another, while another thread keeps
// changing the table: a reference handed over to a delivery that was just ending must come
// back even when the delivery's thread is gone by then. Nothing may be left once every thread
// has ended and the table is emptied.
TEST(DispatcherStressTest, DeliveriesOnThreadsThatEndAtOnceLeaveNothingBehind) {
  const int waves = QRBTest::stressScale(150, 1500);
  constexpr int kThreadsPerWave = 4;
  std::atomic<long> live{0};
  {
    Dispatcher dispatcher;
    dispatcher.subscribe(Dispatcher::ReceiverHandle(new Part(live, {})), 0);
    std::atomic<bool> done{false};
    std::thread changer([&] {
      for (int i = 0; !done.load(); ++i) {
        Dispatcher::ReceiverHandle r(new Part(live, {}));
        dispatcher.subscribe(r, i % 3);
        dispatcher.unsubscribe(r);
      }
    });
    for (int wave = 0; wave < waves; ++wave) {
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreadsPerWave; ++t) {
        threads.emplace_back([&] {
          for (int i = 0; i < 3; ++i) dispatcher.handleEvent(Note{i});
        });
      }
      for (auto& thread : threads) thread.join();
    }
    done = true;
    changer.join();
    dispatcher.unsubscribeAll();
    EXPECT_EQ(live.load(), 0) << "a generation handed to an ending thread was never released";
  }
  EXPECT_EQ(live.load(), 0);
}

}  // namespace
