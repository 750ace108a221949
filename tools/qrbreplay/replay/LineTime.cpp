#include "qrbreplay/replay/LineTime.h"

#include "QRBTrace/QRBTraceTime.h"

namespace QRB {
namespace Replay {

void LineTime::see(std::int64_t time) {
  if (withDate) return;
  // "2026-12-25T23:51:07.123456789Z": the day is the first ten characters.
  const std::string day = formatTraceTime(time).substr(0, 10);
  if (!seen) {
    seen = true;
    firstDay = day;
  } else if (day != firstDay) {
    withDate = true;
  }
}

std::string LineTime::text(std::int64_t time) const {
  const std::string whole = formatTraceTime(time);
  // The clock is 8 characters from 11, the fraction's digits after its dot.
  const std::string clock =
      whole.substr(11, digits == 0 ? 8 : 9 + static_cast<std::size_t>(digits));
  return withDate ? whole.substr(0, 10) + " " + clock : clock;
}

}  // namespace Replay
}  // namespace QRB
