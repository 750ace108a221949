/*
 * Checks how a request obtains and shares its context. The context is made by the virtual
 * createContext when getContext first needs one, and is then kept. Copying a request copies the
 * handle, so whether two requests share a context depends on whether it existed when the copy was
 * made. The counting subclass shows how often creation happened, and the use counts show who still
 * holds a context.
 */
#include "QRBLibCore/QRBRequest.h"

#include <gtest/gtest.h>

#include "RequestFixtures.h"

namespace {

using QRBTest::ContextHandle;

// Exposes the protected operations and counts createContext calls.
class CountingRequest : public QRB::QRBRequest {
 public:
  using QRB::QRBRequest::getContext;
  using QRB::QRBRequest::setContext;

  // A pointer, so copies of a request add to the same counter and the const createContext can
  // still increment it. Null means creations are not counted.
  int* created = nullptr;

 protected:
  ContextHandle createContext() const override {
    if (created) ++*created;
    return QRB::QRBRequest::createContext();
  }
};

class DerivedContext : public QRB::QRBRequestContextPrototype {};

class DerivedRequest : public CountingRequest {
 protected:
  // Does not call the base version, so contexts made here are not counted.
  ContextHandle createContext() const override { return ContextHandle(new DerivedContext); }
};

TEST(RequestTest, CreatesItsContextOnceOnFirstUse) {
  int created = 0;
  CountingRequest request;
  request.created = &created;
  ContextHandle first = request.getContext();
  ASSERT_TRUE(first);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(request.getContext().get(), first.get());
  EXPECT_EQ(created, 1);
  EXPECT_FALSE(first->isFinished());
  EXPECT_EQ(first->useCount(), 2) << "the request and this test";
}

TEST(RequestTest, CopiesShareTheContextTheyWereMadeWith) {
  int created = 0;
  CountingRequest before;
  before.created = &created;
  // Copied while there is no context yet, so it has nothing to share and makes its own later. The
  // counter pointer is copied too, which is why that creation brings the total to 2.
  CountingRequest earlyCopy(before);

  ContextHandle original = before.getContext();
  CountingRequest lateCopy(before);
  CountingRequest assigned;
  assigned = before;

  EXPECT_EQ(lateCopy.getContext().get(), original.get());
  EXPECT_EQ(assigned.getContext().get(), original.get());
  ContextHandle separate = earlyCopy.getContext();
  EXPECT_NE(separate.get(), original.get());
  EXPECT_EQ(created, 2) << "one for the original, one for the early copy";
}

TEST(RequestTest, AContextOutlivesTheRequestWhileOthersHoldIt) {
  ContextHandle kept;
  {
    CountingRequest request;
    kept = request.getContext();
  }
  // The request's reference went with the inner scope; the test's is the only one left.
  EXPECT_EQ(kept->useCount(), 1);
}

TEST(RequestTest, ADerivedCreateContextIsHonoured) {
  DerivedRequest request;
  ContextHandle context = request.getContext();
  EXPECT_NE(dynamic_cast<DerivedContext*>(context.get()), nullptr);
}

TEST(RequestTest, SetContextReplacesAndAnEmptyHandleStartsOver) {
  int created = 0;
  CountingRequest request;
  request.created = &created;
  ContextHandle given(new QRB::QRBRequestContextPrototype);
  request.setContext(given);
  EXPECT_EQ(request.getContext().get(), given.get());
  // A context that was handed in is used as it is, so createContext has not run.
  EXPECT_EQ(created, 0);

  // A copy made now shares the given context.
  CountingRequest copy(request);
  EXPECT_EQ(copy.getContext().get(), given.get());

  // Empties this request only. The next getContext creates a new context, while the copy goes on
  // holding the given one.
  request.setContext(ContextHandle());
  ContextHandle fresh = request.getContext();
  EXPECT_EQ(created, 1);
  EXPECT_NE(fresh.get(), given.get());
  EXPECT_EQ(given->useCount(), 2) << "this test and the copy";
}

TEST(RequestTest, WorksThroughConstRequests) {
  int created = 0;
  CountingRequest request;
  request.created = &created;
  const CountingRequest& view = request;
  // The context made through the const view is stored in the request itself, so the non-const call
  // below finds it and creates no second one.
  ContextHandle context = view.getContext();
  EXPECT_EQ(request.getContext().get(), context.get());
  EXPECT_EQ(created, 1);
}

}  // namespace
