// What the group tests share: traces of a host made from the generator's,
// with the host and a time on every line, and a group of them planned as the
// tool plans one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProcessRunner.h"
#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBTrace/QRBTraceTime.h"
#include "qrbreplay/generate/TraceGenerator.h"
#include "qrbreplay/group/GroupReplay.h"
#include "qrbreplay/group/TraceScan.h"
#include "qrbreplay/io/TraceFiles.h"

namespace QRBTest {

// 2026-12-25T12:00:00Z.
constexpr std::int64_t kNoon = std::int64_t(1798200000) * 1000000000;

inline QRB::QRBEID hostNumber(std::size_t i) {
  char text[40];
  std::snprintf(text, sizeof text, "%08zx-0000-4000-8000-%012zx", i + 1, i + 1);
  QRB::QRBEID eid;
  QRB::QRBEID::fromString(text, eid);
  return eid;
}

// Each record line of `trace` with "time" (from `time(i)`, i counting the
// lines from 0; none when it gives a negative count) and "host" (unless
// empty) put first.
template <class Time>
std::string stamped(const std::string& trace, const QRB::QRBEID& host, Time time) {
  std::istringstream in(trace);
  std::string out;
  std::size_t i = 0;
  for (std::string line; std::getline(in, line); ++i) {
    if (line.empty() || line[0] != '{') {
      out += line + "\n";
      continue;
    }
    std::string envelope = "{";
    const std::int64_t at = time(i);
    if (at >= 0) envelope += "\"time\":\"" + QRB::formatTraceTime(kNoon + at) + "\",";
    if (host.isValid()) envelope += "\"host\":\"" + host.toString() + "\",";
    out += envelope + line.substr(1) + "\n";
  }
  return out;
}

// The generator's trace for `seed`: the same environments and hosts for
// every seed, other events.
inline std::string generated(std::uint64_t seed, std::size_t events, std::size_t envs = 12) {
  QRB::Replay::GeneratorOptions options;
  options.envs = envs;
  options.hosts = 3;
  options.events = events;
  options.seed = seed;
  std::ostringstream out;
  QRB::Replay::generateTrace(options, out);
  return out.str();
}

// The files planned into a group as qrbreplay group plans them.
inline QRB::Replay::GroupPlan planOf(const std::vector<std::string>& paths) {
  std::vector<QRB::Replay::TraceFile> files;
  std::vector<std::string> warnings;
  std::string reason;
  EXPECT_TRUE(QRB::Replay::checkTraceFiles(paths, files, warnings, reason)) << reason;
  std::vector<QRB::Replay::FileScan> scans;
  EXPECT_TRUE(QRB::Replay::scanTraceFiles(files, 1 << 20, 2, scans, reason)) << reason;
  QRB::Replay::GroupPlan plan;
  EXPECT_TRUE(QRB::Replay::planGroup(files, scans, plan, reason)) << reason;
  return plan;
}

}  // namespace QRBTest
