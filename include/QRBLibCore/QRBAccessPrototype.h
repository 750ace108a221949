/// @file
/// QRBAccessProviderPrototype and QRBAccessPrototype: how modules reach the
/// agent's shared facilities: the access object itself, the root environment
/// identifier and the environment cache.
///
/// @code
///   class AgentAccess : public QRB::QRBAccessPrototype {
///    public:
///     QRB::QRBEID getRootEID() const override { return root; }
///     EnvCacheHandle getEnvCache() const override { return cache; }
///     void reservedSlot3() override { ... }   // and the other reserved slots
///     ...
///   };
///   boost::intrusive_ptr<QRB::QRBAccessPrototype> access(new AgentAccess);
///   auto same = access->getAccess();           // the same object, one more count
/// @endcode
///
/// QRBAccessPrototype's defaults: getAccess returns a handle to the object
/// itself, getRootEID an invalid QRBEID, getEnvCache an empty handle. The
/// reservedSlotN operations hold the places (slots 3, 4 and 6 to 11) of
/// operations that the modules and the connection layer define for
/// themselves: the library never calls them and gives them no meaning, and
/// they must keep their positions around the named operations.
///
/// Counted objects: create with new, hold by handle; access objects are
/// destroyed only by their last release. The defaults touch no shared state
/// and may be called from any thread.
///
/// Not supported: access objects that are not on the heap (the last release
/// deletes them); relying on the library to call a reserved slot (it never
/// does).
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "QRBCommon/QRBRefCounter.h"
#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "QRBLibCore/QRBLibCoreExport.h"

namespace QRB {

class QRBAccessPrototype;

/// How modules reach the access object itself and the root environment identifier.
/// @see QRBAccessPrototype.h
class QRBLIBCORE_EXPORT QRBAccessProviderPrototype : public virtual QRBRefCounter {
 public:
  using AccessHandle = boost::intrusive_ptr<QRBAccessPrototype>;

  QRBAccessProviderPrototype();

  virtual AccessHandle getAccess() = 0;
  virtual QRBEID getRootEID() const = 0;

 protected:
  ~QRBAccessProviderPrototype() override;
};

/// How modules reach the agent's shared facilities: the access object itself, the root
/// environment identifier and the environment cache.
/// @see QRBAccessPrototype.h
class QRBLIBCORE_EXPORT QRBAccessPrototype : public QRBAccessProviderPrototype {
 public:
  using EnvCacheHandle = boost::intrusive_ptr<QRBEnvCache>;

  QRBAccessPrototype();

  // Slots 1 to 11 in this order; keep it.
  AccessHandle getAccess() override;
  QRBEID getRootEID() const override;
  virtual void reservedSlot3() = 0;
  virtual void reservedSlot4() = 0;
  virtual EnvCacheHandle getEnvCache() const;
  virtual void reservedSlot6() = 0;
  virtual void reservedSlot7() = 0;
  virtual void reservedSlot8() = 0;
  virtual void reservedSlot9() = 0;
  virtual void reservedSlot10() = 0;
  virtual void reservedSlot11() = 0;

 protected:
  ~QRBAccessPrototype() override;
};

}  // namespace QRB
