// Long random histories over a few hosts and environments, checked after every
// event against the independent model of the cache-maintenance rules
// (CacheModel.h). The property test (QRBEnvCacheUpdaterPropertyTest.cpp) runs
// generated, shrinking histories over the same model.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "CacheModel.h"
#include "QRBCommon/QRBLog.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "QRBLibCore/QRBEnvCacheUpdater.h"

namespace {

class ModelTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(ModelTest, CacheFollowsTheModelAfterEveryEvent) {
  std::mt19937 random(GetParam());
  QRBTest::CacheWorld world(3, 4);
  boost::intrusive_ptr<QRB::QRBEnvCache> cache(new QRB::QRBEnvCache);
  boost::intrusive_ptr<QRB::QRBEnvCacheUpdater> updater(new QRB::QRBEnvCacheUpdater(cache));
  QRBTest::CacheModel model;

  QRB::LogCapture quiet;
  for (int step = 0; step < 3000; ++step) {
    const QRBTest::CacheEvent event = world.randomEvent(random);
    model.apply(event);
    event.deliverTo(*updater);
    SCOPED_TRACE("seed " + std::to_string(GetParam()) + " step " + std::to_string(step) + ": " +
                 event.describe());
    ASSERT_EQ(QRBTest::compareCache(model, *cache, world), "");
  }
}

INSTANTIATE_TEST_SUITE_P(FixedSeeds, ModelTest, ::testing::Range(1u, 21u));

}  // namespace
