// diagnoseReaderRefusal: what a record's reader found missing or malformed in
// a message it refused, said in the vocabulary's terms, for an operator to
// act on.
//
//   if (factory->read(tree, out) != 0)
//     reason = type + ": " + QRB::Replay::diagnoseReaderRefusal(*factory, std::move(tree));
//   // "env:status_event: required child 1866 (environment) is missing"
//
// Readers report only -1, by their contract, and keep doing so. So
// the message is read again, by the same factory, from a message tree that
// records the iterator operations the reader makes; the reader stops at the
// first field that fails, which makes the last operations before it gave up
// name the culprit:
//   a child it could not enter      "required child 1866 (environment) is missing"
//   a value it could not read       "required value 1313 (status) is missing in
//                                    child 1312 (new status)", or "value 2301
//                                    (counter name) is an integer, where a text is
//                                    required"
//   a value it read, then refused   "value 2300 (alert type) is refused: 9", or,
//                                    inside a child, "child 1866 (environment) is
//                                    malformed: its value 1 is \"web\""
// Element ids are named from the vocabulary of the five records, the alerts,
// statuses, GUIDs and addresses (the same id means the same thing in every
// record); other ids are given as numbers. Texts of the message are quoted
// through printableText, so the result is one line of printable ASCII.
//
// Only readers that move their fields through the iterator are diagnosed this
// way, which is all of this system's; for one that refuses without a telling
// operation the result is "the reader refused the message".
//
// Free of shared state; any thread may call it.
#pragma once

#include <cstdint>
#include <string>

#include "QRBFunctionalityCore/QRBParserFactory.h"
#include "QRBMessage/QRBMessageElement.h"
#include "QRBMessage/QRBMessageTree.h"

namespace QRB {
namespace Replay {

// Takes the message by value: a caller done with it moves it in, so that a
// large message is not copied to be diagnosed.
std::string diagnoseReaderRefusal(QRBDerivedParserFactory<QRBEventData, QRBEventData>& factory,
                                  QRBMessageTree message);

// "1866 (environment)", or "4711" for an id without a name.
std::string describeElementId(std::uint32_t id);

}  // namespace Replay
}  // namespace QRB
