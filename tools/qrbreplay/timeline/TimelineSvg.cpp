#include "qrbreplay/timeline/TimelineSvg.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "QRBTrace/QRBPrintable.h"
#include "QRBTrace/QRBTraceTime.h"
#include "qrbreplay/replay/CacheReport.h"
#include "qrbreplay/timeline/Timeline.h"

namespace QRB {
namespace Replay {
namespace {

constexpr double kWidth = 1400;
constexpr double kLeft = 372;    // the plot starts here; lane labels end before it
constexpr double kRight = 1344;  // the plot ends here: a margin after the last line
constexpr double kPlot = kRight - kLeft;
constexpr std::size_t kDetailedTicks = 300;
constexpr double kSummaryY = 46;  // the baseline of the line under the title
constexpr double kNoteRow = 16;
constexpr std::size_t kLabelBytes = 40;
constexpr std::size_t kMaxLabelsPerLane = 8;
constexpr std::size_t kLaneNameBytes = 14;
// A letter of a label, at most, in ems of its font (DejaVu Sans's widest
// lower-case letters are wider, its narrow ones far narrower).
constexpr double kLetterWidth = 0.62;
// A label cut shorter than this is left out.
constexpr double kMinLabelLetters = 4;
const char* const kRefusedColour = "#d62728";
const char* const kMarkColour = "#111111";
const char* const kMono = "DejaVu Sans Mono, monospace";

std::string eidText(const QRBEID& eid) { return eid.isValid() ? eid.toString() : "none"; }

// Where items fall. Over lines, line L spans [x(L), x(L + 1)) and its marks
// sit in the middle; over time, an item sits at its time, and the axis runs a
// little past the last one.
struct Frame {
  std::size_t lines;  // the trace's last line
  bool timed;
  double end;  // lines: lines + 1; time: nanoseconds after the first time
  const TimelineModel& model;
  const TimelineGroupView* group;  // null for one host's picture

  // A group's lane that is one host's view: that host's name.
  const std::string* agentOf(std::size_t lane) const {
    if (group == nullptr || lane >= group->agents.size() || group->agents[lane].empty()) {
      return nullptr;
    }
    return &group->agents[lane];
  }
  bool shaded(std::size_t lane) const {
    if (group != nullptr && lane < group->envOf.size()) return group->envOf[lane] % 2 == 1;
    return lane % 2 == 1;
  }

  double lineX(double line) const { return kLeft + (line - 1) / std::max(1.0, end - 1) * kPlot; }
  double timeX(std::uint64_t at) const { return kLeft + static_cast<double>(at) / end * kPlot; }
  double start(std::size_t from, std::uint64_t at) const {
    return timed ? timeX(at) : lineX(static_cast<double>(from));
  }
  double mark(std::size_t from, std::uint64_t at) const {
    return timed ? timeX(at) : lineX(static_cast<double>(from) + 0.5);
  }
  // The end of a span that is still open is the end of the axis.
  double finish(std::size_t to, std::uint64_t toAt) const {
    return to == 0 ? kRight : start(to, toAt);
  }
  // A host's place in the legend; past the hosts the model keeps, one of
  // the looks from the EID's bytes (so each such host keeps one look); -1
  // for no host.
  std::size_t hostIndex(const QRBEID& host) const { return hostLookIndex(model, host); }
  std::string paint(const QRBEID& host) const {
    const std::size_t index = hostIndex(host);
    return index == static_cast<std::size_t>(-1) ? std::string(kNoParentColour) : hostPaint(index);
  }
  std::string hatch(const QRBEID& host) const {
    const std::size_t index = hostIndex(host);
    return index == static_cast<std::size_t>(-1)
               ? std::string("url(#hatch-none)")
               : "url(#hatch-" + std::to_string(index % kHostColourCount) + ")";
  }
  const char* colour(const QRBEID& host) const {
    const std::size_t index = hostIndex(host);
    return index == static_cast<std::size_t>(-1) ? kNoParentColour : hostColour(index);
  }
};

struct LaneBox {
  double top;
  double height;
  double bandTop;
  double bandHeight;
  double middle;
  double labelSize;
  double mark;  // half the size of a mark
};

// Spans on columns of `width` pixels: what starts on one column is drawn
// once, the later winning; neighbours of one host become one run.
struct Run {
  long c0;
  long c1;
  QRBEID host;
  std::size_t from;
  std::size_t to;  // the end line (past the trace when open)
  std::size_t merged;
};

std::vector<Run> runsOf(const std::vector<TimelineSpan>& spans, const Frame& frame, double width) {
  const long columns = static_cast<long>(std::ceil(kPlot / width));
  std::vector<Run> runs;
  for (const TimelineSpan& span : spans) {
    const std::size_t to = span.to == 0 ? frame.lines + 1 : span.to;
    const long c0 =
        std::min(columns - 1,
                 static_cast<long>(std::floor((frame.start(span.from, span.at) - kLeft) / width)));
    const long c1 = std::min(
        columns,
        std::max(c0 + 1,
                 static_cast<long>(std::ceil((frame.finish(span.to, span.toAt) - kLeft) / width))));
    if (!runs.empty() && c0 < runs.back().c1) {
      Run& last = runs.back();
      if (c0 <= last.c0) {
        last.host = span.host;  // the later one wins the column
        last.c1 = std::max(last.c1, c1);
        last.to = to;
        ++last.merged;
        continue;
      }
      last.c1 = c0;
    }
    if (!runs.empty() && runs.back().c1 == c0 && runs.back().host == span.host &&
        runs.back().to == span.from) {
      runs.back().c1 = c1;
      runs.back().to = to;
      ++runs.back().merged;
      continue;
    }
    runs.push_back(Run{c0, c1, span.host, span.from, to, 1});
  }
  return runs;
}

struct DrawnMark {
  TimelineMark mark;
  std::size_t merged;
};

// Marks on columns of `width` pixels: one per column, the later.
std::vector<DrawnMark> marksOf(const std::vector<TimelineMark>& marks, const Frame& frame,
                               double width) {
  std::vector<DrawnMark> drawn;
  long lastColumn = -1;
  for (const TimelineMark& mark : marks) {
    const long column =
        static_cast<long>(std::floor((frame.mark(mark.from, mark.at) - kLeft) / width));
    if (!drawn.empty() && column == lastColumn) {
      drawn.back() = DrawnMark{mark, drawn.back().merged + 1};
    } else {
      drawn.push_back(DrawnMark{mark, 1});
    }
    lastColumn = column;
  }
  return drawn;
}

// Where the marks of a lane are drawn, in order.
std::vector<double> markPlaces(const std::vector<DrawnMark>& marks, const Frame& frame) {
  std::vector<double> places;
  places.reserve(marks.size());
  for (const DrawnMark& drawn : marks) places.push_back(frame.mark(drawn.mark.from, drawn.mark.at));
  std::sort(places.begin(), places.end());
  return places;
}

// Labels that run into no mark of the lane and no other label, within
// `budget` bytes: each goes after its mark, or before it, in the gap to the
// next mark; one that fits neither is cut to the larger gap, its whole text
// in a tooltip, or left out when not even a few letters fit (its place and
// text then go to `unplaced`, for the tooltip of the mark there).
std::string labelsOf(const TimelineLane& lane, const Frame& frame, const LaneBox& box,
                     std::size_t budget, const std::vector<double>& marks,
                     std::vector<std::pair<double, std::string>>* unplaced = nullptr) {
  std::string out;
  double lastEnd = kLeft;
  const double size = std::max(7.5, box.labelSize - 1.5);
  const double letter = size * kLetterWidth;
  const double gap = 3;
  const bool onlyMajor = lane.labels.items().size() > kMaxLabelsPerLane;
  for (const TimelineLabel& label : lane.labels.items()) {
    if (onlyMajor && label.minor()) continue;
    // Printable ASCII: a byte is a letter.
    const std::string whole = printableText(labelText(frame.model, label), kLabelBytes);
    const double at = frame.mark(label.from, label.at);
    // The marks on either side of this one's place (its own is at `at`).
    const auto next = std::upper_bound(marks.begin(), marks.end(), at + 0.05);
    const auto previous = std::lower_bound(marks.begin(), marks.end(), at - 0.05);
    const double rightFrom = std::max(at + box.mark + gap, lastEnd + gap);
    const double rightTo =
        std::min(next == marks.end() ? kWidth - 4 : *next - box.mark - gap, kWidth - 4);
    const double leftFrom = std::max(
        previous == marks.begin() ? kLeft : *(previous - 1) + box.mark + gap, lastEnd + gap);
    const double leftTo = at - box.mark - gap;
    const double rightRoom = rightTo - rightFrom;
    const double leftRoom = leftTo - leftFrom;
    const double width = static_cast<double>(whole.size()) * letter;
    bool before = false;
    std::string text = whole;
    if (width <= rightRoom) {
    } else if (width <= leftRoom) {
      before = true;
    } else {
      before = leftRoom > rightRoom;
      const double room = std::max(leftRoom, rightRoom);
      // The cut text ends in "...": three letters of it.
      const double letters = std::floor(room / letter) - 3;
      if (letters < kMinLabelLetters) {
        if (unplaced != nullptr) unplaced->emplace_back(at, whole);
        continue;
      }
      text = whole.substr(0, static_cast<std::size_t>(letters)) + "...";
    }
    const double x = before ? leftTo : rightFrom;
    const double textWidth = static_cast<double>(text.size()) * letter;
    std::string element =
        "<text class=\"moment\" data-line=\"" + std::to_string(label.from) + "\" x=\"" +
        svgNumber(x) + "\" y=\"" + svgNumber(box.middle + size * 0.36) + "\" font-size=\"" +
        svgNumber(size) + "\" text-anchor=\"" + (before ? "end" : "start") +
        "\" fill=\"#111111\" stroke=\"#ffffff\" stroke-width=\"3\" "
        "stroke-linejoin=\"round\" paint-order=\"stroke\">" +
        xmlEscape(text) +
        (text == whole ? std::string() : "<title>" + xmlEscape(whole) + "</title>") + "</text>\n";
    if (out.size() + element.size() > budget) break;
    out += element;
    lastEnd = before ? x : x + textWidth;
  }
  return out;
}

// The lane's frame: its stripe, its host swatch and its label.
std::string laneHead(const TimelineLane& lane, std::size_t index, const Frame& frame,
                     const LaneBox& box, const std::string& detail) {
  std::string out = "<g class=\"lane\" data-eid=\"" + lane.eid.toString() + "\" data-name=\"" +
                    xmlText(lane.name, kLaneNameBytes) + "\" data-first-line=\"" +
                    std::to_string(lane.firstLine) + "\"" +
                    (frame.agentOf(index) != nullptr
                         ? " data-agent=\"" + xmlText(*frame.agentOf(index), 200) + "\""
                         : std::string()) +
                    detail + ">\n";
  if (frame.shaded(index)) {
    out += "<rect x=\"4\" y=\"" + svgNumber(box.top) + "\" width=\"" + svgNumber(kWidth - 8) +
           "\" height=\"" + svgNumber(box.height) + "\" fill=\"#f4f4f4\"/>\n";
  }
  const std::string baseline = svgNumber(box.middle + box.labelSize * 0.36);
  if (const std::string* agent = frame.agentOf(index)) {
    // A host's view of the environment above: named by that host.
    return out + "<text class=\"agent\" x=\"" + svgNumber(20 + box.labelSize * 10.5) + "\" y=\"" +
           baseline + "\" font-family=\"" + kMono + "\" font-size=\"" +
           svgNumber(box.labelSize * 0.88) + "\" fill=\"#444444\">" + xmlText(*agent, 36) +
           "</text>\n";
  }
  const bool isHost = frame.model.hostIndex.count(lane.eid) != 0;
  if (isHost) {
    out += "<rect class=\"host-swatch\" x=\"6\" y=\"" +
           svgNumber(box.middle - box.labelSize * 0.42) + "\" width=\"10\" height=\"" +
           svgNumber(box.labelSize * 0.84) + "\" fill=\"" + frame.paint(lane.eid) + "\"/>\n";
  }
  if (!lane.name.empty()) {
    out += "<text x=\"20\" y=\"" + baseline + "\" font-size=\"" + svgNumber(box.labelSize) +
           "\" font-weight=\"bold\">" + xmlText(lane.name, kLaneNameBytes) + "</text>\n";
  }
  out += "<text x=\"" + svgNumber(20 + box.labelSize * 10.5) + "\" y=\"" + baseline +
         "\" font-family=\"" + kMono + "\" font-size=\"" + svgNumber(box.labelSize * 0.88) + "\"" +
         (isHost ? " font-weight=\"bold\"" : "") + ">" + lane.eid.toString() + "</text>\n";
  return out;
}

std::string statusTitle(const TimelineMark& mark) {
  return "line " + std::to_string(mark.from) + ": status " + std::to_string(mark.status) + " " +
         xmlText(statusName(mark.status));
}

std::string detailedLane(const TimelineLane& lane, std::size_t index, const Frame& frame,
                         const LaneBox& box) {
  const std::string who =
      (lane.name.empty() ? std::string() : xmlText(lane.name, kLaneNameBytes) + " ") +
      lane.eid.toString();
  std::string out = laneHead(lane, index, frame, box, "");
  const auto range = [](const Run& run) {
    return "\" data-from=\"" + std::to_string(run.from) + "\" data-to=\"" + std::to_string(run.to) +
           (run.merged > 1 ? "\" data-merged=\"" + std::to_string(run.merged) : std::string());
  };
  for (const Run& run : runsOf(lane.bands.items(), frame, 1)) {
    out += "<rect class=\"band\" data-parent=\"" + eidText(run.host) + range(run) + "\" x=\"" +
           svgNumber(kLeft + static_cast<double>(run.c0)) + "\" y=\"" + svgNumber(box.bandTop) +
           "\" width=\"" + svgNumber(static_cast<double>(run.c1 - run.c0)) + "\" height=\"" +
           svgNumber(box.bandHeight) + "\" fill=\"" + frame.paint(run.host) + "\"><title>" + who +
           " under " + eidText(run.host) + ", lines " + std::to_string(run.from) + " to " +
           std::to_string(run.to - 1) + "</title></rect>\n";
  }
  for (const Run& run : runsOf(lane.journal.items(), frame, 1)) {
    out += "<rect class=\"journal\" data-float-parent=\"" + eidText(run.host) + range(run) +
           "\" x=\"" + svgNumber(kLeft + static_cast<double>(run.c0)) + "\" y=\"" +
           svgNumber(box.bandTop + box.bandHeight / 2) + "\" width=\"" +
           svgNumber(static_cast<double>(run.c1 - run.c0)) + "\" height=\"" +
           svgNumber(box.bandHeight / 2) + "\" fill=\"" + frame.hatch(run.host) + "\" stroke=\"" +
           frame.colour(run.host) + "\" stroke-width=\"1\"><title>the journal holds a move of " +
           who + " to " + eidText(run.host) + ", lines " + std::to_string(run.from) + " to " +
           std::to_string(run.to - 1) + "</title></rect>\n";
  }
  const std::vector<DrawnMark> drawnMarks = marksOf(lane.marks.items(), frame, 2);
  // A moment with no room beside its mark is told by the mark's tooltip.
  std::vector<std::pair<double, std::string>> unplaced;
  const std::string labels = labelsOf(lane, frame, box, static_cast<std::size_t>(-1),
                                      markPlaces(drawnMarks, frame), &unplaced);
  const auto moments = [&](double mx) {
    std::string told;
    for (const auto& [at, text] : unplaced) {
      if (std::abs(at - mx) < 1) told += "; " + xmlEscape(text);
    }
    return told;
  };
  for (const DrawnMark& drawn : drawnMarks) {
    const TimelineMark& mark = drawn.mark;
    const double mx = frame.mark(mark.from, mark.at);
    if (mark.removed) {
      out += "<path class=\"removed\" data-line=\"" + std::to_string(mark.from) + "\" d=\"" +
             crossShape(mx, box.middle, box.mark) + "\" stroke=\"" + kMarkColour +
             "\" stroke-width=\"2\"><title>" + who + " left the cache at line " +
             std::to_string(mark.from) + moments(mx) + "</title></path>\n";
      continue;
    }
    const bool hollow = hollowShape(mark.status);
    out += "<path class=\"status\" data-line=\"" + std::to_string(mark.from) + "\" data-status=\"" +
           std::to_string(mark.status) + "\" d=\"" +
           statusShape(mark.status, mx, box.middle, box.mark) + "\" fill=\"" +
           (hollow ? "#ffffff" : kMarkColour) + "\" stroke=\"" +
           (hollow ? kMarkColour : "#ffffff") + "\" stroke-width=\"" + (hollow ? "1.5" : "1") +
           "\"><title>" + statusTitle(mark) + moments(mx) + "</title></path>\n";
  }
  out += labels;
  return out + "</g>\n";
}

// Runs as one path: "M x y h w m dx 0 h w ...", each position rounded to a
// tenth of a pixel before the differences are taken, so nothing drifts.
std::string runPath(const std::vector<const Run*>& runs, double width, double y) {
  std::string d;
  double at = 0;
  for (const Run* run : runs) {
    const double x0 = std::round((kLeft + static_cast<double>(run->c0) * width) * 10) / 10;
    const double x1 =
        std::round(std::min(kRight, kLeft + static_cast<double>(run->c1) * width) * 10) / 10;
    d += d.empty() ? "M" + svgNumber(x0) + " " + svgNumber(y) : "m" + svgNumber(x0 - at) + " 0";
    d += "h" + svgNumber(x1 - x0);
    at = x1;
  }
  return d;
}

std::string compactLane(const TimelineLane& lane, std::size_t index, const Frame& frame,
                        const LaneBox& box, double width, std::size_t budget) {
  const std::vector<Run> bands = runsOf(lane.bands.items(), frame, width);
  const std::vector<Run> journal = runsOf(lane.journal.items(), frame, width);
  const std::vector<DrawnMark> marks = marksOf(lane.marks.items(), frame, std::max(2.0, width));
  std::string out = laneHead(lane, index, frame, box, " data-column=\"" + svgNumber(width) + "\"");
  out += "<title>" +
         (lane.name.empty() ? std::string() : xmlText(lane.name, kLaneNameBytes) + " ") +
         lane.eid.toString() + ": " + std::to_string(bands.size()) + " bands, " +
         std::to_string(journal.size()) + " journal spans, " + std::to_string(marks.size()) +
         " marks, drawn " + svgNumber(width) + " px to a column</title>\n";
  // One path per host, in the order the hosts appeared.
  const auto byHost = [&](const std::vector<Run>& runs) {
    std::map<std::size_t, std::vector<const Run*>> grouped;
    for (const Run& run : runs) grouped[frame.hostIndex(run.host)].push_back(&run);
    return grouped;
  };
  // Drawing attributes once per layer; each path names its host by its place
  // in the legend (data-host), to stay short.
  const auto hostPaths = [&](const char* layer, const std::vector<Run>& runs, double strokeWidth,
                             double y, bool hatched) {
    if (runs.empty()) return;
    out += std::string("<g class=\"") + layer + "\" fill=\"none\" stroke-width=\"" +
           svgNumber(strokeWidth) + "\">\n";
    for (const auto& [host, group] : byHost(runs)) {
      const QRBEID& eid = group.front()->host;
      out += "<path data-host=\"" +
             (host == static_cast<std::size_t>(-1) ? std::string("none") : std::to_string(host)) +
             "\" stroke=\"" + (hatched ? frame.hatch(eid) : frame.paint(eid)) + "\" d=\"" +
             runPath(group, width, y) + "\"/>\n";
    }
    out += "</g>\n";
  };
  hostPaths("bands", bands, box.bandHeight, box.middle, false);
  hostPaths("journal", journal, box.bandHeight / 2, box.bandTop + box.bandHeight * 0.75, true);
  std::map<std::int32_t, std::string> shapes;  // by shape key; removal is key 99
  for (const DrawnMark& drawn : marks) {
    const double mx = frame.mark(drawn.mark.from, drawn.mark.at);
    if (drawn.mark.removed) {
      shapes[99] += crossShape(mx, box.middle, box.mark);
    } else {
      shapes[shapeKey(drawn.mark.status)] +=
          statusShape(drawn.mark.status, mx, box.middle, box.mark);
    }
  }
  if (!shapes.empty()) out += "<g class=\"marks\" stroke-width=\"1\">\n";
  for (const auto& [key, d] : shapes) {
    if (key == 99) {
      out += "<path class=\"removed\" d=\"" + d + "\" stroke=\"" + kMarkColour +
             "\" stroke-width=\"2\"/>\n";
      continue;
    }
    const bool hollow = hollowShape(key);
    out += "<path data-status=\"" + std::to_string(key) + "\" d=\"" + d + "\" fill=\"" +
           (hollow ? "#ffffff" : kMarkColour) + "\" stroke=\"" +
           (hollow ? kMarkColour : "#ffffff") + "\"/>\n";
  }
  if (!shapes.empty()) out += "</g>\n";
  const std::size_t used = out.size() + 6;
  out += labelsOf(lane, frame, box, budget / 4 > used ? std::min(budget / 4, budget - used) : 0,
                  markPlaces(marks, frame));
  return out + "</g>\n";
}

// The lane in detail when it fits `budget`, else compact at the finest
// column width that fits (the coarsest when none does).
std::string drawLane(const TimelineLane& lane, std::size_t index, const Frame& frame,
                     const LaneBox& box, std::size_t budget, std::size_t detailedSize) {
  if (detailedSize <= budget) return detailedLane(lane, index, frame, box);
  std::string out;
  for (double width = 1;; width *= 2) {
    out = compactLane(lane, index, frame, box, width, budget);
    if (out.size() <= budget || width >= kPlot) return out;
  }
}

// Shares of the budget, filled like water: the smallest needs first, each
// lane at most an equal part of what is left.
std::vector<std::size_t> shares(const std::vector<std::size_t>& needs, std::size_t budget) {
  std::vector<std::size_t> order(needs.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return needs[a] < needs[b]; });
  std::vector<std::size_t> result(needs.size());
  std::size_t left = budget;
  std::size_t lanes = needs.size();
  for (const std::size_t lane : order) {
    const std::size_t share = left / lanes;
    result[lane] = std::min(needs[lane], share);
    left -= result[lane];
    --lanes;
  }
  return result;
}

// A tick step of 1, 2 or 5 times a power of ten that gives at most `most`
// ticks over `span` lines.
std::size_t tickStep(std::size_t span, std::size_t most) {
  std::size_t power = 1;
  for (;;) {
    for (std::size_t factor : {1, 2, 5}) {
      if (span / (factor * power) < most) return factor * power;
    }
    power *= 10;
  }
}

using Ticks = std::vector<std::pair<double, std::string>>;

Ticks lineTicks(const Frame& frame) {
  Ticks ticks;
  const std::size_t step = tickStep(std::max<std::size_t>(frame.lines, 1), 12);
  for (std::size_t line = step == 1 ? 1 : step; line <= frame.lines; line += step) {
    ticks.emplace_back(frame.mark(line, 0), std::to_string(line));
  }
  return ticks;
}

Ticks timeTicksOf(const Frame& frame) {
  Ticks ticks;
  for (const auto& [offset, label] : timeTicks(frame.model.firstTime, frame.end)) {
    ticks.emplace_back(frame.timeX(offset), label);
  }
  return ticks;
}

std::string capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A group's disagreements, each a dashed box over its environment's lanes
// with its field written in it where there is room.
std::string disagreementsOf(const Frame& frame, double lanesTop, double laneHeight) {
  std::string out = "<g class=\"disagreements\">\n";
  std::map<std::tuple<std::size_t, double, double>, std::string> named;
  for (const TimelineGroupView::Interval& interval : frame.group->intervals) {
    const double x0 = frame.timeX(interval.at);
    const double x1 = interval.toAt == 0 ? kRight : std::max(frame.timeX(interval.toAt), x0 + 2);
    const double top = lanesTop + static_cast<double>(interval.lane) * laneHeight + 1;
    const double height = static_cast<double>(interval.lanes) * laneHeight - 2;
    out += "<rect class=\"disagreement\" data-eid=\"" + xmlText(interval.eid, 200) +
           "\" data-field=\"" + xmlText(interval.field) + "\" data-at=\"" +
           std::to_string(interval.at) + "\"" +
           (interval.toAt == 0 ? std::string(" data-open=\"true\"")
                               : " data-to-at=\"" + std::to_string(interval.toAt) + "\"") +
           " x=\"" + svgNumber(x0) + "\" y=\"" + svgNumber(top) + "\" width=\"" +
           svgNumber(x1 - x0) + "\" height=\"" + svgNumber(height) + "\" fill=\"" +
           kRefusedColour + "\" fill-opacity=\"0.10\" stroke=\"" + kRefusedColour +
           "\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"><title>" +
           xmlText(interval.title, 400) + "</title></rect>\n";
    // Fields that differ over the same box are written once, together.
    std::string& fields = named[{interval.lane, x0, x1}];
    fields += (fields.empty() ? "" : ", ") + interval.field;
  }
  for (const auto& [box, fields] : named) {
    const auto& [lane, x0, x1] = box;
    if (x1 - x0 < 8 + static_cast<double>(fields.size() + 8) * 6) continue;
    out += "<text class=\"disagreement-field\" x=\"" + svgNumber(x0 + 4) + "\" y=\"" +
           svgNumber(lanesTop + static_cast<double>(lane) * laneHeight + laneHeight * 0.66) +
           "\" font-size=\"10\" fill=\"" + kRefusedColour + "\">" + xmlText(fields) +
           (fields.find(',') == std::string::npos ? " differs" : " differ") + "</text>\n";
  }
  return out + "</g>\n";
}

}  // namespace

void drawTimeline(const TimelineModel& model, std::ostream& out, const std::string& title,
                  std::size_t lastLine, const TimelineGroupView* group) {
  const bool timed = model.timed;
  // In double: a span near the 584 years a count holds would wrap around in
  // 64 bits, and the axis with it.
  const double lastAt = static_cast<double>(model.lastAt);
  const double end =
      timed ? lastAt + std::max(lastAt / 50, 1000.0) : static_cast<double>(lastLine + 1);
  const Frame frame{lastLine, timed, end, model, group};
  const std::size_t laneCount = model.lanes.size();
  const double laneHeight = laneCount <= 60 ? 22 : laneCount <= 300 ? 14 : 11;
  const double bandHeight = laneHeight - (laneHeight > 12 ? 6 : 3);
  const double labelSize = laneHeight > 12 ? 11 : 8.5;
  const double mark = laneHeight > 12 ? 5 : 3;

  // The legend's height is known once it is written: it goes to a buffer.
  std::ostringstream legend;
  const double axisY =
      drawLegend(model, legend, kSummaryY + 18 + (model.linesBack > 0 ? kNoteRow : 0)) + 30;
  const double lanesTop = axisY + 8;
  const double lanesBottom = lanesTop + static_cast<double>(laneCount) * laneHeight;
  const std::size_t notes = group != nullptr ? group->notes.size() : !model.leftOut.empty();
  const double height = lanesBottom + 40 + static_cast<double>(notes) * 22;

  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << svgNumber(kWidth) << "\" height=\""
      << svgNumber(height) << "\" viewBox=\"0 0 " << svgNumber(kWidth) << ' ' << svgNumber(height)
      << "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"12\">\n";
  out << "<title>qrbreplay timeline of " << xmlText(title) << "</title>\n";
  out << "<defs>\n" << hostPatterns(model.hosts.size()) << "</defs>\n";
  out << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  out << "<text x=\"16\" y=\"26\" font-size=\"17\" font-weight=\"bold\">"
      << (group != nullptr ? "Group replay of " : "Replay of ")
      << xmlText(title) << "</text>\n";
  out << "<text class=\"summary\" x=\"16\" y=\"" << svgNumber(kSummaryY)
      << "\" font-size=\"12\" fill=\"#444444\">" << plural(group != nullptr ? group->lines : lastLine, "trace line", "trace lines")
      << (timed
              ? " over " + durationText(model.lastAt) + " from " + formatTraceTime(model.firstTime)
              : std::string())
      << ", " << (model.leftOut.more() ? "more than " : "")
      << plural(model.environments(), "environment", "environments") << ", "
      << plural(model.refusedCount, "refused line", "refused lines")
      << (group != nullptr ? ". " + xmlText(group->summary, 400)
          : !model.filtered  ? ". Each lane is one environment; its band is coloured by its parent "
                             "host"
          : laneCount == 0 ? ". Only the lanes asked for (--timeline-env, --timeline-host), and "
                             "none of them is in the trace"
                           : ". Only the lanes asked for (--timeline-env, --timeline-host)")
      << ".</text>\n";
  if (model.linesBack > 0) {
    out << "<text class=\"time-back\" x=\"16\" y=\"" << svgNumber(kSummaryY + kNoteRow)
        << "\" font-size=\"12\" fill=\"#444444\">" << capitalised(timeBackText(model))
        << ": the axis is trace lines, in their order.</text>\n";
  }
  out << legend.str();

  // Axes, above and below the lanes: line numbers, or times.
  out << "<g class=\"axis\" font-size=\"10\" fill=\"#444444\">\n";
  // The axis's name, at the lanes' names: a first tick's label, centred on
  // the plot's left edge, never reaches it.
  out << "<text class=\"axis-title\" x=\"20\" y=\"" << svgNumber(axisY - 8) << "\">"
      << (frame.timed           ? "time (UTC)"
          : model.linesBack > 0 ? "trace line (times go back)"
                                : "trace line")
      << "</text>\n";
  for (const double y : {axisY, lanesBottom + 4}) {
    out << "<line x1=\"" << svgNumber(kLeft) << "\" y1=\"" << svgNumber(y) << "\" x2=\""
        << svgNumber(kRight) << "\" y2=\"" << svgNumber(y)
        << "\" stroke=\"#888888\" stroke-width=\"1\"/>\n";
  }
  for (const auto& [at, text] : frame.timed ? timeTicksOf(frame) : lineTicks(frame)) {
    const std::string tx = svgNumber(at);
    out << "<line x1=\"" << tx << "\" y1=\"" << svgNumber(axisY - 4) << "\" x2=\"" << tx
        << "\" y2=\"" << svgNumber(lanesBottom + 4) << "\" stroke=\"#e6e6e6\"/><text x=\"" << tx
        << "\" y=\"" << svgNumber(axisY - 8) << "\" text-anchor=\"middle\">" << text
        << "</text><text x=\"" << tx << "\" y=\"" << svgNumber(lanesBottom + 18)
        << "\" text-anchor=\"middle\">" << text << "</text>\n";
  }
  out << "</g>\n";

  // Lanes, each within its share of the budget.
  const auto boxOf = [&](std::size_t i) {
    const double top = lanesTop + static_cast<double>(i) * laneHeight;
    return LaneBox{top,        laneHeight,           top + (laneHeight - bandHeight) / 2,
                   bandHeight, top + laneHeight / 2, labelSize,
                   mark};
  };
  std::vector<std::size_t> needs(laneCount);
  for (std::size_t i = 0; i < laneCount; ++i) {
    needs[i] = detailedLane(model.lanes[i], i, frame, boxOf(i)).size();
  }
  const std::vector<std::size_t> budget = shares(needs, kLanesByteBudget);
  out << "<g class=\"lanes\">\n";
  for (std::size_t i = 0; i < laneCount; ++i) {
    out << drawLane(model.lanes[i], i, frame, boxOf(i), budget[i], needs[i]);
  }
  out << "</g>\n";
  if (group != nullptr && timed) out << disagreementsOf(frame, lanesTop, laneHeight);

  // Refused lines, over everything, one tick per pixel column.
  std::vector<TimelineTick> ticks;
  long lastColumn = -1;
  for (const TimelineTick& tick : model.refused.items()) {
    const long column = static_cast<long>(std::floor(frame.mark(tick.from, tick.at) - kLeft));
    if (!ticks.empty() && column == lastColumn) {
      ticks.back().count += tick.count;
    } else {
      ticks.push_back(tick);
    }
    lastColumn = column;
  }
  out << "<g class=\"refused\" stroke=\"" << kRefusedColour
      << "\" stroke-width=\"1.5\" stroke-opacity=\"0.8\">\n";
  const std::string y1 = svgNumber(axisY - 6);
  const std::string length = svgNumber(lanesBottom + 6 - (axisY - 6));
  if (ticks.size() <= kDetailedTicks) {
    for (const TimelineTick& tick : ticks) {
      const std::string rx = svgNumber(frame.mark(tick.from, tick.at));
      out << "<line class=\"refused\" data-line=\"" << tick.from << "\" data-count=\"" << tick.count
          << "\" x1=\"" << rx << "\" y1=\"" << y1 << "\" x2=\"" << rx << "\" y2=\""
          << svgNumber(lanesBottom + 6) << "\"><title>line " << tick.from
          << (tick.count > 1 ? " and " + plural(tick.count - 1, "more", "more") : std::string())
          << " refused</title></line>\n";
    }
  } else {
    out << "<path class=\"refused\" data-count=\"" << model.refusedCount << "\" d=\"";
    for (const TimelineTick& tick : ticks) {
      out << 'M' << svgNumber(frame.mark(tick.from, tick.at)) << ' ' << y1 << 'v' << length;
    }
    out << "\"/>\n";
  }
  out << "</g>\n";

  if (group != nullptr) {
    for (std::size_t i = 0; i < group->notes.size(); ++i) {
      out << "<text class=\"cut\" x=\"16\" y=\"" << svgNumber(lanesBottom + 40 + 22 * double(i))
          << "\" fill=\"#444444\">" << xmlText(group->notes[i], 400) << "</text>\n";
    }
  } else if (!model.leftOut.empty()) {
    out << "<text class=\"cut\" x=\"16\" y=\"" << svgNumber(lanesBottom + 40)
        << "\" fill=\"#444444\">" << (model.leftOut.more() ? "More than " : "")
        << model.leftOut.count()
        << (model.leftOut.count() == 1 && !model.leftOut.more() ? " more environment is"
                                                                : " more environments are")
        << " not drawn: at most " << kMaxTimelineLanes
        << " lanes, for the environments that entered the cache first; --timeline-env and "
           "--timeline-host draw any of them.</text>\n";
  }
  out << "</svg>\n";
}

}  // namespace Replay
}  // namespace QRB
