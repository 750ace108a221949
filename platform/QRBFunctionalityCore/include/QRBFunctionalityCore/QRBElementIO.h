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
/// writeElement is all or nothing: when the writer fails (a nonzero result, or
/// an exception such as std::bad_alloc) the message is left exactly as it was,
/// and the result or exception reaches the caller. A new child that fails is
/// removed again. Writing over what is already there (an existing child of the
/// id, or the current element itself for id 0, as the record factories' write
/// does) first takes a copy of the element written into (so it costs a copy
/// of that element), and puts it back with QRBMessageTree::swapCurrent when
/// the write fails. Writes nested in such a
/// write (a record's fields) go straight into the message under the outer copy.
///
/// An exception from the reader or writer leaves the child before it goes on
/// to the caller, so the cursor is back on the element it started from, and
/// writeTypedValue clears the namespace it selected on that path too. A writer
/// must likewise leave the cursor on the element it was called on, on every
/// path.
///
/// Not supported: all-or-nothing writes over existing content through an
/// iterator that is not a QRBMessageTree; such writes go straight into the
/// message, and a failure leaves what was written until then (a new child
/// that fails is still removed).
///
/// These templates only call the iterator's operations (and swapCurrent on a
/// tree), so they work on any QRBMessageIterator; they hold no state and are
/// safe wherever the iterator is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QRBMessage/QRBMessageElement.h"
#include "QRBMessage/QRBMessageIterator.h"
#include "QRBMessage/QRBMessageTree.h"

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

// Forwards every operation to the iterator it wraps. It is no QRBMessageTree,
// so the helpers write through it in place: a write already covered by an
// outer copy of the element hands it to the writes nested in it.
class QRBDirectWrites final : public QRBMessageIterator {
 public:
  explicit QRBDirectWrites(QRBMessageIterator& target_) : target(target_) {}

  int leaveChild() const override { return target.leaveChild(); }
  int enterChild(std::uint32_t id) const override { return target.enterChild(id); }
  int setNamespace(std::uint32_t nsid) override { return target.setNamespace(nsid); }
  int setType(std::uint32_t nsid, std::uint32_t type) override {
    return target.setType(nsid, type);
  }
  int addChild(std::uint32_t id) override { return target.addChild(id); }
  int removeCurrent() override { return target.removeCurrent(); }
  int readInt(std::int32_t& out, std::uint32_t id) const override {
    return target.readInt(out, id);
  }
  int readString(std::string& out, std::uint32_t id) const override {
    return target.readString(out, id);
  }
  int writeInt(std::int32_t value, std::uint32_t id) override {
    return target.writeInt(value, id);
  }
  int writeString(const std::string& value, std::uint32_t id) override {
    return target.writeString(value, id);
  }

 private:
  QRBMessageIterator& target;
};

// Runs `write` (given the iterator to write through) so that its failure
// leaves the tree's current element as `before` was: the copy is swapped back
// in. The cursor is back on that element by then (the writer's contract).
template <class Write>
int putBackOnFailure(QRBMessageTree& tree, QRBMessageElement& before, Write write) {
  QRBDirectWrites direct(tree);
  int result;
  try {
    result = write(direct);
  } catch (...) {
    tree.swapCurrent(before);
    throw;
  }
  if (result != 0) tree.swapCurrent(before);
  return result;
}

// Runs `write` on `it`: on a message tree so that its failure leaves the
// current element as it was, on any other iterator as it is.
template <class Write>
int writeCurrentWhole(QRBMessageIterator& it, Write write) {
  QRBMessageTree* tree = dynamic_cast<QRBMessageTree*>(&it);
  if (tree == nullptr) return write(it);
  QRBMessageElement before(tree->current());
  return putBackOnFailure(*tree, before, write);
}

// The element the cursor's parent stands for, reached from the root.
inline const QRBMessageElement& parentOfCurrent(const QRBMessageTree& tree) {
  const QRBMessageElement* element = &tree.root();
  for (std::size_t i = 0; i + 1 < tree.depth(); ++i) element = &element->child(tree.cursor()[i]);
  return *element;
}

// Removes the children of `id` (the cursor already on the first of them when
// `entered`), then adds the new one and writes it.
template <class T, class Writer>
int replaceChild(QRBMessageIterator& it, std::uint32_t id, const T& value, const Writer& writer,
                 bool entered);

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
  int result;
  try {
    result = writer(it, value);
  } catch (...) {
    if (ns != 0) it.setNamespace(0);
    throw;
  }
  if (ns != 0) it.setNamespace(0);
  return result;
}

template <class T, class Writer>
int writeElement(QRBMessageIterator& it, std::uint32_t id, const T& value, const Writer& writer) {
  if (id == 0) {
    return Details::writeCurrentWhole(
        it, [&](QRBMessageIterator& target) { return writeTypedValue(target, value, writer); });
  }
  QRBMessageTree* tree = dynamic_cast<QRBMessageTree*>(&it);
  if (it.enterChild(id) != 0) {
    // A new child: when its write fails, removing it again restores the element.
    const int added = it.addChild(id);
    if (added != 0) return added;
    Details::QRBDirectWrites direct(it);
    QRBMessageIterator& target = tree != nullptr ? direct : it;
    int result;
    try {
      result = writeTypedValue(target, value, writer);
    } catch (...) {
      if (it.removeCurrent() != 0) it.leaveChild();
      throw;
    }
    if (result != 0) {
      if (it.removeCurrent() != 0) it.leaveChild();
      return result;
    }
    it.leaveChild();
    return 0;
  }
  // Children of the id are replaced: on a tree, a copy of their parent, taken
  // while the cursor stands on the first of them, is put back on failure.
  if (tree == nullptr) return Details::replaceChild(it, id, value, writer, true);
  QRBMessageElement before;
  try {
    before = Details::parentOfCurrent(*tree);
  } catch (...) {
    it.leaveChild();  // nothing written yet: back on the element, as it was
    throw;
  }
  return Details::putBackOnFailure(*tree, before, [&](QRBMessageIterator& direct) {
    return Details::replaceChild(direct, id, value, writer, true);
  });
}

namespace Details {

template <class T, class Writer>
int replaceChild(QRBMessageIterator& it, std::uint32_t id, const T& value, const Writer& writer,
                 bool entered) {
  while (entered || it.enterChild(id) == 0) {
    entered = false;
    const int removed = it.removeCurrent();
    if (removed != 0) {
      it.leaveChild();
      return removed;
    }
  }
  const int added = it.addChild(id);
  if (added != 0) return added;
  return inEnteredChild(it, [&] { return writeTypedValue(it, value, writer); });
}

}  // namespace Details
}  // namespace QRB
