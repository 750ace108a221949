#include "QRBFunctionalityCore/QRBEnvConfig.h"

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "QRBCommon/QRBAssert.h"
#include "QRBFunctionalityCore/QRBElementIO.h"
#include "QRBMessage/QRBMessageIterator.h"
#include "QRBMessage/QRBMessageTree.h"

namespace QRB {
namespace {

int writeValues(QRBMessageIterator& it, const QRBMessageElement& element) {
  for (const QRBMessageValueEntry& entry : element.values()) {
    const int result = std::holds_alternative<std::int32_t>(entry.value)
                           ? it.writeInt(std::get<std::int32_t>(entry.value), entry.id)
                           : it.writeString(std::get<std::string>(entry.value), entry.id);
    if (result != 0) return result;
  }
  return 0;
}

// Writes the content of `top` into the current element. Depth-first with an
// explicit stack: a kept tree may be deeper than the call stack allows. On
// failure, by result or exception, it climbs back to the element it was
// called on: the levels it entered are counted as it goes.
int writeContent(QRBMessageIterator& it, const QRBMessageElement& top) {
  struct Climb {
    const QRBMessageIterator& it;
    std::size_t levels = 0;
    ~Climb() {
      for (; levels > 0; --levels) it.leaveChild();
    }
  } climb{it};
  int result = writeValues(it, top);
  if (result != 0) return result;
  struct Frame {
    const QRBMessageElement* element;
    std::size_t next;
  };
  std::vector<Frame> open{{&top, 0}};
  while (!open.empty()) {
    Frame& frame = open.back();
    if (frame.next == frame.element->childCount()) {
      open.pop_back();
      if (!open.empty()) {
        it.leaveChild();
        --climb.levels;
      }
      continue;
    }
    const QRBMessageElement& child = frame.element->child(frame.next++);
    result = it.addChild(child.id());
    if (result != 0) break;
    ++climb.levels;
    // setType names its namespace itself; selecting one here would only
    // disturb the namespace the caller selected for the whole configuration.
    if (child.hasType()) it.setType(child.nsid(), child.typeId());
    result = writeValues(it, child);
    if (result != 0) break;
    open.push_back({&child, 0});
  }
  return result;
}

}  // namespace

QRBEnvConfig::QRBEnvConfig(const QRBMessageIterator* it, EnvConfigType type_)
    : type(type_), lost(false) {
  if (it == nullptr) return;
  const QRBMessageTree* tree = dynamic_cast<const QRBMessageTree*>(it);
  // Only a tree can be copied from; an empty configuration in place of another
  // iterator's element would be written back as an empty one, reported as
  // success.
  lost = tree == nullptr;
  QRB_ASSERT(!lost && "a configuration can only be read from a QRBMessageTree");
  if (tree != nullptr) content = tree->current();
}

QRBEnvConfig::QRBEnvConfig(const QRBEnvConfig&) = default;
QRBEnvConfig& QRBEnvConfig::operator=(const QRBEnvConfig&) = default;
QRBEnvConfig::~QRBEnvConfig() = default;

bool QRBEnvConfig::isEmpty() const { return content.values().empty() && content.childCount() == 0; }

bool QRBEnvConfig::operator==(const QRBEnvConfig& other) const {
  if (type != other.type || content.values() != other.content.values() ||
      content.childCount() != other.content.childCount()) {
    return false;
  }
  for (std::size_t i = 0; i < content.childCount(); ++i) {
    if (content.child(i) != other.content.child(i)) return false;
  }
  return true;
}

int QRBEnvConfig::Writer::operator()(QRBMessageIterator& it, const QRBEnvConfig& config) const {
  if (config.lost) return -1;
  return writeContent(it, config.content);
}

QRBVEnvConfig::QRBVEnvConfig(const QRBMessageIterator* it) : QRBEnvConfig(it, kVirtualEnvConfig) {}
QRBVEnvConfig::QRBVEnvConfig(const QRBVEnvConfig&) = default;
QRBVEnvConfig& QRBVEnvConfig::operator=(const QRBVEnvConfig&) = default;
QRBVEnvConfig::~QRBVEnvConfig() = default;

int QRBVEnvConfig::Writer::operator()(QRBMessageIterator& it, const QRBVEnvConfig& config) const {
  return writeTypedValue(it, static_cast<const QRBEnvConfig&>(config), QRBEnvConfig::Writer());
}

}  // namespace QRB
