// ProgressLine: one line on a terminal's standard error that shows how far a
// replay got, "qrbreplay: 120000 lines replayed (34.1 MiB of 120.2 MiB, 28%)"
// (the bytes and the share when the trace is a regular file of known size),
// with ", N refused" when lines were refused.
//
//   QRB::Replay::ProgressLine progress(io, streams.errIsTerminal, trace, size);
//   for (each line) { ...; progress.update(number, refused); }
//   progress.clear();   // before anything else is written to the terminal
//
// update is meant for every line and costs a comparison for most: it reads
// the clock every kProgressClockLines lines, and redraws at most every
// kProgressInterval, the first time one interval after the line was made,
// so a short replay shows nothing and a fast one writes a few hundred bytes
// a minute whatever its rate. The clock may be given (tests). Nothing is
// written when the line is not enabled. One thread, like the tool.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>

#include "qrbreplay/io/ToolIo.h"

namespace QRB {
namespace Replay {

constexpr std::size_t kProgressClockLines = 16;
constexpr std::chrono::milliseconds kProgressInterval{100};

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  ProgressLine(ToolIo& io, bool enabled, std::istream& in, std::uint64_t total,
               Clock clock = &std::chrono::steady_clock::now);
  // The bytes read so far told by `position` (a replay of several files).
  ProgressLine(ToolIo& io, bool enabled, std::function<std::uint64_t()> position,
               std::uint64_t total, Clock clock = &std::chrono::steady_clock::now);
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void update(std::size_t lines, std::size_t refused);
  // Takes the line off the terminal, when it is shown.
  void clear();

 private:
  ToolIo& io;
  bool enabled;
  std::function<std::uint64_t()> position;
  std::uint64_t total;
  Clock clock;
  std::chrono::steady_clock::time_point last;
  bool shown = false;
};

// "812 KiB", "3.4 MiB", "1.2 GiB".
std::string bytesText(std::uint64_t bytes);

}  // namespace Replay
}  // namespace QRB
