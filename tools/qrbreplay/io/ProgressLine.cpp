/*
 * Draws a progress line over itself on the error stream and wipes it again. The caller reports its
 * line count through update, which asks the position function for the bytes read only when it
 * redraws. The shown flag ties update to clear, so clearing twice, or with nothing drawn, writes
 * nothing.
 */
#include "qrbreplay/io/ProgressLine.h"

#include <cstdio>
#include <utility>

namespace QRB {
namespace Replay {

std::string bytesText(std::uint64_t bytes) {
  const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Stops at the last unit, so larger sizes stay in TiB; 1536 bytes become 1.5 KiB.
  while (value >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

ProgressLine::ProgressLine(ToolIo& io_, bool enabled_, std::istream& in, std::uint64_t total_,
                           Clock clock_)
    : ProgressLine(
          io_, enabled_,
          [&in]() -> std::uint64_t {
            // The buffer's own position, which asks the stream for nothing else.
            const std::streamoff read = in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
            // A stream that cannot tell its position yields a negative offset, shown as 0 bytes.
            return read >= 0 ? static_cast<std::uint64_t>(read) : 0;
          },
          total_, std::move(clock_)) {}

ProgressLine::ProgressLine(ToolIo& io_, bool enabled_, std::function<std::uint64_t()> position_,
                           std::uint64_t total_, Clock clock_)
    : io(io_),
      enabled(enabled_),
      position(std::move(position_)),
      total(total_),
      clock(std::move(clock_)) {
  // Starts the first interval; when not enabled, last is never read.
  if (enabled) last = clock();
}

void ProgressLine::update(std::size_t lines, std::size_t refused) {
  if (!enabled || lines % kProgressClockLines != 0) return;
  const std::chrono::steady_clock::time_point now = clock();
  if (now - last < kProgressInterval) return;
  last = now;
  io.out().flush();
  std::string text = "\rqrbreplay: " + std::to_string(lines) + " lines replayed";
  if (total > 0) {
    const std::uint64_t done = position();
    // The share is rounded down, and a position past the total, as when the file grew, shows 100.
    text += " (" + bytesText(done) + " of " + bytesText(total) + ", " +
            std::to_string(done >= total ? 100 : done * 100 / total) + "%)";
  }
  if (refused > 0) text += ", " + std::to_string(refused) + " refused";
  io.err() << text << "\033[K" << std::flush;
  io.errOk();
  shown = true;
}

void ProgressLine::clear() {
  if (!shown) return;
  io.err() << "\r\033[K" << std::flush;
  io.errOk();
  shown = false;
}

}  // namespace Replay
}  // namespace QRB
