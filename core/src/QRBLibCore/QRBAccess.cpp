#include "QRBLibCore/QRBAccessPrototype.h"

namespace QRB {

QRBAccessProviderPrototype::QRBAccessProviderPrototype() = default;
QRBAccessProviderPrototype::~QRBAccessProviderPrototype() = default;

QRBAccessPrototype::QRBAccessPrototype() = default;
QRBAccessPrototype::~QRBAccessPrototype() = default;

// A handle made from `this` adds its own reference; the caller's stay.
QRBAccessPrototype::AccessHandle QRBAccessPrototype::getAccess() { return AccessHandle(this); }

QRBEID QRBAccessPrototype::getRootEID() const { return QRBEID(); }

QRBAccessPrototype::EnvCacheHandle QRBAccessPrototype::getEnvCache() const {
  return EnvCacheHandle();
}

}  // namespace QRB
