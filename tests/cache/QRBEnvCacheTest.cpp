/*
 * Tests the environment record as a plain value and the cache that keeps records by EID. The
 * record tests cover defaults, refused alert reasons and assignment, down to who owns the shared
 * configurations. The cache tests follow copies in and out: a change to a copy reaches the cache
 * through update, and lookups, enumeration and visits are compared with each other. The last test
 * runs writers and readers on one cached record, each write carrying a pattern that a mixed read
 * would break.
 */
#include "QRBFunctionalityCore/QRBEnvCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "QRBFunctionalityCore/QRBEnvConfig.h"

namespace {

using QRB::QRBAlertData;
using QRB::QRBEID;
using QRB::QRBEnv;
using QRB::QRBEnvStatus;

// The configuration handle is set even though it is built from null and zero length, and no
// virtual configuration is passed, so a fresh record has one handle set and the other empty.
QRBEnv makeRecord(const QRBEID& eid) {
  return QRBEnv(eid, boost::make_shared<const QRB::QRBEnvConfig>(nullptr, 0));
}

TEST(QRBEnvTest, NewRecordHasDocumentedDefaults) {
  const QRBEID eid = QRBEID::generate();
  QRBEnv env = makeRecord(eid);
  EXPECT_EQ(env.getEID(), eid);
  EXPECT_FALSE(env.getParentEID().isValid());
  EXPECT_EQ(env.getStatus(), QRBEnvStatus(0, 0));
  for (int reason = 0; reason < QRBAlertData::kReasonCount; ++reason) {
    EXPECT_EQ(env.getAlertType(reason), QRBAlertData::AlertNone);
  }
  EXPECT_TRUE(env.getConfig());
  EXPECT_FALSE(env.getVirtualConfig());
  // Reasons outside the range are refused with a nonzero result, on both sides of it, and reading
  // such a reason gives AlertNone.
  EXPECT_NE(env.setAlertType(5, QRBAlertData::AlertCritical), 0);
  EXPECT_NE(env.setAlertType(-1, QRBAlertData::AlertCritical), 0);
  EXPECT_EQ(env.getAlertType(5), QRBAlertData::AlertNone);
}

// An assigned record is the other one in every field, its configurations
// shared: the same objects under the same owners, whether it held them before
// (a copy written back), other ones, or the same object under another owner.
TEST(QRBEnvTest, AssignmentTakesEveryFieldAndTheOthersConfigurations) {
  const auto config = boost::make_shared<const QRB::QRBEnvConfig>(nullptr, 0);
  const auto virtualConfig = boost::make_shared<const QRB::QRBVEnvConfig>(nullptr);
  QRBEnv other(QRBEID::generate(), config, virtualConfig);
  other.setParentEID(QRBEID::generate());
  other.setStatus(QRBEnvStatus(3, 1));
  for (int reason = 0; reason < QRBAlertData::kReasonCount; ++reason) {
    // Neighbouring reasons get different types (0, 1, 2, 3, then 0 again), so an assignment that
    // skips or shifts a reason shows up.
    other.setAlertType(reason, static_cast<QRBAlertData::AlertType>(reason % 4));
  }
  // Another owner of the same configuration object.
  const auto holder = boost::make_shared<int>(0);
  // The aliasing constructor shares ownership with holder but points at config's object: get()
  // equals config.get() while the owner differs. It does not keep that object alive; config, still
  // in scope, does.
  const QRBEnv::ConfigHandle alias(holder, config.get());

  const struct {
    const char* name;
    QRBEnv before;
  } cases[] = {
      {"a copy of it", other},
      {"other configurations", makeRecord(QRBEID::generate())},
      {"the same object under another owner", QRBEnv(QRBEID::generate(), alias)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QRBEnv env = c.before;
    env = other;
    EXPECT_EQ(env.getEID(), other.getEID());
    EXPECT_EQ(env.getParentEID(), other.getParentEID());
    EXPECT_EQ(env.getStatus(), other.getStatus());
    for (int reason = 0; reason < QRBAlertData::kReasonCount; ++reason) {
      EXPECT_EQ(env.getAlertType(reason), other.getAlertType(reason));
    }
    // Both handle types are converted to shared_ptr<const void> so that one loop can compare them;
    // the conversion keeps pointer and owner.
    for (const auto& [mine, theirs] :
         {std::pair(boost::shared_ptr<const void>(env.getConfig()),
                    boost::shared_ptr<const void>(other.getConfig())),
          std::pair(boost::shared_ptr<const void>(env.getVirtualConfig()),
                    boost::shared_ptr<const void>(other.getVirtualConfig()))}) {
      EXPECT_EQ(mine.get(), theirs.get());
      // Neither handle ordering before the other means one shared owner. Equal pointers alone
      // would let the alias case pass even if the assignment had kept the old owner.
      EXPECT_FALSE(mine.owner_before(theirs) || theirs.owner_before(mine)) << "the same owner";
    }
  }
}

TEST(QRBEnvCacheTest, CopiesGoInAndOutAndResultsTellMisses) {
  boost::intrusive_ptr<QRB::QRBEnvCache> cache(new QRB::QRBEnvCache);
  const QRBEID a = QRBEID::generate(), b = QRBEID::generate();
  EXPECT_FALSE(cache->getEnvCopy(a));
  // Updating a missing EID fails rather than inserting it; the successful insert below relies on
  // that.
  EXPECT_NE(cache->update(makeRecord(a)), 0);
  EXPECT_NE(cache->remove(a), 0);

  QRBEnv record = makeRecord(a);
  EXPECT_EQ(cache->insert(record), 0);
  EXPECT_NE(cache->insert(record), 0) << "an EID is cached once";
  record.setStatus(QRBEnvStatus(1, 0));  // the caller's record is its own
  EXPECT_EQ(cache->getEnvCopy(a)->getStatus(), QRBEnvStatus(0, 0));

  auto copy = cache->getEnvCopy(a);
  copy->setStatus(QRBEnvStatus(2, 1));
  EXPECT_EQ(cache->getEnvCopy(a)->getStatus(), QRBEnvStatus(0, 0)) << "only update writes";
  EXPECT_EQ(cache->update(*copy), 0);
  EXPECT_EQ(cache->getEnvCopy(a)->getStatus(), QRBEnvStatus(2, 1));
  EXPECT_EQ(cache->getEnvCopy(a)->getConfig(), copy->getConfig()) << "configs are shared";

  EXPECT_EQ(cache->insert(makeRecord(b)), 0);
  auto all = cache->getEnvs();
  ASSERT_EQ(all.size(), 2u);
  // The EIDs are generated, so either a or b may come first; the test checks the order, not which
  // one leads.
  EXPECT_TRUE(all[0].getEID() < all[1].getEID());
  std::vector<QRBEID> visited;
  cache->visitEnvs([&](const QRBEnv& env) { visited.push_back(env.getEID()); });
  EXPECT_EQ(visited, (std::vector<QRBEID>{all[0].getEID(), all[1].getEID()}))
      << "the same records in the same order as getEnvs";
  EXPECT_EQ(cache->remove(a), 0);
  EXPECT_EQ(cache->size(), 1u);
}

// However the records are kept, the enumeration is in EID order, and every
// record is found again after insertions and removals around it, by EIDs
// that share one half or the other.
TEST(QRBEnvCacheTest, RecordsAreEnumeratedInEidOrderAndFoundAgain) {
  boost::intrusive_ptr<QRB::QRBEnvCache> cache(new QRB::QRBEnvCache);
  std::vector<QRBEID> eids;
  for (int i = 1; i <= 300; ++i) {
    QRB::QRBGUIDBase::Bytes bytes{};
    // The index and its half go into separate bytes. For example, 6 sets byte 15 to 6 and byte 0
    // to 3, while 7 sets byte 7 to 7 and byte 8 to 3. From 256 on the index wraps in its byte, but
    // the half then differs by 128 (1 gives 0, 257 gives 128), so the EIDs stay distinct.
    bytes[i % 2 == 0 ? 15 : 7] = static_cast<std::uint8_t>(i);  // one half or the other
    bytes[i % 3 == 0 ? 0 : 8] = static_cast<std::uint8_t>(i / 2);
    eids.push_back(QRBEID(QRB::QRBGUIDBase(bytes)));
    ASSERT_EQ(cache->insert(makeRecord(eids.back())), 0);
  }
  // Removes indices 0, 3, up to 297, which is 100 of the 300 records and leaves the 200 expected
  // below.
  for (std::size_t i = 0; i < eids.size(); i += 3) ASSERT_EQ(cache->remove(eids[i]), 0);
  for (std::size_t i = 0; i < eids.size(); ++i) {
    const auto copy = cache->getEnvCopy(eids[i]);
    EXPECT_EQ(copy != nullptr, i % 3 != 0) << i;
    if (copy) {
      EXPECT_EQ(copy->getEID(), eids[i]);
    }
  }
  const std::vector<QRBEnv> all = cache->getEnvs();
  ASSERT_EQ(all.size(), 200u);
  // The strict comparison also rules out an EID listed twice.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_TRUE(all[i - 1].getEID() < all[i].getEID());
  std::vector<QRBEID> visited;
  cache->visitEnvs([&](const QRBEnv& env) { visited.push_back(env.getEID()); });
  ASSERT_EQ(visited.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(visited[i], all[i].getEID()) << i;
}

TEST(QRBEnvCacheTest, ConcurrentReadersNeverSeeATornRecord) {
  boost::intrusive_ptr<QRB::QRBEnvCache> cache(new QRB::QRBEnvCache);
  const QRBEID eid = QRBEID::generate();
  // Inserted before the threads start and not removed while they run, so the readers can use the
  // copy without a null check. Its defaults, 0/0 and equal alerts, also pass the readers' check.
  cache->insert(makeRecord(eid));
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    // w is captured by value because the loop changes it while the thread runs; the rest is by
    // reference, which holds because the threads are joined before those locals go.
    threads.emplace_back([&, w] {
      for (int i = 1; i <= 2000; ++i) {
        QRBEnv env = makeRecord(eid);
        // Writer 0 uses even numbers and writer 1 odd ones, so no two writes share a k. With i = 5
        // and w = 1, k is 11: status and transition are both 11 and each alert has type 3.
        const int k = i * 2 + w;
        env.setStatus(QRBEnvStatus(k, k));
        for (int r = 0; r < QRBAlertData::kReasonCount; ++r) {
          env.setAlertType(r, static_cast<QRBAlertData::AlertType>(k % 4));
        }
        cache->update(env);
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto env = cache->getEnvCopy(eid);
        const auto s = env->getStatus();
        // A whole record has equal status and transition, and the same alert type for each reason;
        // fields mixed from two writes can break either equality.
        bool same = s.getStatus() == s.getTransition();
        for (int reason = 1; reason < QRBAlertData::kReasonCount; ++reason) {
          same = same && env->getAlertType(reason) == env->getAlertType(0);
        }
        // The flag is only ever set, never cleared, so one bad read in either reader survives
        // until the check after the joins.
        if (!same) torn = true;
        (void)cache->getEnvs();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn.load());
}

}  // namespace
