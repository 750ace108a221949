/// @file
/// diagnoseReaderRefusal: why a record's reader refused the message of a
/// trace line, said in the vocabulary's terms, for an operator to act on. The
/// one wording of such a refusal: qrbreplay, QRBTraceFeeder and agent-sim all
/// give it.
///
/// @code
///   QRB::QRBEventData* out = nullptr;
///   if (factory->read(tree, out) != 0)
///     reason = QRB::diagnoseReaderRefusal(type, *factory, std::move(tree));
///   // "env:status_event: required child 1866 (environment) is missing"
/// @endcode
///
/// Readers report only -1, by their contract, and keep doing so. So the
/// message is read again, by the same factory, from a message tree that
/// records the iterator operations the reader makes; the reader stops at the
/// first field that fails, which makes the last operations before it gave up
/// name the culprit. The reason is the line's type key, ": ", and one of:
/// @code{.unparsed}
///   a child it could not enter      "required child 1866 (environment) is missing"
///   a value it could not read       "required value 1313 (status) is missing in
///                                    child 1312 (new status)", or "value 2301
///                                    (counter name) is an integer, where a text is
///                                    required"
///   a value it read, then refused   "value 2300 (alert type) is refused: 9", or,
///                                    inside a child, "child 1866 (environment) is
///                                    malformed: its value 1 is \"web\""
/// @endcode
/// Element ids are named from the vocabulary of the five records, the alerts,
/// statuses, GUIDs and addresses (the same id means the same thing in every
/// record); other ids are given as numbers. The type key and the texts of the
/// message are quoted through printableText (QRBTrace/QRBPrintable.h), so the
/// reason is one line of printable ASCII.
///
/// Not supported: readers that refuse without a telling operation (all of
/// this system's move their fields through the iterator); for those the
/// reason ends in "the reader refused the message".
///
/// Free of shared state; any thread may call it.
#pragma once

#include <cstdint>
#include <string>

#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBFunctionalityCore/QRBParserFactory.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBTrace/QRBTraceExport.h"

namespace QRB {

/// Why `factory` (registered under `type`) refuses `message`, as above. Takes
/// the message by value: a caller done with it moves it in, so that a large
/// message is not copied to be diagnosed.
QRBTRACE_EXPORT std::string diagnoseReaderRefusal(
    const std::string& type, QRBDerivedParserFactory<QRBEventData, QRBEventData>& factory,
    QRBMessageTree message);

/// "1866 (environment)", or "4711" for an id without a name.
QRBTRACE_EXPORT std::string describeElementId(std::uint32_t id);

}  // namespace QRB
