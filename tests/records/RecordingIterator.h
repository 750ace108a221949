// RecordingIterator: a QRBMessageTree that logs every iterator call, so tests
// can check the order of calls (annotations above all), and that can be told
// to fail chosen reads or writes with a chosen result.
//
//   RecordingIterator tree;
//   factory->write(tree, &record);
//   tree.calls();                 // {"setNamespace(280)", "setType(280,188)", ...}
//   tree.annotationCalls();       // only setNamespace / setType
//   tree.failWrite(1402, 42);     // writeInt/writeString of id 1402 return 42
//   tree.failRemoveCurrent(1866, 5);   // removing a child 1866 returns 5
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "QRBMessage/QRBMessageTree.h"

namespace QRBTest {

// Failures are keyed by id and stay in force for the life of the object, since nothing erases an
// entry. An injected failure skips the base class call altogether, so that call changes neither
// the tree nor the caller's output argument. Ids with no entry go straight through to the real
// tree.
class RecordingIterator : public QRB::QRBMessageTree {
 public:
  RecordingIterator() = default;
  explicit RecordingIterator(QRB::QRBMessageElement root) : QRB::QRBMessageTree(std::move(root)) {}

  const std::vector<std::string>& calls() const { return log; }
  // Keeps the logged order. Searching backwards from position 0 can match only at the start of an
  // entry, so a written string that happens to contain "setType(" is not taken for an annotation.
  std::vector<std::string> annotationCalls() const {
    std::vector<std::string> result;
    for (const std::string& call : log) {
      if (call.rfind("setNamespace(", 0) == 0 || call.rfind("setType(", 0) == 0) {
        result.push_back(call);
      }
    }
    return result;
  }
  // Drops the log only; failures already set still apply to the calls that follow.
  void clearCalls() { log.clear(); }

  // Covers readInt and readString alike. The presence of the entry decides, not its value: a
  // result of 0 still skips the read, so the caller sees success with its output unset. Setting
  // the same id again replaces the earlier result.
  void failRead(std::uint32_t id, int result) { readFailures[id] = result; }
  void failWrite(std::uint32_t id, int result) { writeFailures[id] = result; }
  void failAddChild(std::uint32_t id, int result) { addChildFailures[id] = result; }
  // removeCurrent on an element of this id returns `result` and removes nothing.
  void failRemoveCurrent(std::uint32_t id, int result) { removeFailures[id] = result; }

  // The base call is evaluated as an argument, so the move has already been made when the entry is
  // logged.
  int leaveChild() const override { return record("leaveChild()", QRBMessageTree::leaveChild()); }
  int enterChild(std::uint32_t id) const override {
    return record("enterChild(" + std::to_string(id) + ")", QRBMessageTree::enterChild(id));
  }
  // Logged before the base call and without its result, so a nonzero return reaches the caller but
  // leaves no "=" suffix that would upset a comparison of annotation order.
  int setNamespace(std::uint32_t nsid) override {
    log.push_back("setNamespace(" + std::to_string(nsid) + ")");
    return QRBMessageTree::setNamespace(nsid);
  }
  int setType(std::uint32_t nsid, std::uint32_t type) override {
    log.push_back("setType(" + std::to_string(nsid) + "," + std::to_string(type) + ")");
    return QRBMessageTree::setType(nsid, type);
  }
  int addChild(std::uint32_t id) override {
    const std::string call = "addChild(" + std::to_string(id) + ")";
    const auto failure = addChildFailures.find(id);
    if (failure != addChildFailures.end()) return record(call, failure->second);
    return record(call, QRBMessageTree::addChild(id));
  }
  int removeCurrent() override {
    // The id has to be read while the element is still current, before the base call can remove
    // it. The entry itself carries no id: after failRemoveCurrent(1866, 5) it reads
    // "removeCurrent()=5".
    const auto failure = removeFailures.find(current().id());
    if (failure != removeFailures.end()) return record("removeCurrent()", failure->second);
    return record("removeCurrent()", QRBMessageTree::removeCurrent());
  }
  int readInt(std::int32_t& out, std::uint32_t id) const override {
    const std::string call = "readInt(" + std::to_string(id) + ")";
    const auto failure = readFailures.find(id);
    if (failure != readFailures.end()) return record(call, failure->second);
    return record(call, QRBMessageTree::readInt(out, id));
  }
  int readString(std::string& out, std::uint32_t id) const override {
    const std::string call = "readString(" + std::to_string(id) + ")";
    const auto failure = readFailures.find(id);
    if (failure != readFailures.end()) return record(call, failure->second);
    return record(call, QRBMessageTree::readString(out, id));
  }
  // The value comes before the id in the entry. With failWrite(1402, 42), writing 7 under 1402
  // logs "writeInt(7,1402)=42" and stores nothing.
  int writeInt(std::int32_t value, std::uint32_t id) override {
    const std::string call = "writeInt(" + std::to_string(value) + "," + std::to_string(id) + ")";
    const auto failure = writeFailures.find(id);
    if (failure != writeFailures.end()) return record(call, failure->second);
    return record(call, QRBMessageTree::writeInt(value, id));
  }
  int writeString(const std::string& value, std::uint32_t id) override {
    // The value is quoted but not escaped, so quotes inside it appear in the log as they are.
    const std::string call = "writeString(\"" + value + "\"," + std::to_string(id) + ")";
    const auto failure = writeFailures.find(id);
    if (failure != writeFailures.end()) return record(call, failure->second);
    return record(call, QRBMessageTree::writeString(value, id));
  }

 private:
  // Calls that report a result are logged with it unless it is 0.
  int record(std::string call, int result) const {
    if (result != 0) call += "=" + std::to_string(result);
    log.push_back(std::move(call));
    return result;
  }

  // Mutable because the const moves and reads are logged too.
  mutable std::vector<std::string> log;
  std::map<std::uint32_t, int> readFailures;
  std::map<std::uint32_t, int> writeFailures;
  std::map<std::uint32_t, int> addChildFailures;
  std::map<std::uint32_t, int> removeFailures;
};

}  // namespace QRBTest
