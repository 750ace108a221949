/// @file
/// QRBMessageElement: one element of a message tree, with everything below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>
// std::move's return type is no use of <type_traits>.
// IWYU pragma: no_include <type_traits>

#include "QRBMessage/QRBMessageExport.h"

namespace QRB {

/// A value of an element: a signed 32-bit integer or a text. A text is any
/// sequence of bytes; it need not be UTF-8.
using QRBMessageValue = std::variant<std::int32_t, std::string>;

struct QRBMessageValueEntry {
  std::uint32_t id = 0;
  QRBMessageValue value;

  QRBMessageValueEntry() = default;
  QRBMessageValueEntry(std::uint32_t id_, QRBMessageValue value_)
      : id(id_), value(std::move(value_)) {}
  /// Copies copy a text before it enters the variant: the variant's own copy
  /// constructor reaches undefined behaviour when the text's allocation throws
  /// (libstdc++ 12), and running out of memory must stay a plain exception.
  QRBMessageValueEntry(const QRBMessageValueEntry& other)
      : id(other.id), value(copyOf(other.value)) {}
  /// @copydoc QRBMessageValueEntry(const QRBMessageValueEntry&)
  QRBMessageValueEntry& operator=(const QRBMessageValueEntry& other) {
    QRBMessageValue copy = copyOf(other.value);
    id = other.id;
    value = std::move(copy);
    return *this;
  }
  QRBMessageValueEntry(QRBMessageValueEntry&&) noexcept = default;
  QRBMessageValueEntry& operator=(QRBMessageValueEntry&&) noexcept = default;
  ~QRBMessageValueEntry() = default;

  bool operator==(const QRBMessageValueEntry& other) const {
    return id == other.id && value == other.value;
  }
  bool operator!=(const QRBMessageValueEntry& other) const { return !(*this == other); }

 private:
  static QRBMessageValue copyOf(const QRBMessageValue& value) {
    if (const std::string* text = std::get_if<std::string>(&value)) {
      std::string copy(*text);
      return QRBMessageValue(std::in_place_index<1>, std::move(copy));
    }
    return QRBMessageValue(std::in_place_index<0>, std::get<std::int32_t>(value));
  }
};

/// QRBMessageElement: one element of a message tree, with everything below it.
///
/// An element has an id (the root of a tree has id 0), an optional type
/// annotation (namespace id and type id), values named by id and child
/// elements. Values are kept in the order they were first written; writing an
/// existing id replaces that value in place, and may change its kind. Children
/// are owned and kept in the order they were added; several may share an id.
///
/// @code
///   QRB::QRBMessageElement root;
///   root.setType(280, 188);
///   root.setInt(1405, -3);
///   QRB::QRBMessageElement* env = root.addChild(1866);
///   env->setString(1, "6f1c0e2a-93b4-4c1d-8e0f-0123456789ab");
///   root.findInt(1405);                  // -3
///   root.findChild(1866)->findString(1);  // the GUID text
/// @endcode
///
/// Ids of values and children are 1..4294967295: 0 means "the current
/// element" to callers of the iterator, so the builders refuse it. Copies are
/// deep; equality is deep and order-sensitive (values, children, annotation and
/// the ids themselves). Copying, comparing and destroying do not recurse, so a
/// tree of any depth is safe. Pointers returned by addChild and findChild stay
/// valid until that element, or an ancestor, is removed, cleared or destroyed.
///
/// A reader that builds one tree after another can keep their memory: clear()
/// empties an element and hands the elements below it over as spares, and
/// addChild(id, spare) builds the next child from one of them, so that trees
/// of similar shapes are built without allocating their elements and lists
/// again:
/// @code
///   std::vector<std::unique_ptr<QRB::QRBMessageElement>> spares;
///   root.clear(&spares);                     // root and its lists kept, children handed over
///   QRB::QRBMessageElement* env = root.addChild(1866, spares.back());
///   spares.pop_back();
/// @endcode
///
/// An element is a plain value: concurrent use of one element needs the
/// caller's own lock; distinct elements are independent.
class QRBMESSAGE_EXPORT QRBMessageElement {
  using ChildStorage = std::vector<std::unique_ptr<QRBMessageElement>>;

 public:
  /// Read-only view of the children, in order, yielding elements by reference.
  class Children {
   public:
    class const_iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = QRBMessageElement;
      using difference_type = std::ptrdiff_t;
      using pointer = const QRBMessageElement*;
      using reference = const QRBMessageElement&;

      const_iterator() = default;
      reference operator*() const { return **position; }
      pointer operator->() const { return position->get(); }
      const_iterator& operator++() {
        ++position;
        return *this;
      }
      const_iterator operator++(int) {
        const_iterator before = *this;
        ++position;
        return before;
      }
      bool operator==(const const_iterator& other) const { return position == other.position; }
      bool operator!=(const const_iterator& other) const { return position != other.position; }

     private:
      friend class Children;
      explicit const_iterator(ChildStorage::const_iterator at) : position(at) {}
      ChildStorage::const_iterator position;
    };

    const_iterator begin() const { return const_iterator(storage->begin()); }
    const_iterator end() const { return const_iterator(storage->end()); }
    std::size_t size() const { return storage->size(); }
    bool empty() const { return storage->empty(); }
    const QRBMessageElement& operator[](std::size_t index) const { return *(*storage)[index]; }

   private:
    friend class QRBMessageElement;
    explicit Children(const ChildStorage& children) : storage(&children) {}
    const ChildStorage* storage;
  };

  explicit QRBMessageElement(std::uint32_t id = 0);
  ~QRBMessageElement();
  QRBMessageElement(const QRBMessageElement& other);
  QRBMessageElement& operator=(const QRBMessageElement& other);
  /// A moved-from element keeps its id and annotation and has no values or
  /// children.
  QRBMessageElement(QRBMessageElement&& other) noexcept;
  /// @copydoc QRBMessageElement(QRBMessageElement&&)
  QRBMessageElement& operator=(QRBMessageElement&& other) noexcept;

  std::uint32_t id() const { return elementId; }

  /// Annotation. nsid() and typeId() are 0 when there is none; an annotation
  /// may itself be (0, 0), so test hasType() rather than the numbers.
  bool hasType() const { return annotated; }
  /// @copydoc hasType
  std::uint32_t nsid() const { return namespaceId; }
  /// @copydoc hasType
  std::uint32_t typeId() const { return elementType; }

  /// Values, in the order they were first written.
  const std::vector<QRBMessageValueEntry>& values() const { return valueList; }
  /// The value named by id, or null.
  const QRBMessageValue* findValue(std::uint32_t id) const;
  /// The value named by id when it exists and has that kind.
  std::optional<std::int32_t> findInt(std::uint32_t id) const;
  /// @copydoc findInt
  std::optional<std::string> findString(std::uint32_t id) const;

  Children children() const { return Children(childList); }
  std::size_t childCount() const { return childList.size(); }
  /// index must be below childCount().
  const QRBMessageElement& child(std::size_t index) const { return *childList[index]; }
  /// @copydoc child(std::size_t) const
  QRBMessageElement& child(std::size_t index) { return *childList[index]; }
  std::vector<std::uint32_t> childIds() const;
  /// The first child with the id, or null.
  const QRBMessageElement* findChild(std::uint32_t id) const;
  /// @copydoc findChild(std::uint32_t) const
  QRBMessageElement* findChild(std::uint32_t id);

  /// Builders. Arguments are (id, value), the order of values() entries and of
  /// the text form; note that the iterator's writeInt/writeString take
  /// (value, id). Results are 0 for success, nonzero (nothing changed) for
  /// id 0.
  void setType(std::uint32_t nsid, std::uint32_t type);
  /// @copydoc setType
  void clearType();
  /// @copydoc setType
  int setInt(std::uint32_t id, std::int32_t value);
  /// @copydoc setType
  int setString(std::uint32_t id, std::string value);
  /// Replaces every value by `values`, in their order, in time linear in their
  /// number (setInt and setString search the values they replace, so building
  /// a large element one value at a time is quadratic). On success `values`
  /// holds the element's previous values, so that a caller can use that
  /// vector's memory again. Nonzero, with nothing changed and `values` left as
  /// it was, when an id is 0 or appears twice; `*refusedAt` (when given) is
  /// then the index of the first such entry, in order: the first id 0 or the
  /// first repeat of an id.
  int setValues(std::vector<QRBMessageValueEntry>&& values, std::size_t* refusedAt = nullptr);
  /// Appends a child and returns it; null (nothing added) for id 0.
  QRBMessageElement* addChild(std::uint32_t id);
  /// The same, but the child is `spare` itself, emptied (see clear()) and
  /// given the id, rather than a new element: `spare` is null afterwards. A
  /// null `spare` makes a new element. For id 0 nothing is added and `spare`
  /// is left as it was.
  QRBMessageElement* addChild(std::uint32_t id, std::unique_ptr<QRBMessageElement>& spare);
  /// Removes the child at index with everything below it; nonzero (nothing
  /// removed) when index is not below childCount().
  int removeChild(std::size_t index);
  /// For a reader that builds a tree into the memory of the one it built
  /// before, element by element: the child at `index` (below childCount())
  /// given the id `id`, with its annotation, values and children as they
  /// were, for the caller to overwrite. Null, and nothing changed, for id 0.
  QRBMessageElement* reuseChild(std::size_t index, std::uint32_t id);
  /// Keeps the first `count` children and removes the others, handing them
  /// over to `*spares` as clear() does (emptied, with what was below them,
  /// until `*spares` holds `maxSpares`; the rest destroyed). Never throws.
  void keepChildren(std::size_t count,
                    std::vector<std::unique_ptr<QRBMessageElement>>* spares = nullptr,
                    std::size_t maxSpares = static_cast<std::size_t>(-1)) noexcept;
  /// Empties the element: no annotation, no values and no children; its id
  /// stays. It keeps the memory of its value and child lists unless they held
  /// more than kKeptListCapacity entries. With `spares`, the elements below it
  /// are emptied the same way and appended to `*spares` instead of being
  /// destroyed, in no particular order, until `*spares` holds `maxSpares`;
  /// the rest, and all of them without `spares`, are destroyed. Never throws:
  /// when `*spares` cannot grow, the rest are destroyed instead.
  void clear(std::vector<std::unique_ptr<QRBMessageElement>>* spares = nullptr,
             std::size_t maxSpares = static_cast<std::size_t>(-1)) noexcept;
  /// The longest list whose memory clear() keeps.
  static constexpr std::size_t kKeptListCapacity = 64;

  bool operator==(const QRBMessageElement& other) const;
  bool operator!=(const QRBMessageElement& other) const { return !(*this == other); }

 private:
  friend class QRBMessageTree;  // gives its root id 0, swaps its current element

  // The element without its children.
  bool sameNode(const QRBMessageElement& other) const;
  // Annotation and values only; the children are the caller's.
  void clearNode() noexcept;
  // Destroys the children (those not handed over), keeping a short list's memory.
  void dropChildren() noexcept;
  // Removes the children from `from` on, handing them over as spares (clear()).
  void releaseChildren(std::size_t from, std::vector<std::unique_ptr<QRBMessageElement>>* spares,
                       std::size_t maxSpares) noexcept;
  int setValue(std::uint32_t id, QRBMessageValue value);

  std::uint32_t elementId;
  bool annotated = false;
  std::uint32_t namespaceId = 0;
  std::uint32_t elementType = 0;
  std::vector<QRBMessageValueEntry> valueList;
  ChildStorage childList;
};

}  // namespace QRB
