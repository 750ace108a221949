/// @file
/// readElement, writeElement, writeTypedValue: move one value as a child
/// element of the current message element, through a reader or writer call
/// object of the value's type.
///
/// @code
///   QRB::writeElement(it, 1866, eid, QRB::QRBGUID::Writer());          // child 1866
///   QRB::readElement(it, 1866, eid, QRB::QRBGUID::Reader(), true);     // 0, or -1 if absent
/// @endcode
///
/// A Reader is `int operator()(const QRBMessageIterator&, T&) const`; a Writer
/// is `int operator()(QRBMessageIterator&, const T&) const` with static
/// getNSID() and getTypeID(). Id 0 means the current element itself.
///
/// writeTypedValue annotates the element it writes: setNamespace(ns) when ns is
/// nonzero, setType(ns, type) when type is above 100 (lower type ids are the
/// vocabulary's plain kinds, which carry no annotation), then the writer, then
/// setNamespace(0) when ns was nonzero. The annotation calls' results are not
/// checked; the writer's result is returned.
///
/// writeElement replaces: every existing child of the id is removed before the
/// new one is added, so the element ends up with exactly one child of that id
/// (a message that already held duplicates is repaired, not made worse). If the
/// child cannot be added, nothing is written and addChild's result is returned.
///
/// An exception from the reader or writer leaves the child before it goes on
/// to the caller, so the cursor is back on the element it started from.
///
/// These templates only call the iterator's operations, so they work on any
/// QRBMessageIterator; they hold no state and are safe wherever the iterator is.
#pragma once

#include <cstdint>

#include "QRBMessage/QRBMessageIterator.h"

namespace QRB {

namespace Details {

// Runs `body` on the child the caller entered and leaves the child on every
// path: an exception (out of memory, say) gives the caller its iterator back
// on the element it was on.
template <class Body>
int inEnteredChild(const QRBMessageIterator& it, Body body) {
  int result;
  try {
    result = body();
  } catch (...) {
    it.leaveChild();
    throw;
  }
  it.leaveChild();
  return result;
}

}  // namespace Details

template <class T, class Reader>
int readElement(const QRBMessageIterator& it, std::uint32_t id, T& value, const Reader& reader,
                bool mandatory) {
  if (id == 0) return reader(it, value);
  if (it.enterChild(id) != 0) return mandatory ? -1 : 0;
  return Details::inEnteredChild(it, [&] { return reader(it, value); });
}

template <class T, class Writer>
int writeTypedValue(QRBMessageIterator& it, const T& value, const Writer& writer) {
  const std::uint32_t ns = writer.getNSID();
  const std::uint32_t type = writer.getTypeID();
  if (ns != 0) it.setNamespace(ns);
  if (type > 100) it.setType(ns, type);
  const int result = writer(it, value);
  if (ns != 0) it.setNamespace(0);
  return result;
}

template <class T, class Writer>
int writeElement(QRBMessageIterator& it, std::uint32_t id, const T& value, const Writer& writer) {
  if (id == 0) return writeTypedValue(it, value, writer);
  while (it.enterChild(id) == 0) {
    const int removed = it.removeCurrent();
    if (removed != 0) {
      it.leaveChild();
      return removed;
    }
  }
  const int added = it.addChild(id);
  if (added != 0) return added;
  return Details::inEnteredChild(it, [&] { return writeTypedValue(it, value, writer); });
}

}  // namespace QRB
