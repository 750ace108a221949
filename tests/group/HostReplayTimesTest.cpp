// A host whose time goes back from the latest trace time to the earliest:
// the summary tells by how much, the whole range, not a wrapped difference.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "qrbreplay/group/HostReplay.h"
#include "qrbreplay/group/TraceScan.h"
#include "qrbreplay/io/TraceFiles.h"

namespace {

namespace fs = std::filesystem;

// Gives one trace line as JSON, ending in a newline so that calls can be streamed one after
// another. The host is the same in each line; only the time and the id put in element 1866 come
// from the caller.
std::string configLine(const char* time, const char* env) {
  return std::string("{\"type\":\"env:config_event\",\"time\":\"") + time +
         "\",\"host\":\"aaaaaaaa-0000-4000-8000-00000000000a\",\"message\":{\"ns\":280,\"type\":187,"
         "\"children\":[[1866,{\"values\":[[1,\"" +
         env +
         "\"]]}],[1870,{\"values\":[[1,\"00000000-0000-0000-0000-000000000000\"]]}],[1185,{\"ns\":"
         "280,\"type\":186,\"values\":[[1,\"host-a\"]]}]]}}\n";
}

TEST(HostReplayTimes, ATimeThatGoesBackOverTheWholeRangeIsMeasuredWhole) {
  const fs::path path =
      fs::temp_directory_path() / ("qrb-host-times-" + std::to_string(::getpid()) + ".jsonl");
  // The two times are the largest and smallest signed 64-bit counts of nanoseconds from 1970. The
  // stream is a temporary, so the file is flushed and closed when this statement ends, before
  // checkTraceFiles gets its path.
  std::ofstream(path) << configLine("2262-04-11T23:47:16.854775807Z",
                                    "aaaaaaaa-0000-4000-8000-00000000000a")
                      << configLine("1677-09-21T00:12:43.145224192Z",
                                    "bbbbbbbb-0000-4000-8000-00000000000b");
  std::vector<QRB::Replay::TraceFile> files;
  std::vector<std::string> warnings;
  std::string reason;
  ASSERT_TRUE(QRB::Replay::checkTraceFiles({path.string()}, files, warnings, reason)) << reason;
  QRB::Replay::GroupHost host;
  host.name = "aaaaaaaa-0000-4000-8000-00000000000a";
  // host.host has to be filled before the next statement copies it into the HostFile.
  QRB::QRBEID::fromString(host.name, host.host);
  host.files.push_back(QRB::Replay::HostFile{0, false, host.host});
  QRB::Replay::HostReplayOptions options;
  options.keepGoing = true;
  QRB::Replay::HostReplay replay(host, files, options);
  QRB::Replay::StreamChunk chunk;
  // The summary is read only after fill has returned false.
  while (replay.fill(chunk, 4096, 16384)) {
  }
  fs::remove(path);
  EXPECT_EQ(replay.failure(), "");
  EXPECT_EQ(replay.summary().refused, 0u);
  EXPECT_EQ(replay.summary().linesBack, 1u);
  // From 2^63 - 1 back to -2^63 is 2^64 - 1, which fits an unsigned 64-bit number but overflows a
  // signed subtraction.
  EXPECT_EQ(replay.summary().mostBack, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
