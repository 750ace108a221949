// Many threads copying and dropping handles to one counted object.
//
// The count must never lose an update: the object lives while any handle
// does, and exactly one release destroys it, on whichever thread made it.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "QRBCommon/QRBRefCounter.h"
#include "StressMode.h"

namespace {

std::atomic<int> destroyed{0};
std::atomic<int> constructed{0};

class Counted : public virtual QRB::QRBRefCounter {
 public:
  Counted() { constructed.fetch_add(1); }
  // Touching the object through a handle must never meet a destroyed one.
  bool touch() const { return alive.load(std::memory_order_relaxed); }
  boost::intrusive_ptr<Counted> self() { return boost::intrusive_ptr<Counted>(this); }

 protected:
  ~Counted() override {
    alive.store(false, std::memory_order_relaxed);
    destroyed.fetch_add(1);
  }

 private:
  std::atomic<bool> alive{true};
};

using Handle = boost::intrusive_ptr<Counted>;

TEST(RefCountStressTest, CopiesAndDropsOnManyThreadsNeverLoseACount) {
  const int threads = QRBTest::stressScale(8, 32);
  const int rounds = QRBTest::stressScale(4000, 100000);
  constructed = 0;
  destroyed = 0;
  {
    Handle shared(new Counted);
    std::vector<std::thread> workers;
    std::atomic<long> touches{0};
    std::atomic<long> destroyedTouches{0};
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        std::mt19937 random(t);
        std::vector<Handle> mine;
        long made = 0;
        long dead = 0;
        for (int i = 0; i < rounds; ++i) {
          switch (random() % 4) {
            case 0:
              mine.push_back(shared);  // copy
              break;
            case 1:
              if (!mine.empty()) mine.push_back(mine.back()->self());  // from `this`
              break;
            case 2:
              if (!mine.empty()) {
                mine[random() % mine.size()] = shared;  // assign over a handle
              }
              break;
            default:
              if (!mine.empty()) {
                std::swap(mine[random() % mine.size()], mine.back());
                mine.pop_back();  // drop
              }
              break;
          }
          if (!mine.empty()) {
            ++made;
            if (!mine.front()->touch()) ++dead;
          }
        }
        touches.fetch_add(made);
        destroyedTouches.fetch_add(dead);
      });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(shared->useCount(), 1) << "every copy was released";
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_GT(touches.load(), 0) << "the threads touched the object";
    EXPECT_EQ(destroyedTouches.load(), 0) << "a handle met a destroyed object";
  }
  EXPECT_EQ(constructed.load(), 1);
  EXPECT_EQ(destroyed.load(), 1);
}

// Objects handed between threads: every thread gets a handle to each new
// object, the maker drops its own at once, and the last thread to let go
// destroys it, whichever that is.
TEST(RefCountStressTest, TheLastReleaseOnAnyThreadDestroysOnce) {
  const int threads = QRBTest::stressScale(6, 24);
  const int objects = QRBTest::stressScale(3000, 50000);
  constructed = 0;
  destroyed = 0;
  std::mutex mutex;
  std::vector<std::vector<Handle>> inbox(threads);
  std::atomic<bool> made{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (;;) {
        std::vector<Handle> mail;
        {
          std::lock_guard<std::mutex> guard(mutex);
          mail.swap(inbox[t]);
        }
        for (Handle& h : mail) {
          ASSERT_TRUE(h->touch());
          h.reset();
        }
        if (mail.empty()) {
          if (made.load()) {
            std::lock_guard<std::mutex> guard(mutex);
            if (inbox[t].empty()) return;
          } else {
            std::this_thread::yield();
          }
        }
      }
    });
  }
  for (int i = 0; i < objects; ++i) {
    Handle object(new Counted);
    std::lock_guard<std::mutex> guard(mutex);
    for (auto& box : inbox) box.push_back(object);
  }
  made.store(true);
  for (auto& w : workers) w.join();
  EXPECT_EQ(constructed.load(), objects);
  EXPECT_EQ(destroyed.load(), objects);
}

}  // namespace
