// The time axis of a timeline (TimelineSvg.h): its steps and labels, and a
// span in words.
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "QRBTrace/QRBTraceTime.h"
#include "qrbreplay/timeline/TimelineSvg.h"

namespace QRB {
namespace Replay {
namespace {

constexpr std::int64_t kMicrosecond = 1000;
constexpr std::int64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::int64_t kSecond = 1000 * kMillisecond;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// Steps of a time axis that read well, from a microsecond to a year, in
// increasing order.
std::vector<std::int64_t> timeSteps() {
  const struct {
    std::int64_t unit;
    std::vector<std::int64_t> factors;
  } units[] = {
      {kMicrosecond, {1, 2, 5, 10, 20, 50, 100, 200, 500}},
      {kMillisecond, {1, 2, 5, 10, 20, 50, 100, 200, 500}},
      {kSecond, {1, 2, 5, 10, 15, 30}},
      {kMinute, {1, 2, 5, 10, 15, 30}},
      {kHour, {1, 2, 3, 6, 12}},
      {kDay, {1, 2, 7, 14, 30, 91, 182, 365}},
  };
  std::vector<std::int64_t> steps;
  for (const auto& unit : units) {
    for (const std::int64_t factor : unit.factors) steps.push_back(unit.unit * factor);
  }
  return steps;
}

}  // namespace

std::vector<std::pair<std::uint64_t, std::string>> timeTicks(std::int64_t first, double end) {
  constexpr double kMostTicks = 8;  // room for "12-25 23:51:07.125"
  static const std::vector<std::int64_t> steps = timeSteps();
  std::int64_t step = steps.back();
  for (const std::int64_t candidate : steps) {
    if (end / static_cast<double>(candidate) < kMostTicks) {
      step = candidate;
      break;
    }
  }
  while (end / static_cast<double>(step) >= kMostTicks) step *= 2;
  // The first multiple of the step at or after the first time, as an offset
  // from it (unsigned: no sum or difference of times can overflow).
  const std::int64_t past = first % step;  // C++: the sign of `first`
  const std::uint64_t start = past == 0  ? 0
                              : past > 0 ? static_cast<std::uint64_t>(step - past)
                                         : static_cast<std::uint64_t>(-past);
  std::vector<std::pair<std::uint64_t, std::string>> ticks;
  std::string lastDate;
  const std::uint64_t room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) -
                             static_cast<std::uint64_t>(first);
  const std::uint64_t stride = static_cast<std::uint64_t>(step);
  for (std::uint64_t offset = start; static_cast<double>(offset) <= end && offset <= room;
       offset += stride) {
    const std::int64_t at = static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + offset);
    const std::string text = formatTraceTime(at);  // YYYY-MM-DDTHH:MM:SS.NNNNNNNNNZ
    const std::string date = text.substr(0, 10);
    std::string label;
    if (step >= kDay) {
      label = date;
    } else {
      label = text.substr(11, step >= kMinute        ? 5
                              : step >= kSecond      ? 8
                              : step >= kMillisecond ? 12
                                                     : 15);
      if (date != lastDate) label = text.substr(5, 5) + " " + label;
    }
    lastDate = date;
    ticks.emplace_back(offset, label);
    // Past the last time a count holds, the offset would wrap around.
    if (room - offset < stride) break;
  }
  return ticks;
}

std::string durationText(std::uint64_t nanoseconds) {
  const double value = static_cast<double>(nanoseconds);
  const struct {
    double unit;
    const char* name;
  } units[] = {{static_cast<double>(kDay), " days"},
               {static_cast<double>(kHour), " h"},
               {static_cast<double>(kMinute), " min"},
               {static_cast<double>(kSecond), " s"},
               {static_cast<double>(kMillisecond), " ms"}};
  for (const auto& unit : units) {
    if (value >= unit.unit) return svgNumber(value / unit.unit) + unit.name;
  }
  return svgNumber(value / static_cast<double>(kMicrosecond)) + " us";
}

std::string timeBackText(const TimelineModel& model) {
  return "the time goes back on " + std::to_string(model.linesBack) +
         (model.linesBack == 1 ? " line, by " : " lines, the most by ") +
         durationText(model.mostBack) + " (at line " + std::to_string(model.mostBackLine) + ")";
}

}  // namespace Replay
}  // namespace QRB
