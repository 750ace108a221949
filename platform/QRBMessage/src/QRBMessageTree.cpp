/*
 * Holds a message as a tree of elements with a cursor on one of them, and reads or edits the
 * element under the cursor. The cursor is a path of child positions from the root, walked afresh
 * by current(), so an empty path means the root. Entering or adding a child lengthens the path;
 * leaving or removing one shortens it. Reads and cursor moves return 0, or -1 when there is
 * nothing to read or nowhere to go.
 */
#include "QRBMessage/QRBMessageTree.h"

#include <utility>

namespace QRB {

QRBMessageTree::QRBMessageTree() : rootElement(0) {}

QRBMessageTree::QRBMessageTree(QRBMessageElement root) : rootElement(std::move(root)) {
  // Whatever id the given element carried is overwritten, so the root has id 0, a number
  // enterChild refuses to look for.
  rootElement.elementId = 0;
}

QRBMessageTree::~QRBMessageTree() = default;

// The cursor is not copied: the new tree starts at its root even if `other` stood deeper.
QRBMessageTree::QRBMessageTree(const QRBMessageTree& other)
    : QRBMessageIterator(other), rootElement(other.rootElement) {}

QRBMessageTree& QRBMessageTree::operator=(const QRBMessageTree& other) {
  if (this != &other) {
    // Copying may throw, so it happens before anything here changes. The old path is dropped
    // afterwards because its positions may not exist in the new tree.
    QRBMessageElement copy(other.rootElement);
    rootElement = std::move(copy);
    path.clear();
    namespaceId = 0;
  }
  return *this;
}

// The path holds positions, not pointers, so it still fits the elements after they move. The
// source is left as an empty tree with its cursor at the root.
QRBMessageTree::QRBMessageTree(QRBMessageTree&& other) noexcept
    : QRBMessageIterator(other),
      rootElement(std::move(other.rootElement)),
      path(std::move(other.path)),
      namespaceId(other.namespaceId) {
  other.rootElement = QRBMessageElement(0);
  other.path.clear();
  other.namespaceId = 0;
}

QRBMessageTree& QRBMessageTree::operator=(QRBMessageTree&& other) noexcept {
  if (this != &other) {
    rootElement = std::move(other.rootElement);
    path = std::move(other.path);
    namespaceId = other.namespaceId;
    other.rootElement = QRBMessageElement(0);
    other.path.clear();
    other.namespaceId = 0;
  }
  return *this;
}

const QRBMessageElement& QRBMessageTree::current() const {
  const QRBMessageElement* element = &rootElement;
  // A path of {2, 0} leads to the root's third child, then to that child's first child.
  for (std::size_t position : path) element = &element->child(position);
  return *element;
}

QRBMessageElement& QRBMessageTree::currentElement() {
  return const_cast<QRBMessageElement&>(std::as_const(*this).current());
}

// Exchanges the contents but not elementId, so the current element is still found under the same
// id by its parent.
void QRBMessageTree::swapCurrent(QRBMessageElement& other) noexcept {
  QRBMessageElement& here = currentElement();
  std::swap(here.annotated, other.annotated);
  std::swap(here.namespaceId, other.namespaceId);
  std::swap(here.elementType, other.elementType);
  here.valueList.swap(other.valueList);
  here.childList.swap(other.childList);
}

int QRBMessageTree::leaveChild() const {
  if (path.empty()) return -1;
  path.pop_back();
  return 0;
}

int QRBMessageTree::enterChild(std::uint32_t id) const {
  if (id == 0) return -1;
  const QRBMessageElement& here = current();
  // When siblings share an id, the first one is entered. Without a match the cursor stays put.
  for (std::size_t i = 0; i < here.childCount(); ++i) {
    if (here.child(i).id() == id) {
      path.push_back(i);
      return 0;
    }
  }
  return -1;
}

int QRBMessageTree::setNamespace(std::uint32_t nsid) {
  namespaceId = nsid;
  return 0;
}

int QRBMessageTree::setType(std::uint32_t nsid, std::uint32_t type) {
  currentElement().setType(nsid, type);
  return 0;
}

int QRBMessageTree::addChild(std::uint32_t id) {
  QRBMessageElement& here = currentElement();
  // Reserve the cursor slot first so that a failed allocation leaves the
  // cursor and the tree as they were.
  path.reserve(path.size() + 1);
  if (here.addChild(id) == nullptr) return -1;
  path.push_back(here.childCount() - 1);
  return 0;
}

int QRBMessageTree::removeCurrent() {
  if (path.empty()) return -1;
  std::size_t position = path.back();
  // The path is shortened first so that currentElement() is the parent, which then drops the
  // child. The cursor ends on the parent.
  path.pop_back();
  currentElement().removeChild(position);
  return 0;
}

int QRBMessageTree::readInt(std::int32_t& out, std::uint32_t id) const {
  std::optional<std::int32_t> value = current().findInt(id);
  if (!value) return -1;
  out = *value;
  return 0;
}

const std::string* QRBMessageTree::findString(std::uint32_t id) const {
  const QRBMessageValue* value = current().findValue(id);
  // Null covers both a missing value and one that is not a string.
  return value ? std::get_if<std::string>(value) : nullptr;
}

int QRBMessageTree::readString(std::string& out, std::uint32_t id) const {
  const std::string* text = findString(id);
  if (text == nullptr) return -1;
  out = *text;
  return 0;
}

int QRBMessageTree::writeInt(std::int32_t value, std::uint32_t id) {
  return currentElement().setInt(id, value);
}

int QRBMessageTree::writeString(const std::string& value, std::uint32_t id) {
  return currentElement().setString(id, value);
}

}  // namespace QRB
