/// @file
/// QRBDerivedParserFactoryT: the parser factory of one record type, registered
/// in the data model's registry (QRBFunctionalityCore/QRBParserFactory.h).
#pragma once

#include <memory>
#include <string>
#include <typeinfo>

#include <boost/shared_ptr.hpp>

#include "QRBCommon/QRBAssert.h"
#include "QRBFunctionalityCore/QRBElementIO.h"
#include "QRBFunctionalityCore/QRBParserFactory.h"
#include "QRBLibCore/QRBLibCoreExport.h"
#include "QRBMessage/QRBDefaultMap.h"
#include "QRBMessage/QRBMessageIterator.h"

namespace QRB {

/// The registry key of a namespace and a type name; either may be unknown
/// (length 0).
QRBLIBCORE_EXPORT std::string makeParserFactoryKey(const Internal::CharArray& nsName,
                                                   const Internal::CharArray& typeName);

/// QRBDerivedParserFactoryT: the parser factory of one record type, registered
/// in the data model's registry (QRBFunctionalityCore/QRBParserFactory.h).
///
/// @code
///   // in the record's source file, after its static texts:
///   const QRBDerivedParserFactoryT<QRBStartupEvent, QRBEventData, QRBStartupEvent,
///                                  QRBStartupEvent::Reader, QRBStartupEvent::Writer>
///       startupFactory;
/// @endcode
///
/// Construction registers the factory under two names:
///   - the registry key, from the vocabulary's names of Writer::getNSID() and
///     Writer::getTypeID(): `"<namespace>:<type>"`; an unknown namespace gives the
///     type name alone, an unknown type `"<namespace>:"` (makeParserFactoryKey);
///   - the run-time type name of Record, typeid(Record).name().
///
/// A name that is already registered keeps its first factory; the duplicate is
/// reported through QRB_ASSERT and registration goes on.
///
/// read() makes a default Record and runs Reader on the current element (it
/// does not step into a child); on failure it destroys the record, leaves `out`
/// untouched and returns -1. write() returns -1 for null and for a record whose
/// run-time type is not exactly Value, and otherwise writes with
/// writeTypedValue, so the element gets the writer's namespace/type annotation
/// around the fields. The write is all or nothing: when a field fails (a
/// nonzero result, or std::bad_alloc) the element is left exactly as it was,
/// the record it held before included (writeElement with id 0,
/// QRBElementIO.h; on a QRBMessageTree). A whole write replaces the fields the
/// record writes; an optional field it leaves out keeps what the element held
/// (the record's header says which). create() returns a new default
/// Record.
///
/// Not supported: writing a record of a type derived from Value. Writer knows
/// only Value's fields, so the derived record's own (a resource alert's counter
/// name through the plain alert factory) would be lost while success was
/// reported; write() refuses it with -1 instead. Write it through the factory
/// registered under its own type name.
///
/// Thread safety: construct only during library initialisation (as static
/// objects); read, write and create hold no state and may run concurrently.
template <class Record, class Base, class Value, class Reader, class Writer>
class QRBDerivedParserFactoryT : public QRBDerivedParserFactory<Base, Base> {
  using Registry = QRBDerivedParserFactory<Base, Base>;

 public:
  QRBDerivedParserFactoryT() {
    this->registry = Registry::factoryInternalData();
    const std::string key = makeParserFactoryKey(QRBDefaultMap::findNSID(Writer::getNSID()),
                                                 QRBDefaultMap::findTypeID(Writer::getTypeID()));
    const bool keyIsNew = this->registry->byKey.emplace(key, this).second;
    QRB_ASSERT(keyIsNew);
    const bool typeNameIsNew =
        this->registry->byTypeName.emplace(typeid(Record).name(), this).second;
    QRB_ASSERT(typeNameIsNew);
  }

  ~QRBDerivedParserFactoryT() override {}

  int read(const QRBMessageIterator& it, Base*& out) override {
    std::unique_ptr<Record> record(new Record());
    if (reader(it, *record) != 0) return -1;
    out = record.release();
    return 0;
  }

  int write(QRBMessageIterator& it, const Base* data) override {
    if (data == nullptr || typeid(*data) != typeid(Value)) return -1;
    // Id 0: the current element itself, all or nothing.
    return writeElement(it, 0, dynamic_cast<const Value&>(*data), writer);
  }

  boost::shared_ptr<Base> create() override { return boost::shared_ptr<Base>(new Record()); }

 private:
  Reader reader;
  Writer writer;
};

}  // namespace QRB
