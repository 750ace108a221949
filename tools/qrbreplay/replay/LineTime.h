// LineTime: a trace line's time as the text lines of the replay and of
// --explain show it, after the line's number.
//
//   QRB::Replay::LineTime clock(QRB::Replay::TimePrecision::kMicroseconds);
//   clock.see(time);                 // every replayed line's time, in order
//   out << '#' << n << ' ' << clock.text(time) << " event ...";
//
// The UTC clock, "23:51:07.123456", to the precision asked for (--time-
// precision: s, ms, us, ns; us when not given). A trace within one day
// needs no more. From the first line whose UTC day is not the first timed
// line's (a trace that spans days, or times that go back past midnight), the
// date comes before the clock on every line, "2026-12-26 00:00:01.500000":
// lines are written as they are replayed, so the earlier ones, all of the
// first line's day, keep the clock alone. The JSON forms carry the whole
// time instead (formatTraceTime).
//
// Free of shared state; each writer of lines keeps its own, and writers that
// see the same lines show the same forms.
#pragma once

#include <cstdint>
#include <string>

namespace QRB {
namespace Replay {

enum class TimePrecision { kSeconds, kMilliseconds, kMicroseconds, kNanoseconds };

class LineTime {
 public:
  explicit LineTime(TimePrecision precision = TimePrecision::kMicroseconds)
      : digits(precision == TimePrecision::kSeconds        ? 0
               : precision == TimePrecision::kMilliseconds ? 3
               : precision == TimePrecision::kMicroseconds ? 6
                                                           : 9) {}

  void see(std::int64_t time);
  std::string text(std::int64_t time) const;

 private:
  int digits;
  bool seen = false;
  bool withDate = false;
  std::string firstDay;
};

}  // namespace Replay
}  // namespace QRB
