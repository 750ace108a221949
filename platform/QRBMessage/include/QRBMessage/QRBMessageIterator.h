/// @file
/// QRBMessageIterator: a cursor over a tree of message elements named by
/// numeric ids.
#pragma once

#include <cstdint>
#include <string>

#include "QRBMessage/QRBMessageExport.h"

namespace QRB {

/// QRBMessageIterator: a cursor over a tree of message elements named by
/// numeric ids.
///
/// An element has an optional namespace/type annotation, integer and text
/// values named by id, and child elements in insertion order. The cursor stands
/// on one element, the current one. Integer results are 0 for success.
///
/// Moving the cursor is allowed on a const iterator (readers get a
/// `QRBMessageIterator const&` and still step into children); changing the tree
/// needs a non-const one. The operations are declared in the order the core
/// library relies on; do not reorder them. QRBMessageTree is the in-memory
/// implementation; its header gives each operation's exact results.
///
/// Ids: 0 is never a valid element or value id (callers use 0 to mean "the
/// current element"); every other 32-bit unsigned value is.
class QRBMESSAGE_EXPORT QRBMessageIterator {
 public:
  virtual ~QRBMessageIterator();

  /// Back to the parent element; nonzero (and no move) at the root.
  virtual int leaveChild() const = 0;
  /// 0 when a child with the id exists and is now current (the first such child
  /// when there are several); nonzero otherwise, with the position unchanged.
  virtual int enterChild(std::uint32_t id) const = 0;
  /// Selects a namespace id for the setType calls and writes that follow;
  /// 0 clears it. Typed writers call it before setType and clear it after.
  virtual int setNamespace(std::uint32_t nsid) = 0;
  /// Marks the current element as being of `type` in namespace `nsid`, the
  /// namespace given here whatever setNamespace selected.
  virtual int setType(std::uint32_t nsid, std::uint32_t type) = 0;
  /// Appends a child with the id to the current element and makes it current.
  virtual int addChild(std::uint32_t id) = 0;
  /// Removes the current element with everything below it; its parent becomes
  /// current. Nonzero (and nothing removed) at the root.
  virtual int removeCurrent() = 0;
  /// Read a value of the current element. When the value is absent, or is of
  /// the other kind, the result is nonzero and `out` is left unchanged.
  virtual int readInt(std::int32_t& out, std::uint32_t id) const = 0;
  /// @copydoc readInt
  virtual int readString(std::string& out, std::uint32_t id) const = 0;
  /// Write a value of the current element, replacing a value of the same id.
  virtual int writeInt(std::int32_t value, std::uint32_t id) = 0;
  /// @copydoc writeInt
  virtual int writeString(const std::string& value, std::uint32_t id) = 0;

 protected:
  QRBMessageIterator() = default;
  QRBMessageIterator(const QRBMessageIterator&) = default;
  QRBMessageIterator& operator=(const QRBMessageIterator&) = default;
};

}  // namespace QRB
