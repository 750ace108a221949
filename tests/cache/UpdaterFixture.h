// A real cache that also records which of its operations were called, and a
// fixture with an updater over it, a few hosts and a log capture.
#pragma once

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "QRBCommon/QRBLog.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "QRBFunctionalityCore/QRBEnvConfig.h"
#include "QRBLibCore/QRBEnvCacheUpdater.h"

namespace QRBTest {

// Notes changes only; reads through getEnvCopy leave no trace. A call qualified with QRBEnvCache::
// bypasses the overrides, which is how tests prepare records unnoticed.
class RecordingCache : public QRB::QRBEnvCache {
 public:
  int insert(const QRB::QRBEnv& env) override {
    // Noted before the base call, so an operation is listed whatever result it returns.
    calls.push_back("insert");
    return QRBEnvCache::insert(env);
  }
  int update(const QRB::QRBEnv& env) override {
    calls.push_back("update");
    return QRBEnvCache::update(env);
  }
  int remove(const QRB::QRBEID& eid) override {
    calls.push_back("remove");
    return QRBEnvCache::remove(eid);
  }
  std::vector<std::string> takeCalls() {
    std::vector<std::string> result;
    // The swap leaves the member empty, so the next call returns only later operations.
    result.swap(calls);
    return result;
  }

 private:
  std::vector<std::string> calls;
};

using ConfigHandle = boost::shared_ptr<const QRB::QRBEnvConfig>;
using VirtualConfigHandle = boost::shared_ptr<const QRB::QRBVEnvConfig>;

// Each call makes a new object, so tests can tell configurations apart by comparing handles.
inline ConfigHandle newConfig() { return boost::make_shared<const QRB::QRBEnvConfig>(nullptr, 0); }
inline VirtualConfigHandle newVirtualConfig() {
  return boost::make_shared<const QRB::QRBVEnvConfig>(nullptr);
}

class UpdaterTest : public ::testing::Test {
 protected:
  // Must stay above updater: members are initialised in this order, and the updater is built from
  // the cache.
  boost::intrusive_ptr<RecordingCache> cache{new RecordingCache};
  boost::intrusive_ptr<QRB::QRBEnvCacheUpdater> updater{new QRB::QRBEnvCacheUpdater(cache)};
  QRB::LogCapture log;
  const QRB::QRBEID h1 = QRB::QRBEID::generate();
  const QRB::QRBEID h2 = QRB::QRBEID::generate();
  const QRB::QRBEID h3 = QRB::QRBEID::generate();
  const QRB::QRBEID e = QRB::QRBEID::generate();
  // Default-constructed and not valid; stands for a missing parent or sender.
  const QRB::QRBEID none;

  static std::string id(const QRB::QRBEID& eid) { return eid.toString(); }

  // Handles left out are null, which makes an event that carries no such configuration.
  void config(const QRB::QRBEID& eid, const QRB::QRBEID& from, ConfigHandle c = {},
              VirtualConfigHandle v = {}) {
    updater->handleEvent(QRB::QRBEnvConfigEvent(eid, from, std::move(c), std::move(v)));
  }
  void status(const QRB::QRBEID& eid, const QRB::QRBEID& from, int s, int t = 0) {
    updater->handleEvent(
        QRB::QRBEnvStatusEvent(eid, from, QRB::QRBEnvStatus(s, t), QRB::QRBEnvStatus(1, 0)));
  }
  void absent(const QRB::QRBEID& eid, const QRB::QRBEID& from) {
    status(eid, from, QRB::QRBEnvStatus::StatusAbsent);
  }

  // Puts a record straight into the cache, bypassing the updater.
  QRB::QRBEnv place(const QRB::QRBEID& eid, const QRB::QRBEID& parent, QRB::QRBEnvStatus s,
                    ConfigHandle c = newConfig(), VirtualConfigHandle v = newVirtualConfig()) {
    QRB::QRBEnv env(eid, std::move(c), std::move(v));
    env.setParentEID(parent);
    env.setStatus(s);
    // The qualified call keeps this insert out of takeCalls. Default handles are made anew for
    // each call, so two placed records do not share a configuration.
    cache->QRBEnvCache::insert(env);
    return env;
  }

  boost::shared_ptr<QRB::QRBEnv> cached(const QRB::QRBEID& eid) { return cache->getEnvCopy(eid); }

  std::vector<std::string> takeLog() {
    // Copied before clearing, so each call returns the texts logged since the previous one.
    std::vector<std::string> texts = log.texts();
    log.clear();
    return texts;
  }
};

}  // namespace QRBTest
