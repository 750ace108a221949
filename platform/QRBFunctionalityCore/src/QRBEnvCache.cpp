#include "QRBFunctionalityCore/QRBEnvCache.h"

#include <boost/make_shared.hpp>

namespace QRB {

QRBEnvCache::QRBEnvCache() = default;
QRBEnvCache::~QRBEnvCache() = default;

boost::shared_ptr<QRBEnv> QRBEnvCache::getEnvCopy(const QRBEID& eid) const {
  QRBLockGuard guard(lock);
  auto it = envs.find(eid);
  if (it == envs.end()) return boost::shared_ptr<QRBEnv>();
  return boost::make_shared<QRBEnv>(it->second);
}

int QRBEnvCache::insert(const QRBEnv& env) {
  QRBLockGuard guard(lock);
  return envs.emplace(env.getEID(), env).second ? 0 : -1;
}

int QRBEnvCache::update(const QRBEnv& env) {
  QRBLockGuard guard(lock);
  auto it = envs.find(env.getEID());
  if (it == envs.end()) return -1;
  it->second = env;  // copy assignment of a record is all-or-nothing: no allocation
  return 0;
}

int QRBEnvCache::remove(const QRBEID& eid) {
  QRBLockGuard guard(lock);
  return envs.erase(eid) == 1 ? 0 : -1;
}

std::vector<QRBEnv> QRBEnvCache::getEnvs() const {
  QRBLockGuard guard(lock);
  std::vector<QRBEnv> copies;
  copies.reserve(envs.size());
  for (const auto& entry : envs) copies.push_back(entry.second);
  return copies;
}

void QRBEnvCache::visitEnvs(const std::function<void(const QRBEnv&)>& visit) const {
  QRBLockGuard guard(lock);
  for (const auto& entry : envs) visit(entry.second);
}

std::size_t QRBEnvCache::size() const {
  QRBLockGuard guard(lock);
  return envs.size();
}

}  // namespace QRB
