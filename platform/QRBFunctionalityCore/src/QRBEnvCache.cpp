#include "QRBFunctionalityCore/QRBEnvCache.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <random>

#include <boost/make_shared.hpp>

namespace QRB {

// The secrets come from the system's entropy, else (it has no source of it)
// from the clock and where the hash lies, which a trace cannot know either.
QRBEnvCache::KeyedHash::KeyedHash() {
  try {
    std::random_device entropy;
    for (std::uint64_t& secret : secrets) secret = std::uint64_t(entropy()) << 32 ^ entropy();
  } catch (const std::exception&) {
    std::mt19937_64 mixed(
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        reinterpret_cast<std::uintptr_t>(this));
    for (std::uint64_t& secret : secrets) secret = mixed();
  }
}

std::size_t QRBEnvCache::KeyedHash::operator()(const QRBEID& eid) const {
  std::uint64_t halves[2];
  std::memcpy(halves, eid.getBytes().data(), sizeof halves);
  __extension__ using Wide = unsigned __int128;
  const Wide product = Wide(halves[0] ^ secrets[0]) * Wide(halves[1] ^ secrets[1]);
  return static_cast<std::size_t>(static_cast<std::uint64_t>(product) ^
                                  static_cast<std::uint64_t>(product >> 64));
}

QRBEnvCache::QRBEnvCache() : last(envs.end()) {}
QRBEnvCache::~QRBEnvCache() = default;

QRBEnvCache::Records::const_iterator QRBEnvCache::findHoldingLock(const QRBEID& eid) const {
  // A record is usually read, changed and written back: the write finds it
  // where the read left it, without looking it up again.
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
  // An insertion may rehash, after which no iterator is valid.
  last = envs.end();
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

std::vector<const QRBEnv*> QRBEnvCache::sortedHoldingLock() const {
  // The records are put in order by address, so that each is copied (or
  // visited) once: sorting copies would copy each of them again at every move.
  std::vector<const QRBEnv*> order;
  order.reserve(envs.size());
  for (const auto& entry : envs) order.push_back(&entry.second);
  std::sort(order.begin(), order.end(),
            [](const QRBEnv* a, const QRBEnv* b) { return a->getEID() < b->getEID(); });
  return order;
}

std::vector<QRBEnv> QRBEnvCache::getEnvs() const {
  QRBLockGuard guard(lock);
  const std::vector<const QRBEnv*> order = sortedHoldingLock();
  std::vector<QRBEnv> copies;
  copies.reserve(order.size());
  for (const QRBEnv* env : order) copies.push_back(*env);
  return copies;
}

void QRBEnvCache::visitEnvs(const std::function<void(const QRBEnv&)>& visit) const {
  QRBLockGuard guard(lock);
  for (const QRBEnv* env : sortedHoldingLock()) visit(*env);
}

std::size_t QRBEnvCache::size() const {
  QRBLockGuard guard(lock);
  return envs.size();
}

}  // namespace QRB
