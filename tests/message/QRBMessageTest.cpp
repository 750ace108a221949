/*
 * Checks that a message holds a list of subscription names and a body tree that do not affect each
 * other, and that a changed copy leaves the original as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QRBMessage/QRBMessage.h"

namespace {

using QRB::QRBMessage;
using Names = std::vector<std::string>;

TEST(QRBMessageTest, SubscriptionsAreKeptInOrderOnceEach) {
  const struct {
    const char* name;
    Names adds;
    std::vector<bool> accepted;
    Names expected;
  } cases[] = {
      {"in order",
       {"env_status_subscription", "audit_events_subscription"},
       {true, true},
       {"env_status_subscription", "audit_events_subscription"}},
      {"a repeat is refused",
       {"restart_subscription", "restart_subscription"},
       {true, false},
       {"restart_subscription"}},
      {"an empty name is refused",
       {"", "env_config_subscription"},
       {false, true},
       {"env_config_subscription"}},
      {"names differ by case", {"audit", "Audit"}, {true, true}, {"audit", "Audit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QRBMessage message;
    for (std::size_t i = 0; i < c.adds.size(); ++i) {
      // addSubscription returns 0 when it takes the name, so a refusal is whatever else it
      // returns. For the repeated restart_subscription the two results compare as true, then
      // false.
      EXPECT_EQ(message.addSubscription(c.adds[i]) == 0, c.accepted[i]) << c.adds[i];
    }
    EXPECT_EQ(message.subscriptions(), c.expected);
  }
}

TEST(QRBMessageTest, TheBodyIsAnIteratorOfItsOwn) {
  QRBMessage message;
  QRB::QRBMessageIterator& body = message.body();
  ASSERT_EQ(body.addChild(1866), 0);
  ASSERT_EQ(body.writeString("x", 1), 0);
  EXPECT_EQ(message.body().root().childIds(), std::vector<std::uint32_t>{1866});
  EXPECT_TRUE(message.subscriptions().empty());

  // The name is added after the copy is made, so a list shared between the two would show up as a
  // non-empty list in the original.
  QRBMessage copy = message;
  ASSERT_EQ(copy.addSubscription("startup_events_subscription"), 0);
  EXPECT_EQ(copy.body().root(), message.body().root());
  EXPECT_TRUE(message.subscriptions().empty());
}

}  // namespace
