#include "QRBFunctionalityCore/QRBEnvCache.h"

#include <boost/make_shared.hpp>

namespace QRB {

QRBEnvCache::QRBEnvCache() : last(envs.end()) {}
QRBEnvCache::~QRBEnvCache() = default;

QRBEnvCache::Records::const_iterator QRBEnvCache::findHoldingLock(const QRBEID& eid) const {
  // A record is usually read, changed and written back: the write finds it
  // where the read left it, without walking the tree again.
  if (last != envs.end() && last->first == eid) return last;
  const auto found = envs.find(eid);
  if (found != envs.end()) last = found;
  return found;
}

boost::shared_ptr<QRBEnv> QRBEnvCache::getEnvCopy(const QRBEID& eid) const {
  QRBLockGuard guard(lock);
  const auto it = findHoldingLock(eid);
  if (it == envs.end()) return boost::shared_ptr<QRBEnv>();
  return boost::make_shared<QRBEnv>(it->second);
}

int QRBEnvCache::insert(const QRBEnv& env) {
  QRBLockGuard guard(lock);
  return envs.emplace(env.getEID(), env).second ? 0 : -1;
}

int QRBEnvCache::update(const QRBEnv& env) {
  QRBLockGuard guard(lock);
  const auto found = findHoldingLock(env.getEID());
  if (found == envs.end()) return -1;
  // Erasing the empty range there gives the place back as one to write to.
  const Records::iterator it = envs.erase(found, found);
  it->second = env;  // copy assignment of a record is all-or-nothing: no allocation
  return 0;
}

int QRBEnvCache::remove(const QRBEID& eid) {
  QRBLockGuard guard(lock);
  const auto it = findHoldingLock(eid);
  if (it == envs.end()) return -1;
  last = envs.end();
  envs.erase(it);
  return 0;
}

std::vector<QRBEnv> QRBEnvCache::getEnvs() const {
  QRBLockGuard guard(lock);
  std::vector<QRBEnv> copies;
  copies.reserve(envs.size());
  for (const auto& entry : envs) copies.push_back(entry.second);
  return copies;
}

std::size_t QRBEnvCache::size() const {
  QRBLockGuard guard(lock);
  return envs.size();
}

}  // namespace QRB
