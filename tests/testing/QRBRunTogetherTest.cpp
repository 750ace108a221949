// runTogether: both bodies run at once, and their failures reach the caller.
#include "QRBTesting/QRBRunTogether.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Each body waits, within a generous bound, to see the other one running: run
// one after the other, neither would.
TEST(RunTogetherTest, TheBodiesOverlap) {
  // Only ever incremented, so once both bodies have started it stays at 2, and the slower one
  // still sees the other after that one has left its loop.
  std::atomic<int> running{0};
  bool sawOther[2] = {false, false};
  const auto body = [&](int index) {
    return [&, index] {
      running.fetch_add(1);
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // The time limit turns a runner that calls the bodies one after the other into a failed
      // check instead of a hang.
      while (running.load() < 2 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
      }
      sawOther[index] = running.load() == 2;
    };
  };
  QRB::runTogether(body(0), body(1));
  EXPECT_TRUE(sawOther[0]);
  EXPECT_TRUE(sawOther[1]);
}

TEST(RunTogetherTest, AFailureIsThrownAgainOnceBothHaveEnded) {
  const auto fail = [](const char* what) { return [what] { throw std::runtime_error(what); }; };
  const struct {
    const char* name;
    bool firstThrows;
    bool secondThrows;
    const char* expected;
  } cases[] = {
      {"first", true, false, "first"},
      {"second", false, true, "second"},
      {"both: the first's", true, true, "first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> ended{0};
    const auto ends = [&ended] { ended.fetch_add(1); };
    try {
      // Wrapping the throwing body in std::function gives both branches of the conditional one
      // type, to which the other lambda converts.
      QRB::runTogether(c.firstThrows ? std::function<void()>(fail("first")) : ends,
                       c.secondThrows ? std::function<void()>(fail("second")) : ends);
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.expected);
    }
    // Counts the bodies that did not throw: 1 when one of them fails, 0 when both do. A runner
    // that threw before joining the other body could be caught here with a count still short.
    EXPECT_EQ(ended.load(), (c.firstThrows ? 0 : 1) + (c.secondThrows ? 0 : 1))
        << "the other body ran to its end first";
  }
}

}  // namespace
