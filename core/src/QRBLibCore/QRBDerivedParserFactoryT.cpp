/*
 * Joins namespace and type name into one factory key: "agent" and "alert" give "agent:alert", an
 * empty namespace just "alert".
 */
#include "QRBLibCore/QRBDerivedParserFactoryT.h"

namespace QRB {

std::string makeParserFactoryKey(const Internal::CharArray& nsName,
                                 const Internal::CharArray& typeName) {
  std::string key;
  if (nsName.length != 0) key.assign(nsName.data, nsName.length);
  if (!key.empty()) key += ':';
  if (typeName.length != 0) key.append(typeName.data, typeName.length);
  return key;
}

}  // namespace QRB
