/*
 * Checks what the access and connection handler prototypes do when a subclass adds almost nothing,
 * and that an override is reached through the provider interface. Objects are held by
 * boost::intrusive_ptr, so the tests compare use counts with the number of handles alive at that
 * moment. A file-wide counter of live access objects shows whether the last handle really
 * destroyed its object; it is expected to be back at 0 when a test's handles are gone.
 */
#include "QRBLibCore/QRBAccessPrototype.h"

#include <gtest/gtest.h>

#include <atomic>

#include "LiveCounter.h"
#include "QRBLibCore/QRBConnectionHandlerPrototype.h"

namespace {

std::atomic<int> liveAccess{0};

// Supplies the reserved operations and nothing else, so the defaults show.
class PlainAccess : public QRB::QRBAccessPrototype {
 public:
  PlainAccess() : live(liveAccess) {}
  void reservedSlot3() override {}
  void reservedSlot4() override {}
  void reservedSlot6() override {}
  void reservedSlot7() override {}
  void reservedSlot8() override {}
  void reservedSlot9() override {}
  void reservedSlot10() override {}
  void reservedSlot11() override {}

 private:
  QRBTest::LiveCounter live;
};

class AgentAccess : public PlainAccess {
 public:
  // Inside the initializers the parenthesized names are the parameters, which hide the members of
  // the same name. The by-value cache handle ends with the constructor call, leaving the member as
  // the object's one lasting reference.
  AgentAccess(const QRB::QRBEID& root, EnvCacheHandle cache) : root(root), cache(cache) {}
  QRB::QRBEID getRootEID() const override { return root; }
  EnvCacheHandle getEnvCache() const override { return cache; }

 private:
  QRB::QRBEID root;
  EnvCacheHandle cache;
};

TEST(AccessTest, GetAccessReturnsTheObjectItselfWithOneMoreCount) {
  {
    boost::intrusive_ptr<QRB::QRBAccessPrototype> access(new PlainAccess);
    EXPECT_EQ(access->useCount(), 1);
    auto same = access->getAccess();
    EXPECT_EQ(same.get(), access.get());
    EXPECT_EQ(access->useCount(), 2);

    // Through the provider interface as well.
    boost::intrusive_ptr<QRB::QRBAccessProviderPrototype> provider = access;
    // The returned handle is a temporary that is gone by the next statement, so the count there is
    // 3: access, same and provider.
    EXPECT_EQ(provider->getAccess().get(), access.get());
    EXPECT_EQ(access->useCount(), 3);

    // Dropping two of the three handles must leave the object alive, held by the one that
    // getAccess returned.
    access.reset();
    provider.reset();
    EXPECT_EQ(liveAccess.load(), 1) << "one handle still holds it";
    EXPECT_EQ(same->useCount(), 1);
  }
  EXPECT_EQ(liveAccess.load(), 0);
}

TEST(AccessTest, DefaultsGiveNoRootAndNoCache) {
  boost::intrusive_ptr<QRB::QRBAccessPrototype> access(new PlainAccess);
  EXPECT_FALSE(access->getRootEID().isValid());
  EXPECT_FALSE(access->getEnvCache());
}

TEST(AccessTest, DerivedAccessSuppliesRootAndCache) {
  const QRB::QRBEID root = QRB::QRBEID::generate();
  boost::intrusive_ptr<QRB::QRBEnvCache> cache(new QRB::QRBEnvCache);
  boost::intrusive_ptr<QRB::QRBAccessProviderPrototype> provider(new AgentAccess(root, cache));
  EXPECT_EQ(provider->getRootEID(), root);
  auto access = provider->getAccess();
  EXPECT_EQ(access->getEnvCache().get(), cache.get());
  // The temporary from getEnvCache has already been released, so it does not add a third count.
  EXPECT_EQ(cache->useCount(), 2) << "this test and the access object";
}

TEST(ConnectionHandlerTest, DefaultHandleDisconnectIgnoresTheError) {
  struct Watcher : QRB::QRBConnectionHandlerPrototype {
    void reservedSlot1() override {}
    void reservedSlot2() override {}
  };
  boost::intrusive_ptr<QRB::QRBConnectionHandlerPrototype> watcher(new Watcher);
  watcher->handleDisconnect(QRB::QRBRequestErrorData());
  watcher->handleDisconnect(QRB::QRBRequestErrorData(-4, "Connection to qrbagent was closed"));
  watcher->handleDisconnect(QRB::QRBRequestErrorData(-99, "%s%n"));
  // The count is still 1, so none of the three calls left a handle to the watcher behind.
  EXPECT_EQ(watcher->useCount(), 1);
}

}  // namespace
