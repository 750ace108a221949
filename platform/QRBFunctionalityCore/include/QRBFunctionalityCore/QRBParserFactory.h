/// @file
/// `QRBDerivedParserFactory<Base, Data>`: the registry base of parser factories,
/// the objects through which the agent's message layer creates, reads and
/// writes records when it knows only a message's type name or a record's type.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBFunctionalityCore/QRBFunctionalityCoreExport.h"

namespace QRB {

class QRBMessageIterator;

/// `QRBDerivedParserFactory<Base, Data>`: the registry base of parser factories,
/// the objects through which the agent's message layer creates, reads and
/// writes records when it knows only a message's type name or a record's type.
///
/// @code
///   using Factory = QRB::QRBDerivedParserFactory<QRB::QRBEventData, QRB::QRBEventData>;
///   auto registry = Factory::factoryInternalData();
///   if (Factory* f = registry->findByKey("env:status_event")) {
///     QRB::QRBEventData* record = nullptr;
///     if (f->read(it, record) == 0) { /* the caller owns record */ }
///   }
/// @endcode
///
/// A concrete factory (QRBDerivedParserFactoryT in the core library) registers
/// itself when it is constructed: it stores the registry handle in `registry`
/// and inserts itself into the two maps of FactoryData, by registry key
/// (`"<namespace name>:<type name>"`) and by the run-time type name of its record.
///
/// The registry data is one object per process, created on first use by
/// factoryInternalData(). Every registered factory keeps its own handle to it,
/// so it outlives the last factory. When a factory is destroyed, the base
/// destructor removes the map entries that point to it (only those: an entry a
/// duplicate registration failed to replace stays with its first owner), so the
/// registry never holds a dangling pointer.
///
/// Thread safety: the maps are filled while libraries load (static factory
/// objects) and are only read afterwards; lookups may then run on any number of
/// threads. Registering or destroying a factory while other threads look up is
/// not supported. The registry takes no lock.
///
/// Only the instantiation `<QRBEventData, QRBEventData>` is compiled and exported
/// (from the data-model library); others are not supported.
template <class Base, class Data>
class QRBDerivedParserFactory {
 public:
  struct FactoryData {
    using Map = std::map<std::string, QRBDerivedParserFactory*>;

    /// By registry key, e.g. "agent:startup_event".
    Map byKey;
    /// By the run-time type name of the record class (typeid(...).name()).
    Map byTypeName;

    QRBDerivedParserFactory* findByKey(const std::string& key) const {
      const auto it = byKey.find(key);
      return it == byKey.end() ? nullptr : it->second;
    }
    QRBDerivedParserFactory* findByTypeName(const std::string& typeName) const {
      const auto it = byTypeName.find(typeName);
      return it == byTypeName.end() ? nullptr : it->second;
    }
    std::vector<std::string> keys() const {
      std::vector<std::string> result;
      result.reserve(byKey.size());
      for (const auto& entry : byKey) result.push_back(entry.first);
      return result;
    }
  };

  QRBDerivedParserFactory();
  QRBDerivedParserFactory(const QRBDerivedParserFactory&) = delete;
  QRBDerivedParserFactory& operator=(const QRBDerivedParserFactory&) = delete;
  virtual ~QRBDerivedParserFactory();

  /// Makes a record and reads it from the current element; on success stores it
  /// in `out` (the caller owns it) and returns 0, else leaves `out` untouched.
  virtual int read(const QRBMessageIterator& it, Data*& out) = 0;
  /// Writes `data` into the current element; -1 for null or a foreign type.
  virtual int write(QRBMessageIterator& it, const Data* data) = 0;
  /// A new default record.
  virtual boost::shared_ptr<Base> create() = 0;

  /// The process-wide registry, created on first use.
  static boost::shared_ptr<FactoryData> factoryInternalData();

 protected:
  /// Set by the concrete factory when it registers; empty until then.
  boost::shared_ptr<FactoryData> registry;
};

// Defined out of class (not inline), so modules use the one exported copy and
// with it the one registry of the process.
template <class Base, class Data>
QRBDerivedParserFactory<Base, Data>::QRBDerivedParserFactory() {}

template <class Base, class Data>
QRBDerivedParserFactory<Base, Data>::~QRBDerivedParserFactory() {
  if (!registry) return;
  for (typename FactoryData::Map* map : {&registry->byKey, &registry->byTypeName}) {
    for (auto it = map->begin(); it != map->end();) {
      if (it->second == this) {
        it = map->erase(it);
      } else {
        ++it;
      }
    }
  }
}

template <class Base, class Data>
boost::shared_ptr<typename QRBDerivedParserFactory<Base, Data>::FactoryData>
QRBDerivedParserFactory<Base, Data>::factoryInternalData() {
  static const boost::shared_ptr<FactoryData> instance(new FactoryData);
  return instance;
}

extern template class QRBFUNCTIONALITYCORE_EXPORT
    QRBDerivedParserFactory<QRBEventData, QRBEventData>;

}  // namespace QRB
