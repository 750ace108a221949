// Lines fed straight to a TimelineRecorder over a cache the test sets, as
// the replay would feed them, without the library: fast enough for the
// tens of thousands of lines that fill a model's tracks.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnv.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "QRBFunctionalityCore/QRBEnvStatus.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "qrbreplay/timeline/Timeline.h"

namespace QRBTest {

// "KIND-0000-4000-8000-N", KIND and N in hex.
inline QRB::QRBEID eidOf(std::uint32_t kind, std::uint32_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", kind, n);
  QRB::QRBEID eid;
  EXPECT_TRUE(QRB::QRBEID::fromString(text, eid)) << text;
  return eid;
}

// Lines about environments of a cache the test sets, one at a time.
class Feeder {
 public:
  explicit Feeder(QRB::Replay::TimelineRecorder& recorder_) : recorder(recorder_) {}

  // The environment `eid` is cached under `parent` with `status`, and the
  // next line is about it; `rendering` is its record's.
  void line(const QRB::QRBEID& eid, const QRB::QRBEID& parent, std::int32_t status,
            const std::string& rendering = std::string()) {
    QRB::QRBEnv env(eid, nullptr);
    env.setParentEID(parent);
    env.setStatus(QRB::QRBEnvStatus(status, 0));
    if (cache->update(env) != 0) cache->insert(env);
    const QRB::QRBEnvStatusEvent record(eid, parent, QRB::QRBEnvStatus(status, 0),
                                        QRB::QRBEnvStatus());
    const std::string type = "env:status_event";
    const std::vector<QRB::LogEntry> log;
    const std::vector<QRB::Replay::ReplayJournalAction> journal;
    recorder.lineReplayed(QRB::Replay::ReplayedLine{++number, type, record, rendering, log,
                                                    nullptr, *cache, std::nullopt,
                                                    QRB::QRBEID(), journal});
  }

  std::size_t number = 0;

 private:
  QRB::Replay::TimelineRecorder& recorder;
  boost::intrusive_ptr<QRB::QRBEnvCache> cache{new QRB::QRBEnvCache};
};

}  // namespace QRBTest
