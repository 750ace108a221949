// Every record, with field values from the fuzzer's bytes, written by its
// registered factory and read back, directly and through the text form: the
// record read must equal the one written. The error record goes the same way
// through its Writer and Reader.
//
// The records are known here by type, so a factory registered later without a
// case here stops the fuzzer at start-up with its key, rather than going
// silently untested. The alert records' factories come from the replay tool,
// as any module's would.
#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "FuzzInput.h"
#include "QRBCommon/QRBIPv6.h"
#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnvConfig.h"
#include "QRBFunctionalityCore/QRBParserFactory.h"
#include "QRBLibCore/QRBAuditEvent.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBLibCore/QRBRequestErrorData.h"
#include "QRBLibCore/QRBStartupEvents.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBTrace/QRBMessageText.h"
#include "qrbreplay/replay/AlertFactories.h"

namespace {

using Factory = QRB::QRBDerivedParserFactory<QRB::QRBEventData, QRB::QRBEventData>;

const char* const kKnownKeys[] = {"agent:startup_event",  "agent:restart_event",
                                  "env:config_event",     "env:status_event",
                                  "agent:audit_event",    "agent:alert",
                                  "agent:resource_alert", "agent:server_group_alert"};

[[noreturn]] void fail(const char* record, const char* what) {
  std::fprintf(stderr, "round trip of %s: %s\n", record, what);
  std::abort();
}

QRB::QRBEID takeEID(QRBFuzz::FuzzInput& input) {
  QRB::QRBGUIDBase::Bytes bytes{};
  if (input.takeBool()) {
    for (std::uint8_t& b : bytes) b = input.takeByte();
  }
  return QRB::QRBEID(QRB::QRBGUIDBase(bytes));
}

QRB::QRBIPv6 takeAddress(QRBFuzz::FuzzInput& input) {
  QRB::QRBIPv6::Bytes bytes{};
  switch (input.takeByte() % 3) {
    case 0:
      break;  // the any-address, which is not written
    case 1:
      bytes[10] = bytes[11] = 0xFF;  // IPv4-mapped
      for (int i = 12; i < 16; ++i) bytes[i] = input.takeByte();
      break;
    default:
      for (std::uint8_t& b : bytes) b = input.takeByte();
      break;
  }
  return QRB::QRBIPv6(bytes);
}

// Readers refuse types outside AlertNone..AlertCritical, so only those go
// round.
QRB::QRBAlertData::AlertType takeAlertType(QRBFuzz::FuzzInput& input) {
  return static_cast<QRB::QRBAlertData::AlertType>(input.takeByte() % 4);
}

// The content of a configuration, built like any fuzzed tree.
QRB::QRBMessageTree takeContent(QRBFuzz::FuzzInput& input) {
  QRB::QRBMessageTree content;
  const std::string bytes = input.takeBytes();
  QRBFuzz::FuzzInput own(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  QRBFuzz::buildMessageTree(own, content);
  content.rewind();
  return content;
}

// Levels of elements below `root`, without recursion.
std::size_t depthOf(const QRB::QRBMessageElement& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const QRB::QRBMessageElement*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [element, depth] = pending.back();
    pending.pop_back();
    if (depth > deepest) deepest = depth;
    for (const QRB::QRBMessageElement& child : element->children()) {
      pending.emplace_back(&child, depth + 1);
    }
  }
  return deepest;
}

template <class Record>
Factory* factoryOf() {
  Factory* factory = Factory::factoryInternalData()->findByTypeName(typeid(Record).name());
  if (factory == nullptr) fail(typeid(Record).name(), "no factory registered");
  return factory;
}

bool sameConfig(const QRB::QRBEnvConfig* a, const QRB::QRBEnvConfig* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

// Configurations are shared handles, compared by pointer by the record's own
// equality; a round trip makes new objects, so compare their contents.
bool same(const QRB::QRBEnvConfigEvent& a, const QRB::QRBEnvConfigEvent& b) {
  return a.eid == b.eid && a.sourceEID == b.sourceEID &&
         sameConfig(a.config.get(), b.config.get()) &&
         sameConfig(a.virtualConfig.get(), b.virtualConfig.get());
}
// Alerts have no equality of their own.
bool same(const QRB::QRBAlertData& a, const QRB::QRBAlertData& b) {
  return a.eid == b.eid && a.type == b.type;
}
bool same(const QRB::QRBResourceAlertData& a, const QRB::QRBResourceAlertData& b) {
  return a.eid == b.eid && a.type == b.type && a.counterName == b.counterName;
}
bool same(const QRB::QRBServerGroupAlertData& a, const QRB::QRBServerGroupAlertData& b) {
  return a.eid == b.eid && a.type == b.type;
}
template <class Record>
bool same(const Record& a, const Record& b) {
  return a == b;
}

template <class Record>
void roundTrip(const char* name, const Record& record) {
  Factory* factory = factoryOf<Record>();
  QRB::QRBMessageTree written;
  if (factory->write(written, &record) != 0) fail(name, "write refused");

  // The text form reads back only trees up to its depth limit (a deep
  // configuration can exceed it); deeper ones must be refused, not misread.
  QRB::QRBMessageTree fromText;
  QRB::QRBMessageTextError error;
  const bool readBack = QRB::parseMessageText(QRB::toMessageText(written.root()), fromText, &error);
  const bool deep = depthOf(written.root()) > QRB::kMaxMessageTextDepth;
  if (readBack == deep) {
    fail(name, deep ? "a message deeper than the limit read back from its text form"
                    : "the written message does not read back from its text form");
  }
  if (deep) fromText = written;
  for (const QRB::QRBMessageTree* tree : {&written, &fromText}) {
    QRB::QRBEventData* out = nullptr;
    tree->rewind();
    if (factory->read(*tree, out) != 0) fail(name, "read refused");
    std::unique_ptr<QRB::QRBEventData> read(out);
    const Record* typed = dynamic_cast<const Record*>(read.get());
    if (typed == nullptr || typeid(*typed) != typeid(Record)) {
      fail(name, "read made a record of another type");
    }
    if (!same(*typed, record)) fail(name, "the record read differs from the one written");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QRB::Replay::registerAlertFactories();
  std::set<std::string> known(std::begin(kKnownKeys), std::end(kKnownKeys));
  for (const std::string& key : Factory::factoryInternalData()->keys()) {
    if (known.count(key) == 0) {
      std::fprintf(stderr, "factory %s has no round trip here: add its record\n", key.c_str());
      std::abort();
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QRBFuzz::FuzzInput input(data, size);
  switch (input.takeByte() % 9) {
    case 0:
      roundTrip("startup", QRB::QRBStartupEvent(takeEID(input)));
      break;
    case 1: {
      const QRB::QRBEID eid = takeEID(input);
      roundTrip("restart", QRB::QRBRestartEvent(eid, input.takeBytes()));
      break;
    }
    case 2: {
      const QRB::QRBEID eid = takeEID(input);
      const QRB::QRBEID source = takeEID(input);
      boost::shared_ptr<const QRB::QRBEnvConfig> config;
      boost::shared_ptr<const QRB::QRBVEnvConfig> virtualConfig;
      if (input.takeBool()) {
        const QRB::QRBMessageTree content = takeContent(input);
        config = boost::make_shared<const QRB::QRBEnvConfig>(&content,
                                                             QRB::QRBEnvConfig::kEnvironmentConfig);
      }
      if (input.takeBool()) {
        const QRB::QRBMessageTree content = takeContent(input);
        virtualConfig = boost::make_shared<const QRB::QRBVEnvConfig>(&content);
      }
      roundTrip("config", QRB::QRBEnvConfigEvent(eid, source, config, virtualConfig));
      break;
    }
    case 3: {
      const QRB::QRBEID eid = takeEID(input);
      const QRB::QRBEID source = takeEID(input);
      const QRB::QRBEnvStatus newStatus(input.takeInt32(), input.takeInt32());
      const QRB::QRBEnvStatus oldStatus(input.takeInt32(), input.takeInt32());
      roundTrip("status", QRB::QRBEnvStatusEvent(eid, source, newStatus, oldStatus));
      break;
    }
    case 4: {
      QRB::QRBAuditEvent event;
      event.note = input.takeBytes();
      event.ip = takeAddress(input);
      event.user = input.takeBytes();
      event.operation = input.takeInt32();
      event.eid = takeEID(input);
      event.extraCode = input.takeBool() ? -1 : input.takeInt32();
      roundTrip("audit", event);
      break;
    }
    case 5: {
      const QRB::QRBEID eid = takeEID(input);
      roundTrip("alert", QRB::QRBAlertData(eid, takeAlertType(input)));
      break;
    }
    case 6: {
      const QRB::QRBEID eid = takeEID(input);
      const QRB::QRBAlertData::AlertType type = takeAlertType(input);
      roundTrip("resource alert", QRB::QRBResourceAlertData(eid, type, input.takeBytes()));
      break;
    }
    case 7: {
      const QRB::QRBEID eid = takeEID(input);
      roundTrip("server group alert", QRB::QRBServerGroupAlertData(eid, takeAlertType(input)));
      break;
    }
    default: {
      QRB::QRBRequestErrorData data(input.takeInt32(), input.takeBytes());
      QRB::QRBMessageTree written;
      if (QRB::QRBRequestErrorData::Writer()(written, data) != 0) fail("error data", "write");
      QRB::QRBRequestErrorData back;
      if (QRB::QRBRequestErrorData::Reader()(written, back) != 0) fail("error data", "read");
      if (back.code != data.code || back.message != data.message) fail("error data", "differs");
      break;
    }
  }
  return 0;
}
