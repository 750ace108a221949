/// @file
/// QRBEnvCache: the agent's cache of the environments it knows, one QRBEnv
/// record per EID, shared by the agent's modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "QRBCommon/QRBLock.h"
#include "QRBCommon/QRBRefCounter.h"
#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnv.h"
#include "QRBFunctionalityCore/QRBFunctionalityCoreExport.h"

namespace QRB {

/// QRBEnvCache: the agent's cache of the environments it knows, one QRBEnv
/// record per EID, shared by the agent's modules.
///
/// @code
///   boost::intrusive_ptr<QRB::QRBEnvCache> cache(new QRB::QRBEnvCache);
///   cache->insert(env);
///   if (auto copy = cache->getEnvCopy(eid)) { copy->setStatus(s); cache->update(*copy); }
///   for (const QRB::QRBEnv& e : cache->getEnvs()) print(e);   // sorted by EID
///   cache->visitEnvs([](const QRB::QRBEnv& e) { print(e); });  // the same, no copies
/// @endcode
///
/// Records are copied in and out, never shared: a record handed to insert or
/// update may be changed or destroyed right after the call, and a copy from
/// getEnvCopy changes the cache only through update. (Copies share the const
/// configuration objects.)
///
/// Thread safety: every operation takes the cache's own lock for its whole
/// work, so concurrent readers and writers never see a torn record. A
/// getEnvCopy-change-update sequence is not atomic: a change another writer
/// makes in between is overwritten.
///
/// Results: 0 on success; insert gives -1 when the EID is already cached,
/// update and remove give -1 when it is not. Nothing changes on failure.
///
/// Not supported: a read-change-write that other writers cannot interleave
/// (there is no compare-and-update); records shared with the cache (every
/// record goes in and out as a copy); caches that are not on the heap (it is
/// a counted object, deleted by its last release).
///
/// The four record operations are virtual so that an agent (or a test) can
/// observe or extend them; the enumeration reads the base's own records.
///
/// Each record operation takes constant time on average: records are found by
/// a hash of the EID keyed with a secret each cache draws when it is made, so
/// that EIDs chosen to collide (a trace is outside input) cannot make them
/// slow. getEnvs sorts its copies, in time n log n.
///
/// Counted through a virtual QRBRefCounter base; the destructor is protected,
/// so only the last handle destroys it.
class QRBFUNCTIONALITYCORE_EXPORT QRBEnvCache : public virtual QRBRefCounter {
 public:
  QRBEnvCache();

  /// A private copy of the cached record, or an empty handle when not cached.
  virtual boost::shared_ptr<QRBEnv> getEnvCopy(const QRBEID& eid) const;
  virtual int insert(const QRBEnv& env);
  virtual int update(const QRBEnv& env);
  virtual int remove(const QRBEID& eid);

  /// Copies of every record, sorted by EID.
  std::vector<QRBEnv> getEnvs() const;
  /// Calls `visit` with every record, sorted by EID, without copying them:
  /// for a report of a large cache. The cache's lock is held throughout, so
  /// `visit` must not call the cache, and other threads wait for the whole
  /// visit.
  void visitEnvs(const std::function<void(const QRBEnv&)>& visit) const;
  std::size_t size() const;

 protected:
  ~QRBEnvCache() override;

 private:
  // The EID's two halves multiplied, each mixed with a secret first; each
  // hash draws its secrets when it is made.
  struct KeyedHash {
    KeyedHash();
    std::size_t operator()(const QRBEID& eid) const;
    std::uint64_t secrets[2];
  };
  using Records = std::unordered_map<QRBEID, QRBEnv, KeyedHash>;

  // Every record, in EID order (the order both enumerations promise).
  std::vector<const QRBEnv*> sortedHoldingLock() const;
  // The record of `eid`, or envs.end(); remembers where it was found.
  Records::const_iterator findHoldingLock(const QRBEID& eid) const;

  QRBLock lock;
  Records envs;
  // The record found last, or envs.end(): guarded by the lock, like envs,
  // and forgotten by every insertion and removal.
  mutable Records::const_iterator last;
};

}  // namespace QRB
