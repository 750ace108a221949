/// @file
/// QRBMessageTree: the in-memory message iterator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QRBMessage/QRBMessageElement.h"
#include "QRBMessage/QRBMessageExport.h"
#include "QRBMessage/QRBMessageIterator.h"

namespace QRB {

/// QRBMessageTree: the in-memory message iterator. It owns a tree of
/// QRBMessageElement and a cursor on one element of it.
///
/// @code
///   QRB::QRBMessageTree tree;            // an empty root (id 0), cursor on it
///   tree.setType(280, 188);
///   tree.addChild(1866);                 // the new child is current
///   tree.writeString("6f1c0e2a-...", 1);
///   tree.leaveChild();                   // back on the root
///   std::int32_t status = 0;
///   tree.readInt(status, 1405);          // nonzero: absent, `status` untouched
/// @endcode
///
/// Results of the iterator operations (0 is success):
/// @code{.unparsed}
///   leaveChild      nonzero at the root, nothing moves.
///   enterChild(id)  the first child with the id becomes current; nonzero when
///                   there is none (or id is 0), nothing moves.
///   setNamespace    records the selected namespace (selectedNamespace()); it
///                   changes no element. Always 0.
///   setType(ns, t)  annotates the current element with exactly (ns, t), also
///                   when ns differs from the selected namespace; a later call
///                   replaces the annotation. Always 0.
///   addChild(id)    appends a child to the current element and enters it;
///                   nonzero for id 0, nothing added.
///   removeCurrent   removes the current element with its subtree and makes
///                   its parent current; nonzero at the root, nothing removed.
///                   The removed element's later siblings move up one place.
///   readInt/String  0 and `out` set when the current element has a value of
///                   that id and kind; otherwise nonzero and `out` untouched.
///   writeInt/String sets a value of the current element, replacing one of the
///                   same id in place (its kind may change); nonzero for id 0.
/// @endcode
///
/// The cursor is a list of child positions from the root, never a pointer, so
/// no operation can leave it dangling. Each operation walks it from the root,
/// which costs the depth of the cursor. Only the tree's own operations change
/// the tree (root() and current() are read-only), which keeps the cursor valid.
///
/// Beyond the iterator interface, swapCurrent exchanges the current element's
/// content with a detached element's, which makes a write all or nothing:
/// keep a copy of current(), write, and on failure swap the copy back
/// (writeElement and the record factories' write do so, QRBElementIO.h).
///
/// A copy is deep and starts at the root with no namespace selected; a move
/// takes the cursor along and leaves the source an empty tree at its root.
/// A tree is used by one thread at a time; the moving operations are const
/// but change the cursor, so even readers must not share one tree.
///
/// Not supported: holding a reference from root() or current() across an
/// operation that changes the tree; two cursors on one tree (copy the tree,
/// or rewind between readers).
class QRBMESSAGE_EXPORT QRBMessageTree : public QRBMessageIterator {
 public:
  QRBMessageTree();
  /// Takes the element as the root; the root's id becomes 0 whatever it was.
  explicit QRBMessageTree(QRBMessageElement root);
  ~QRBMessageTree() override;
  QRBMessageTree(const QRBMessageTree& other);
  QRBMessageTree& operator=(const QRBMessageTree& other);
  QRBMessageTree(QRBMessageTree&& other) noexcept;
  QRBMessageTree& operator=(QRBMessageTree&& other) noexcept;

  int leaveChild() const override;
  int enterChild(std::uint32_t id) const override;
  int setNamespace(std::uint32_t nsid) override;
  int setType(std::uint32_t nsid, std::uint32_t type) override;
  int addChild(std::uint32_t id) override;
  int removeCurrent() override;
  int readInt(std::int32_t& out, std::uint32_t id) const override;
  int readString(std::string& out, std::uint32_t id) const override;
  int writeInt(std::int32_t value, std::uint32_t id) override;
  int writeString(const std::string& value, std::uint32_t id) override;

  const QRBMessageElement& root() const { return rootElement; }
  const QRBMessageElement& current() const;
  /// The current element's text value `id` in place, or null where readString
  /// fails (absent, or an integer): a read that needs no copy of its own.
  const std::string* findString(std::uint32_t id) const;
  /// Child positions from the root to the current element; empty at the root.
  const std::vector<std::size_t>& cursor() const { return path; }
  /// Number of levels below the root; 0 at the root.
  std::size_t depth() const { return path.size(); }
  /// Exchanges the annotation, values and children of the current element with
  /// those of `other`. Both keep their ids, and the cursor stays where it is.
  /// Allocates nothing and cannot fail.
  void swapCurrent(QRBMessageElement& other) noexcept;
  /// Puts the cursor back on the root. The selected namespace stays.
  void rewind() const { path.clear(); }
  /// What the last setNamespace selected; 0 when none.
  std::uint32_t selectedNamespace() const { return namespaceId; }

 private:
  QRBMessageElement& currentElement();

  QRBMessageElement rootElement;
  mutable std::vector<std::size_t> path;
  std::uint32_t namespaceId = 0;
};

}  // namespace QRB
