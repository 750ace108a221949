/// @file
/// makeEvent<T>(args...): the generic event of a new record, in one call, for publishing
/// through a logged dispatcher's handleEvent.
///
/// @code
///   statusEvents.handleEvent(QRB::makeEvent<QRB::QRBEnvStatusEvent>(
///       vm, host, QRB::QRBEnvStatus(QRB::QRBEnvStatus::StatusRunning, 0), QRB::QRBEnvStatus()));
/// @endcode
///
/// The record is made with `T`'s constructor from `args` and held in the shared handle a
/// QRBEvent's payload is (boost::shared_ptr, made with boost::make_shared: one allocation for
/// the record and its count). A std::shared_ptr does not convert to that handle, and a
/// QRBEvent made from one does not compile, with a message that names makeEvent.
///
/// Not supported: `T` not derived from QRBEventData (a compile error that says so).
///
/// Thread safety: none needed; the event and its record are new.
#pragma once

#include <type_traits>  // IWYU pragma: keep (std::is_base_of_v, in the template)
#include <utility>

#include <boost/make_shared.hpp>  // IWYU pragma: keep (in the template)

#include "QRBFunctionalityCore/QRBEventData.h"

namespace QRB {

/// A QRBEvent whose payload is a new `T` made from `args`.
template <class T, class... Args>
QRBEvent makeEvent(Args&&... args) {
  static_assert(std::is_base_of_v<QRBEventData, T>,
                "makeEvent<T>: T is a record type, derived from QRBEventData");
  return QRBEvent(boost::make_shared<T>(std::forward<Args>(args)...));
}

}  // namespace QRB
