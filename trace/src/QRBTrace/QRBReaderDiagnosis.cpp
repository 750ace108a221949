/*
 * Explains in words why a reader refused a message, by running the reader again on a tree that
 * logs what is asked of it. The tree keeps the path of entered children in step with its cursor
 * and stores a copy of that path with each logged operation. Once the read has failed, the last
 * logged operation that is not a leave is taken as the point of refusal. Its kind, its result and
 * the value found at its path then select the wording.
 */
#include "QRBTrace/QRBReaderDiagnosis.h"

#include <memory>
#include <utility>
#include <vector>

#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBEnvStatus.h"
#include "QRBFunctionalityCore/QRBGUID.h"
#include "QRBLibCore/QRBAuditEvent.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBLibCore/QRBRequestErrorData.h"
#include "QRBLibCore/QRBStartupEvents.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBTrace/QRBPrintable.h"

namespace QRB {
namespace {

struct ElementName {
  std::uint32_t id;
  const char* name;
};

// The names of the element ids the records use. An id means the same in
// every record, and a GUID's or an address's text is value 1 of its child.
const ElementName kElementNames[] = {
    {QRBGUID::kTextId, "text"},
    {QRBEnvConfigEvent::kConfigId, "configuration"},
    {QRBEnvConfigEvent::kVirtualConfigId, "virtual configuration"},
    {QRBAuditEvent::kIpId, "IP address"},
    {QRBEnvStatusEvent::kOldStatusId, "old status"},
    {QRBEnvStatusEvent::kNewStatusId, "new status"},
    {QRBEnvStatus::kStatusId, "status"},
    {QRBEnvStatus::kTransitionId, "transition"},
    {QRBAuditEvent::kExtraCodeId, "extra code"},
    {QRBRestartEvent::kOperatorId, "operator"},
    {QRBRequestErrorData::kCodeId, "error code"},
    {QRBRequestErrorData::kMessageId, "error message"},
    {QRBEnvStatusEvent::kEnvId, "environment"},
    {QRBEnvStatusEvent::kSourceEnvId, "source environment"},
    {QRBAuditEvent::kNoteId, "note"},
    {QRBAuditEvent::kOperationId, "operation"},
    {QRBAuditEvent::kUserId, "user"},
    {QRBAlertData::kAlertTypeId, "alert type"},
    {QRBAlertData::kCounterNameId, "counter name"},
};

// One iterator operation a reader made, with where the cursor stood.
struct Operation {
  enum Kind { kEnter, kLeave, kReadInt, kReadString };
  Kind kind;
  // The child id for kEnter, the value id for the two reads, and 0 for kLeave.
  std::uint32_t id;
  bool ok;
  // Ids of the children entered from the record's element, outermost first.
  std::vector<std::uint32_t> at;
};

// A message tree that records the moves and reads made on it. It is a
// QRBMessageTree, so readers that copy from their own tree (configurations)
// read it as they read any other.
class RecordingTree : public QRBMessageTree {
 public:
  // The logged path starts out empty, so the cursor has to start at the root as well, or every
  // recorded place would be off.
  explicit RecordingTree(QRBMessageTree&& tree) : QRBMessageTree(std::move(tree)) { rewind(); }

  int enterChild(std::uint32_t id) const override {
    const int result = QRBMessageTree::enterChild(id);
    // Logged before the id is pushed, so an enter carries the path of the parent. Entering 7 from
    // the root logs an empty path; a read made next logs {7}.
    record(Operation::kEnter, id, result == 0);
    if (result == 0) entered.push_back(id);
    return result;
  }
  int leaveChild() const override {
    const int result = QRBMessageTree::leaveChild();
    // Popped before logging, so a leave carries the path returned to. The empty check matters
    // because pop_back on an empty vector is undefined.
    if (result == 0 && !entered.empty()) entered.pop_back();
    record(Operation::kLeave, 0, result == 0);
    return result;
  }
  int readInt(std::int32_t& out, std::uint32_t id) const override {
    const int result = QRBMessageTree::readInt(out, id);
    record(Operation::kReadInt, id, result == 0);
    return result;
  }
  int readString(std::string& out, std::uint32_t id) const override {
    const int result = QRBMessageTree::readString(out, id);
    record(Operation::kReadString, id, result == 0);
    return result;
  }

  const std::vector<Operation>& operations() const { return done; }

 private:
  void record(Operation::Kind kind, std::uint32_t id, bool ok) const {
    // The path is copied, so later moves do not alter operations already logged.
    done.push_back(Operation{kind, id, ok, entered});
  }

  // Both are mutable because the overridden moves and reads are const.
  mutable std::vector<std::uint32_t> entered;
  mutable std::vector<Operation> done;
};

// " in child 1312 (new status)", innermost first, or "".
std::string placeOf(const std::vector<std::uint32_t>& at) {
  std::string place;
  // Paths are stored outermost first, hence the reverse walk: {3, 7} gives " in child 7 of child
  // 3" when neither id has a name.
  for (auto id = at.rbegin(); id != at.rend(); ++id) {
    place += (place.empty() ? " in child " : " of child ") + describeElementId(*id);
  }
  return place;
}

const QRBMessageElement* elementAt(const QRBMessageElement& root,
                                   const std::vector<std::uint32_t>& at) {
  // An empty path yields the root itself; a step that finds no child yields null.
  const QRBMessageElement* element = &root;
  for (std::uint32_t id : at) {
    element = element->findChild(id);
    if (element == nullptr) return nullptr;
  }
  return element;
}

std::string valueText(const QRBMessageValue& value) {
  if (const std::int32_t* number = std::get_if<std::int32_t>(&value)) {
    return std::to_string(*number);
  }
  return printableQuoted(std::get<std::string>(value));
}

}  // namespace

std::string describeElementId(std::uint32_t id) {
  for (const ElementName& entry : kElementNames) {
    if (entry.id == id) return std::to_string(id) + " (" + entry.name + ")";
  }
  return std::to_string(id);
}

namespace {

// What the reader found, without the type key.
std::string diagnosis(QRBDerivedParserFactory<QRBEventData, QRBEventData>& factory,
                      QRBMessageTree message) {
  const RecordingTree tree(std::move(message));
  QRBEventData* out = nullptr;
  // Zero means success, and the event handed out then has to be freed here.
  if (factory.read(tree, out) == 0) {
    // Readers depend on nothing but the message; a second read that passes
    // would be a reader that is not.
    std::unique_ptr<QRBEventData> accepted(out);
    return "the reader refused the message, then accepted it when read again";
  }
  const std::vector<Operation>& operations = tree.operations();
  // Leaves are skipped because they only step back out and do not show what was being looked at.
  auto last = operations.rbegin();
  while (last != operations.rend() && last->kind == Operation::kLeave) ++last;
  if (last == operations.rend()) return "the reader refused the message";

  const Operation& op = *last;
  const std::string place = placeOf(op.at);
  const QRBMessageElement* element = elementAt(tree.root(), op.at);
  // Only the read cases use this; for kEnter the id names a child, not a value.
  const QRBMessageValue* value = element != nullptr ? element->findValue(op.id) : nullptr;
  switch (op.kind) {
    case Operation::kEnter:
      if (!op.ok) return "required child " + describeElementId(op.id) + " is missing" + place;
      // The child was entered but nothing was read or entered after it, so the child as a whole is
      // blamed.
      return "child " + describeElementId(op.id) + " is malformed" + place;
    case Operation::kReadInt:
    case Operation::kReadString: {
      const bool wantsInt = op.kind == Operation::kReadInt;
      if (!op.ok && value == nullptr) {
        return "required value " + describeElementId(op.id) + " is missing" + place;
      }
      // The value exists but the read failed, so it is reported as holding the other kind than the
      // one asked for.
      if (!op.ok) {
        return "value " + describeElementId(op.id) + (wantsInt ? " is a text" : " is an integer") +
               place + ", where " + (wantsInt ? "an integer" : "a text") + " is required";
      }
      // The read itself succeeded, so what it returned is taken as the cause and shown.
      const std::string shown = value != nullptr ? valueText(*value) : std::string("?");
      if (op.at.empty()) return "value " + describeElementId(op.id) + " is refused: " + shown;
      // The last id is the blamed child, so only the ids before it describe the place. With path
      // {3, 7} and value 1 holding 5, unnamed ids give "child 7 is malformed in child 3: its value
      // 1 is 5".
      std::vector<std::uint32_t> outer(op.at.begin(), op.at.end() - 1);
      return "child " + describeElementId(op.at.back()) + " is malformed" + placeOf(outer) +
             ": its value " + std::to_string(op.id) + " is " + shown;
    }
    // Not reached, since the loop above stops only at other kinds; it keeps the switch complete.
    case Operation::kLeave:
      break;
  }
  return "the reader refused the message";
}

}  // namespace

std::string diagnoseReaderRefusal(const std::string& type,
                                  QRBDerivedParserFactory<QRBEventData, QRBEventData>& factory,
                                  QRBMessageTree message) {
  return printableText(type) + ": " + diagnosis(factory, std::move(message));
}

}  // namespace QRB
