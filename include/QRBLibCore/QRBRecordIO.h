/// @file
/// readRecord, writeRecord: a record read from a message element, or written
/// into one, in one call, through the parser factories registered at load.
///
/// @code
///   boost::shared_ptr<QRB::QRBEventData> record;
///   if (QRB::readRecord(message, "env:status_event", record) == 0) {
///     dispatcher.handleEvent(QRB::QRBEvent(record));
///   }
///
///   QRB::QRBMessageTree out;
///   QRB::writeRecord(out, QRB::QRBEnvStatusEvent(eid, host, running, unknown));
/// @endcode
///
/// readRecord finds the factory registered under the record's type key (the
/// vocabulary's names of its namespace and type, "env:status_event"; the keys
/// of the five records of this library are in their headers, and
/// QRBDerivedParserFactory<QRBEventData, QRBEventData>::factoryInternalData()->keys()
/// lists every registered one), lets it read the current element of the
/// iterator, and hands over the new record behind a shared handle, ready to be
/// the payload of a QRBEvent. writeRecord finds the factory registered for the
/// record's run-time type and writes the record into the current element,
/// annotated with its namespace and type. A record type a module brings reads
/// and writes the same way once the module has registered its factory.
///
/// Results, as everywhere in the library: 0 for success; -1 (the factory's
/// result) when the record's reader refuses the element (a required child
/// missing or malformed) or its writer fails; -7 (QRBLibErrors: invalid or missing vocabulary) when
/// no factory is registered under the key or for the record's type. `out` is changed only on
/// success. A record of a type derived from a registered one is written by the factory of its own
/// type only (-7 if there is none), never cut down to its base.
///
/// Not supported: finding the type key from the element's annotation (the
/// message layer knows it; makeParserFactoryKey builds it from the
/// vocabulary's names); reading several records from one call.
///
/// Thread safety: both only read the factory registry, which is filled at load,
/// and may run on any number of threads at once, each on its own iterator.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBLibCoreExport.h"
#include "QRBMessage/QRBMessageIterator.h"

namespace QRB {

/// Reads the record registered under `typeKey` from the current element of `it`.
/// 0 with the new record in `out`; the factory's nonzero result (-1 for the
/// records of this library) when its reader refuses the element; -7 when no
/// factory is registered under `typeKey`. `out` is untouched on failure.
QRBLIBCORE_EXPORT int readRecord(const QRBMessageIterator& it, const std::string& typeKey,
                                 boost::shared_ptr<QRBEventData>& out);

/// Writes `record` into the current element of `it` through the factory
/// registered for its run-time type: the factory's result (0 on success), or
/// -7 when no factory is registered for that type.
QRBLIBCORE_EXPORT int writeRecord(QRBMessageIterator& it, const QRBEventData& record);

}  // namespace QRB
