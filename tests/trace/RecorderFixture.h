// Small helpers of the trace recorder's tests: a directory of its own, the
// lines of a file, numbered status events, reading a recorded line back into
// its record, and options with a clock that steps a second at each line.
//
//   QRBTest::ScratchDirectory dir;
//   options.path = dir.file("agent.jsonl");
//   dispatcher.handleEvent(QRBTest::numberedStatusEvent(7));
//   EXPECT_EQ(QRBTest::numberOfLine(QRBTest::linesOf(options.path).at(0)), 7);
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/make_shared.hpp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBFunctionalityCore/QRBParserFactory.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBTrace/QRBTraceLine.h"
#include "QRBTrace/QRBTraceRecorder.h"

namespace QRBTest {

using EventFactory = QRB::QRBDerivedParserFactory<QRB::QRBEventData, QRB::QRBEventData>;

// A fresh directory under the test's temporary directory, removed with all it
// holds when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = testing::TempDir() + "qrb-recorder-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << pattern;
    root = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  std::string file(const std::string& name) const { return root + "/" + name; }

 private:
  std::string root;
};

inline std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The lines of a file, without their '\n'; a last line without one counts.
inline std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline QRB::QRBEID eidOf(const char* text) {
  QRB::QRBEID eid;
  EXPECT_TRUE(QRB::QRBEID::fromString(text, eid)) << text;
  return eid;
}

inline QRB::QRBEID hostA() { return eidOf("aaaaaaaa-0000-4000-8000-00000000000a"); }
inline QRB::QRBEID webEnv() { return eidOf("e0000000-0000-4000-8000-000000000001"); }

// A status event whose new transition number is `number`, so that its line
// can be told from the others.
inline QRB::QRBEvent numberedStatusEvent(int number) {
  return QRB::QRBEvent(boost::make_shared<QRB::QRBEnvStatusEvent>(
      webEnv(), hostA(), QRB::QRBEnvStatus(QRB::QRBEnvStatus::StatusRunning, number),
      QRB::QRBEnvStatus()));
}

// The record of a trace line, read through the factory of the line's type;
// null (and a failure) when the line or its message is refused.
inline std::unique_ptr<QRB::QRBEventData> recordOfLine(const std::string& line) {
  QRB::QRBTraceLine parsed = QRB::parseTraceLine(line);
  EXPECT_EQ(parsed.kind, QRB::QRBTraceLine::kRecord) << parsed.reason << "\n" << line;
  if (parsed.kind != QRB::QRBTraceLine::kRecord) return nullptr;
  EventFactory* factory = EventFactory::factoryInternalData()->findByKey(parsed.type);
  EXPECT_NE(factory, nullptr) << parsed.type;
  QRB::QRBEventData* record = nullptr;
  if (factory == nullptr || factory->read(parsed.message, record) != 0) {
    ADD_FAILURE() << "the factory refuses " << line;
    return nullptr;
  }
  return std::unique_ptr<QRB::QRBEventData>(record);
}

// The number numberedStatusEvent put into the line's record; -1 when the line
// is not such a record.
inline int numberOfLine(const std::string& line) {
  const std::unique_ptr<QRB::QRBEventData> record = recordOfLine(line);
  const auto* status = dynamic_cast<const QRB::QRBEnvStatusEvent*>(record.get());
  return status != nullptr ? status->newStatus.getTransition() : -1;
}

constexpr std::int64_t kChristmas = 1798242667123456789;  // 2026-12-25T23:51:07.123456789Z

// A clock for the options: kChristmas, then one second later at each call.
inline std::function<std::int64_t()> steppingClock() {
  auto next = std::make_shared<std::int64_t>(kChristmas);
  return [next] {
    const std::int64_t now = *next;
    *next += 1000000000;
    return now;
  };
}

// Options for `path` (empty: the ring only), with host A and the stepping clock.
inline QRB::QRBTraceRecorderOptions optionsFor(const std::string& path) {
  QRB::QRBTraceRecorderOptions options;
  options.path = path;
  options.host = hostA();
  options.clock = steppingClock();
  return options;
}

// The numbers of the numbered status events in a file, in order.
inline std::vector<int> numbersIn(const std::string& path) {
  std::vector<int> numbers;
  for (const std::string& line : linesOf(path)) numbers.push_back(numberOfLine(line));
  return numbers;
}

inline std::vector<int> range(int first, int last) {
  std::vector<int> numbers;
  for (int n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

}  // namespace QRBTest
