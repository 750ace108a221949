// Deliveries on several threads while other threads change the table. Meant
// for ThreadSanitizer: bounded by iteration counts, a second or two in all.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "LiveCounter.h"
#include "QRBLibCore/QRBDispatcher.h"

namespace {

struct Record {
  int value = 0;
};
using Dispatcher = QRB::QRBDispatcher<Record>;

std::atomic<int> liveCounted{0};

class CountingReceiver : public QRB::QRBReceiver<Record> {
 public:
  explicit CountingReceiver(Dispatcher* owner_ = nullptr) : owner(owner_) {}
  void handleEvent(const Record&) override {
    calls.fetch_add(1, std::memory_order_relaxed);
    // Some receivers leave the table from inside the delivery.
    if (owner != nullptr) owner->unsubscribe(Dispatcher::ReceiverHandle(this));
  }
  std::atomic<long> calls{0};

 private:
  Dispatcher* owner;
  QRBTest::LiveCounter counter{liveCounted};
};

TEST(DispatcherConcurrencyTest, DeliveriesOverlapWithSubscriptionChanges) {
  constexpr int kDeliverers = 4;
  constexpr int kChangers = 3;
  constexpr int kDeliveries = 3000;
  constexpr int kChanges = 3000;
  {
    Dispatcher dispatcher;
    boost::intrusive_ptr<CountingReceiver> steady(new CountingReceiver);
    dispatcher.subscribe(steady, 0);

    std::atomic<int> deliverersDone{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kDeliverers; ++t) {
      threads.emplace_back([&] {
        Record record;
        for (int i = 0; i < kDeliveries; ++i) dispatcher.handleEvent(record);
        deliverersDone.fetch_add(1);
      });
    }
    for (int t = 0; t < kChangers; ++t) {
      threads.emplace_back([&dispatcher, t] {
        std::mt19937 random(1234 + t);
        std::vector<Dispatcher::ReceiverHandle> mine;
        for (int i = 0; i < kChanges; ++i) {
          switch (random() % 6) {
            case 0:
            case 1: {
              Dispatcher::ReceiverHandle r(new CountingReceiver(random() % 2 ? &dispatcher : nullptr));
              dispatcher.subscribe(r, static_cast<int>(random() % 7) - 3);
              mine.push_back(r);
              break;
            }
            case 2:
              if (!mine.empty()) {
                dispatcher.unsubscribe(mine.back());
                mine.pop_back();
              }
              break;
            case 3:
              (void)dispatcher.getSubscribers();
              break;
            case 4:
              mine.clear();  // the table (if still there) keeps them alive
              break;
            default:
              if (random() % 50 == 0) dispatcher.unsubscribeAll();
              break;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(deliverersDone.load(), kDeliverers);
    // The steady receiver is reached by every delivery until an unsubscribeAll
    // removes it; it was called at most once per delivery.
    EXPECT_LE(steady->calls.load(), long{kDeliverers} * kDeliveries);
  }
  EXPECT_EQ(liveCounted.load(), 0) << "every receiver is destroyed exactly once";
}

}  // namespace
