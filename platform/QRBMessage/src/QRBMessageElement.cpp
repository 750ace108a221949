#include "QRBMessage/QRBMessageElement.h"

#include <iterator>
#include <new>
#include <utility>

namespace QRB {

QRBMessageElement::QRBMessageElement(std::uint32_t id) : elementId(id) {}

QRBMessageElement::~QRBMessageElement() {
  // Flattens the subtree into a worklist so that a deep tree is destroyed one
  // element at a time instead of one stack frame per level.
  ChildStorage pending = std::move(childList);
  while (!pending.empty()) {
    std::unique_ptr<QRBMessageElement> element = std::move(pending.back());
    pending.pop_back();
    ChildStorage& below = element->childList;
    try {
      pending.insert(pending.end(), std::make_move_iterator(below.begin()),
                     std::make_move_iterator(below.end()));
    } catch (const std::bad_alloc&) {
      // Nothing was moved: the element's own destructor takes its subtree.
      continue;
    }
    below.clear();
  }
}

QRBMessageElement::QRBMessageElement(const QRBMessageElement& other)
    : elementId(other.elementId),
      annotated(other.annotated),
      namespaceId(other.namespaceId),
      elementType(other.elementType),
      valueList(other.valueList) {
  if (other.childList.empty()) return;  // nothing below: no worklist to allocate
  // Explicit worklist rather than recursion, for the same reason as above.
  std::vector<std::pair<const QRBMessageElement*, QRBMessageElement*>> pending{{&other, this}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    to->childList.reserve(from->childList.size());
    for (const std::unique_ptr<QRBMessageElement>& source : from->childList) {
      auto copy = std::make_unique<QRBMessageElement>(source->elementId);
      copy->annotated = source->annotated;
      copy->namespaceId = source->namespaceId;
      copy->elementType = source->elementType;
      copy->valueList = source->valueList;
      to->childList.push_back(std::move(copy));
      pending.emplace_back(source.get(), to->childList.back().get());
    }
  }
}

QRBMessageElement& QRBMessageElement::operator=(const QRBMessageElement& other) {
  if (this != &other) {
    QRBMessageElement copy(other);
    *this = std::move(copy);
  }
  return *this;
}

QRBMessageElement::QRBMessageElement(QRBMessageElement&& other) noexcept
    : elementId(other.elementId),
      annotated(other.annotated),
      namespaceId(other.namespaceId),
      elementType(other.elementType),
      valueList(std::move(other.valueList)),
      childList(std::move(other.childList)) {
  other.valueList.clear();
  other.childList.clear();
}

QRBMessageElement& QRBMessageElement::operator=(QRBMessageElement&& other) noexcept {
  if (this != &other) {
    // The old children go when `old` does, through the non-recursive destructor
    // of each of them.
    ChildStorage old = std::move(childList);
    elementId = other.elementId;
    annotated = other.annotated;
    namespaceId = other.namespaceId;
    elementType = other.elementType;
    valueList = std::move(other.valueList);
    childList = std::move(other.childList);
    other.valueList.clear();
    other.childList.clear();
  }
  return *this;
}

const QRBMessageValue* QRBMessageElement::findValue(std::uint32_t id) const {
  for (const QRBMessageValueEntry& entry : valueList) {
    if (entry.id == id) return &entry.value;
  }
  return nullptr;
}

std::optional<std::int32_t> QRBMessageElement::findInt(std::uint32_t id) const {
  const QRBMessageValue* value = findValue(id);
  if (value == nullptr) return std::nullopt;
  if (const std::int32_t* number = std::get_if<std::int32_t>(value)) return *number;
  return std::nullopt;
}

std::optional<std::string> QRBMessageElement::findString(std::uint32_t id) const {
  const QRBMessageValue* value = findValue(id);
  if (value == nullptr) return std::nullopt;
  if (const std::string* text = std::get_if<std::string>(value)) return *text;
  return std::nullopt;
}

std::vector<std::uint32_t> QRBMessageElement::childIds() const {
  std::vector<std::uint32_t> ids;
  ids.reserve(childList.size());
  for (const std::unique_ptr<QRBMessageElement>& c : childList) ids.push_back(c->elementId);
  return ids;
}

const QRBMessageElement* QRBMessageElement::findChild(std::uint32_t id) const {
  for (const std::unique_ptr<QRBMessageElement>& c : childList) {
    if (c->elementId == id) return c.get();
  }
  return nullptr;
}

QRBMessageElement* QRBMessageElement::findChild(std::uint32_t id) {
  return const_cast<QRBMessageElement*>(std::as_const(*this).findChild(id));
}

void QRBMessageElement::setType(std::uint32_t nsid, std::uint32_t type) {
  annotated = true;
  namespaceId = nsid;
  elementType = type;
}

void QRBMessageElement::clearType() {
  annotated = false;
  namespaceId = 0;
  elementType = 0;
}

int QRBMessageElement::setValue(std::uint32_t id, QRBMessageValue value) {
  if (id == 0) return -1;
  for (QRBMessageValueEntry& entry : valueList) {
    if (entry.id == id) {
      entry.value = std::move(value);
      return 0;
    }
  }
  valueList.push_back(QRBMessageValueEntry{id, std::move(value)});
  return 0;
}

namespace {

// An id and its position; a plain struct, so that an array of them on the
// stack costs nothing to make.
struct IdAt {
  std::uint32_t first;
  std::size_t second;
};

// Lists up to this long are checked pair by pair.
constexpr std::size_t kFewIdCount = 8;
// Lists up to this long are sorted by insertion, in place on the stack.
constexpr std::size_t kSmallIdCount = 64;

// Insertion sort: stable, and it allocates nothing (stable_sort would try to,
// and carry on quietly when it cannot).
void insertionSortIds(IdAt* ids, std::size_t count) {
  for (std::size_t i = 1; i < count; ++i) {
    const IdAt entry = ids[i];
    std::size_t at = i;
    for (; at > 0 && ids[at - 1].first > entry.first; --at) ids[at] = ids[at - 1];
    ids[at] = entry;
  }
}

// Sorts by id, keeping the positions of equal ids in order. Large lists go
// through a radix sort, so that the time stays linear in the number of ids.
void sortIdsStably(std::vector<IdAt>& ids) {
  if (ids.size() <= kSmallIdCount) {
    insertionSortIds(ids.data(), ids.size());
    return;
  }
  std::vector<IdAt> other(ids.size());
  for (unsigned shift = 0; shift < 32; shift += 8) {
    std::size_t starts[257] = {};
    for (const IdAt& entry : ids) ++starts[((entry.first >> shift) & 0xFF) + 1];
    for (std::size_t digit = 1; digit < 257; ++digit) starts[digit] += starts[digit - 1];
    for (const IdAt& entry : ids) other[starts[(entry.first >> shift) & 0xFF]++] = entry;
    ids.swap(other);
  }
}

// The smallest position of an id 0 or of an id that is not the first of its
// run among sorted ids (where equal ids sit side by side with their positions
// in order); `count` when there is none.
std::size_t firstRefused(const IdAt* ids, std::size_t count) {
  std::size_t refused = count;
  for (std::size_t i = 0; i < count; ++i) {
    const bool bad = ids[i].first == 0 || (i > 0 && ids[i - 1].first == ids[i].first);
    if (bad && ids[i].second < refused) refused = ids[i].second;
  }
  return refused;
}

}  // namespace

int QRBMessageElement::setValues(std::vector<QRBMessageValueEntry>&& values,
                                 std::size_t* refusedAt) {
  std::size_t refused = values.size();
  if (values.size() <= kFewIdCount) {
    // The usual element holds a few values: each id against those before it.
    for (std::size_t i = 0; i < values.size() && refused == values.size(); ++i) {
      if (values[i].id == 0) refused = i;
      for (std::size_t j = 0; j < i && refused == values.size(); ++j) {
        if (values[j].id == values[i].id) refused = i;
      }
    }
  } else if (values.size() <= kSmallIdCount) {
    // The usual element: no allocation at all.
    IdAt ids[kSmallIdCount];
    for (std::size_t i = 0; i < values.size(); ++i) ids[i] = IdAt{values[i].id, i};
    insertionSortIds(ids, values.size());
    refused = firstRefused(ids, values.size());
  } else {
    std::vector<IdAt> ids;
    ids.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) ids.push_back(IdAt{values[i].id, i});
    sortIdsStably(ids);
    refused = firstRefused(ids.data(), ids.size());
  }
  if (refused < values.size()) {
    if (refusedAt != nullptr) *refusedAt = refused;
    return -1;
  }
  valueList.swap(values);
  return 0;
}

int QRBMessageElement::setInt(std::uint32_t id, std::int32_t value) {
  return setValue(id, QRBMessageValue(std::in_place_type<std::int32_t>, value));
}

int QRBMessageElement::setString(std::uint32_t id, std::string value) {
  return setValue(id, QRBMessageValue(std::in_place_type<std::string>, std::move(value)));
}

QRBMessageElement* QRBMessageElement::addChild(std::uint32_t id) {
  if (id == 0) return nullptr;
  childList.push_back(std::make_unique<QRBMessageElement>(id));
  return childList.back().get();
}

QRBMessageElement* QRBMessageElement::addChild(std::uint32_t id,
                                               std::unique_ptr<QRBMessageElement>& spare) {
  if (spare == nullptr) return addChild(id);
  if (id == 0) return nullptr;
  // push_back leaves `spare` as it was when it throws.
  childList.push_back(std::move(spare));
  QRBMessageElement& child = *childList.back();
  child.clear();
  child.elementId = id;
  return &child;
}

void QRBMessageElement::clearNode() noexcept {
  clearType();
  if (valueList.capacity() > kKeptListCapacity) {
    std::vector<QRBMessageValueEntry>().swap(valueList);
  } else {
    valueList.clear();
  }
}

void QRBMessageElement::clear(std::vector<std::unique_ptr<QRBMessageElement>>* spares,
                              std::size_t maxSpares) noexcept {
  clearNode();
  releaseChildren(0, spares, maxSpares);
}

QRBMessageElement* QRBMessageElement::reuseChild(std::size_t index, std::uint32_t id) {
  if (id == 0 || index >= childList.size()) return nullptr;
  QRBMessageElement& child = *childList[index];
  child.elementId = id;
  return &child;
}

void QRBMessageElement::keepChildren(std::size_t count,
                                     std::vector<std::unique_ptr<QRBMessageElement>>* spares,
                                     std::size_t maxSpares) noexcept {
  if (count < childList.size()) releaseChildren(count, spares, maxSpares);
}

void QRBMessageElement::releaseChildren(std::size_t from,
                                        std::vector<std::unique_ptr<QRBMessageElement>>* spares,
                                        std::size_t maxSpares) noexcept {
  if (spares != nullptr) {
    // Hands the children over, then walks what was handed over, handing over
    // their children in turn: no recursion, so any depth is safe. A child that
    // is not handed over stays in its list and goes with it below.
    const std::size_t first = spares->size();
    bool full = false;
    auto handOver = [&](ChildStorage& children, std::size_t start) {
      for (std::size_t i = start; i < children.size(); ++i) {
        if (full || spares->size() >= maxSpares) {
          full = true;
          return;
        }
        try {
          spares->push_back(std::move(children[i]));
        } catch (const std::bad_alloc&) {
          full = true;
        }
      }
    };
    handOver(childList, from);
    for (std::size_t i = first; i < spares->size(); ++i) {
      QRBMessageElement& spare = *(*spares)[i];
      spare.clearNode();
      handOver(spare.childList, 0);
      spare.dropChildren();
    }
  }
  if (from == 0) {
    dropChildren();
  } else {
    // Those not handed over go one at a time, through their own destructors.
    childList.erase(childList.begin() + static_cast<std::ptrdiff_t>(from), childList.end());
  }
}

void QRBMessageElement::dropChildren() noexcept {
  if (childList.capacity() > kKeptListCapacity) {
    ChildStorage().swap(childList);
  } else {
    childList.clear();
  }
}

int QRBMessageElement::removeChild(std::size_t index) {
  if (index >= childList.size()) return -1;
  childList.erase(childList.begin() + static_cast<std::ptrdiff_t>(index));
  return 0;
}

bool QRBMessageElement::sameNode(const QRBMessageElement& other) const {
  return elementId == other.elementId && annotated == other.annotated &&
         namespaceId == other.namespaceId && elementType == other.elementType &&
         valueList == other.valueList && childList.size() == other.childList.size();
}

bool QRBMessageElement::operator==(const QRBMessageElement& other) const {
  std::vector<std::pair<const QRBMessageElement*, const QRBMessageElement*>> pending{
      {this, &other}};
  while (!pending.empty()) {
    auto [left, right] = pending.back();
    pending.pop_back();
    if (!left->sameNode(*right)) return false;
    for (std::size_t i = 0; i < left->childList.size(); ++i) {
      pending.emplace_back(left->childList[i].get(), right->childList[i].get());
    }
  }
  return true;
}

}  // namespace QRB
