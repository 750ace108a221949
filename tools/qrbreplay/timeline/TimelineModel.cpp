/*
 * Sizes the tracks, counts distinct EIDs up to a cap, and gives hosts and key moments the looks
 * and words that writers share, so that they agree without asking the recorder.
 */
#include "qrbreplay/timeline/TimelineModel.h"

#include <algorithm>

namespace QRB {
namespace Replay {

std::size_t trackLimit(std::size_t lanes) {
  // With 1000 lanes the share is 131, and 4096 is halved down to 128; up to 32 lanes keep 4096. No
  // lanes count as one, which avoids a division by zero.
  const std::size_t share = kTrackItemsInAll / std::max<std::size_t>(lanes, 1);
  std::size_t limit = kMaxTrackItems;
  while (limit > kMinTrackItems && limit > share) limit /= 2;
  return limit;
}

void TimelineCount::add(const QRBEID& eid) {
  if (seen.count(eid) != 0) return;
  if (seen.size() < kCountedExactly) {
    seen.insert(eid);
  } else {
    // The EID is not remembered, so count() stays at the cap and has() is false for it.
    beyond = true;
  }
}

std::size_t hostLookIndex(const TimelineModel& model, const QRBEID& host) {
  if (!host.isValid()) return kNoTimelineHost;
  const auto found = model.hostIndex.find(host);
  if (found != model.hostIndex.end()) return found->second;
  const std::string text = host.toString();
  std::size_t hash = 0;
  for (const char c : text) hash = hash * 31 + static_cast<unsigned char>(c);
  // Past every index in `hosts`, so the two ranges can't be confused: 4096 to 4125.
  return kMaxTimelineHosts + hash % kHostLooks;
}

std::string hostName(const TimelineModel& model, const QRBEID& host) {
  const auto found = model.hostNames.find(host);
  if (found != model.hostNames.end() && !found->second.empty()) return found->second;
  return host.isValid() ? host.toString().substr(0, 8) + "..." : std::string("no host");
}

std::string labelText(const TimelineModel& model, const TimelineLabel& label) {
  switch (label.kind) {
    case TimelineLabel::kMoved:
      return "moved to " + hostName(model, label.host);
    case TimelineLabel::kMoveDropped:
      return "move to " + hostName(model, label.host) + " dropped";
    case TimelineLabel::kParentGone:
      return "parent " + hostName(model, label.host) + " gone";
    case TimelineLabel::kHostGone:
      return "gone, " + std::to_string(label.staying) + (label.staying == 1 ? " stays" : " stay");
  }
  return std::string();
}

}  // namespace Replay
}  // namespace QRB
