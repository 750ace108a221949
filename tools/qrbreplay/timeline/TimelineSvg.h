// The drawing of a timeline (Timeline.h) as a standalone SVG, and the pieces
// of its look: host styles, status shapes, numbers and texts in XML.
// Internal to the timeline.
//
// Each lane is drawn in detail when its share of kLanesByteBudget allows:
// one element per band, journal span, mark and label, each with its data-
// attributes and a tooltip, what falls on one pixel column merged (the later
// wins), marks two pixels apart at least. A lane that does not fit is drawn
// compactly instead: one path per host for its bands and its journal spans
// and one per shape for its marks, at the finest column width (1, 2, 4, ...
// pixels) that fits its share, with as many labels as a quarter of its share
// holds. Labels are placed in the gaps between the lane's marks as drawn:
// after their mark, or before it, or cut short with the whole text in a
// tooltip, or left out (Timeline.h). The shares are filled like water: lanes that need little take
// what they need, the others split the rest equally. So the lanes take at most about
// kLanesByteBudget whatever the trace, and a quiet picture is all detail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "qrbreplay/timeline/TimelineModel.h"

namespace QRB {
namespace Replay {

constexpr std::size_t kLanesByteBudget = std::size_t(3584) << 10;  // 3.5 MiB

// What the picture of a group (GroupTimeline.h) adds to a model whose lanes
// are one host's view of an environment each, under a heading lane per
// environment: for each lane, whose view it is (empty for a heading) and the
// environment's place (for the shading); the intervals where the hosts
// disagreed, over lanes `lane` to `lane + lanes - 1`, `toAt` 0 while one is
// open at the end; the lines of all hosts (`lastLine` is the most one host
// has, as its lanes' lines are that host's); the sentence after the counts;
// notes under the lanes.
struct TimelineGroupView {
  struct Interval {
    std::size_t lane = 0;
    std::size_t lanes = 1;
    std::uint64_t at = 0;
    std::uint64_t toAt = 0;
    std::string eid;
    std::string field;
    std::string title;  // its tooltip, any bytes
  };
  std::vector<std::string> agents;
  std::vector<std::size_t> envOf;
  std::vector<Interval> intervals;
  std::size_t lines = 0;
  std::string summary;
  std::vector<std::string> notes;
};

// The picture; `group` makes it a group's (null: one host's).
void drawTimeline(const TimelineModel& model, std::ostream& out, const std::string& title,
                  std::size_t lastLine, const TimelineGroupView* group = nullptr);
// The legend, from `top` down; where it ends (TimelineLegend.cpp).
double drawLegend(const TimelineModel& model, std::ostream& out, double top);

// How a host's bands look (hostLookIndex, TimelineModel.h): one of
// kHostColourCount colours, plain, striped or dotted (variant 0, 1, 2).
const char* hostColour(std::size_t hostIndex);
// "#4e79a7" or "url(#host-12)".
std::string hostPaint(std::size_t hostIndex);
// The <pattern> elements the looks of the first `hosts` hosts need, and the
// journal's hatching in each colour ("hatch-0" ... "hatch-9", "hatch-none").
std::string hostPatterns(std::size_t hosts);
extern const char* const kNoParentColour;

// A status mark's shape around (x, y), `r` its half size, as path data, and
// whether it is drawn hollow (white inside a black line) or solid.
std::string statusShape(std::int32_t status, double x, double y, double r);
bool hollowShape(std::int32_t status);
// The shape's key: the statuses with a shape of their own, or -1 for any
// other number.
std::int32_t shapeKey(std::int32_t status);
// A cross, drawn as a line.
std::string crossShape(double x, double y, double r);

// The ticks of a time axis from `first` (nanoseconds since 1970, UTC) over
// `end` nanoseconds: at most 8, at a step that reads well (a microsecond to
// a year), each as its offset from `first` and its label in UTC, as fine as
// the step needs ("23:51:07.125", "23:52", "2026-12-25"), the date before the
// clock where it changes ("12-26 00:00").
std::vector<std::pair<std::uint64_t, std::string>> timeTicks(std::int64_t first, double end);
// A span in words: "31 ms", "2.5 s", "4 min", "3.2 h", "2 days".
std::string durationText(std::uint64_t nanoseconds);
// How the times went back, for a model whose linesBack is not 0: "the time
// goes back on 3 lines, the most by 2.5 s (at line 12)".
std::string timeBackText(const TimelineModel& model);

// A number with at most one decimal ("12", "12.5").
std::string svgNumber(double value);
// Any bytes as XML text: printable ASCII (printableText), cut to `maxBytes`,
// with & < > " escaped.
std::string xmlText(const std::string& text, std::size_t maxBytes = 120);
// & < > " escaped, the rest as it is.
std::string xmlEscape(const std::string& text);

}  // namespace Replay
}  // namespace QRB
