/*
 * Records how environments move through the cache during a replay and draws the result as one SVG
 * picture. lineReplayed compares the cache with what each lane last showed, and reads the
 * library's log texts to learn what the journal holds or restores. It keeps the history as bands
 * (parent host), marks (status changes and removals) and journal spans; lineRefused keeps line
 * numbers. Lanes and hosts are numbered in order of first appearance, and these numbers fix a
 * lane's row and a host's colour. writeSvg changes nothing: it lays out and paints what was
 * recorded, so lines must be fed in trace order before it is called.
 */
#include "qrbreplay/Timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBMessage/QRBPrintable.h"
#include "qrbreplay/CacheReport.h"

namespace QRB {
namespace Replay {
namespace {

// These are compared whole with LogEntry::function. If the library renames either function,
// nothing fails: the journal spans just stop being opened, or stop being closed by restores.
const char* const kJournalLog = "QRB::Details::QRBFloatsJournal::log";
const char* const kJournalRestore = "QRB::Details::Transition::save";

// Host colours, without red (refused lines are red). They repeat after ten
// hosts; the legend pairs each host with its colour.
const char* const kHostColours[] = {"#4e79a7", "#f28e2b", "#59a14f", "#76b7b2", "#edc948",
                                    "#b07aa1", "#ff9da7", "#9c755f", "#8cd17d", "#a0cbe8"};
constexpr std::size_t kHostColourCount = sizeof(kHostColours) / sizeof(kHostColours[0]);
const char* const kNoParentColour = "#c8c8c8";
const char* const kRefusedColour = "#d62728";

struct StatusStyle {
  std::int32_t status;
  const char* name;
  const char* colour;
};
// Both the legend and the marks read this table, so a status added here gets its legend entry and
// its colour together. Statuses outside it are drawn in kOtherStatusColour.
const StatusStyle kStatusStyles[] = {
    {0, "unknown", "#9e9e9e"}, {1, "running", "#1b7837"},   {2, "stopped", "#252525"},
    {3, "paused", "#e08214"},  {4, "suspended", "#6a3d9a"},
};
const char* const kOtherStatusColour = "#737373";

const char* statusColour(std::int32_t status) {
  for (const StatusStyle& style : kStatusStyles) {
    if (style.status == status) return style.colour;
  }
  return kOtherStatusColour;
}

// The EID that follows `marker` in a log text, or an empty one.
QRBEID eidAfter(const std::string& text, const char* marker) {
  const std::size_t at = text.find(marker);
  QRBEID eid;
  if (at == std::string::npos) return eid;
  const std::size_t from = at + std::char_traits<char>::length(marker);
  // substr clamps at the end of the text, so a log text that is cut short yields fewer characters
  // instead of throwing. Callers with an alternative wording test isValid() and try the next
  // marker.
  QRBEID::fromString(text.substr(from, 36), eid);
  return eid;
}

std::string number(double value) {
  char text[32];
  // One decimal is enough for pixel positions: 22 gives "22.0" and 2.64 gives "2.6". A longer
  // result would be truncated to the buffer, not overrun it.
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Makes text fit for element content and for double-quoted attributes. The escaping runs on the
// result of printableText, so that call cannot cut or alter an entity such as &amp;.
std::string xmlText(const std::string& text) {
  std::string out;
  for (const char c : printableText(text, 120)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string eidText(const QRBEID& eid) { return eid.isValid() ? eid.toString() : "none"; }

// A tick step of 1, 2 or 5 times a power of ten that gives at most `most`
// ticks over `span` lines.
std::size_t tickStep(std::size_t span, std::size_t most) {
  // Tries 1, 2, 5, 10, 20, 50 and so on until the quotient drops below `most`. For 100 lines and
  // most = 12: 100, 50 and 20 are too many, 100 / 10 = 10 fits, so the step is 10. For 12 lines,
  // 12 / 1 is not below 12, so the step is 2. `most` must be at least 1, or the loop would not
  // end.
  std::size_t power = 1;
  for (;;) {
    for (std::size_t factor : {1, 2, 5}) {
      if (span / (factor * power) < most) return factor * power;
    }
    power *= 10;
  }
}

}  // namespace

// Null means the environment has no lane: it was not seen in the cache so far, or the lane limit
// was reached. The pointer leads into `lanes`, so look it up again after a lane may have been
// added, as lineReplayed does.
TimelineRecorder::Lane* TimelineRecorder::laneFor(const QRBEID& eid) {
  const auto found = laneOf.find(eid);
  return found == laneOf.end() ? nullptr : &lanes[found->second];
}

// The index given here picks the host's colour for the whole picture, so a host is numbered once
// and keeps its number. Invalid EIDs, which stand for "no parent", get none.
void TimelineRecorder::addHost(const QRBEID& host) {
  if (!host.isValid() || hostIndex.count(host) != 0) return;
  hostIndex[host] = hosts.size();
  hosts.push_back(host);
}

void TimelineRecorder::endJournal(Lane& lane, std::size_t line) {
  if (!lane.journaled) return;
  lane.journaled = false;
  if (!lane.journal.empty() && lane.journal.back().to == 0) lane.journal.back().to = line;
}

// Brings one lane in step with the cache and records just the differences. Calling it twice for
// the same line is harmless, since the second call finds nothing changed.
void TimelineRecorder::updateFromCache(const QRBEID& eid, const QRBEnvCache& cache,
                                       std::size_t line) {
  // A null copy means the environment is not in the cache now.
  const boost::shared_ptr<QRBEnv> record = cache.getEnvCopy(eid);
  Lane* lane = laneFor(eid);
  if (lane == nullptr) {
    if (!record) return;
    if (lanes.size() >= kMaxTimelineLanes) {
      // `leftOut` is a set, so an environment that turns up on many lines is counted once. It
      // stays without a lane for the rest of the recording, and the journal code skips it as well.
      leftOut.insert(eid);
      return;
    }
    // Lanes are stored by index, not by pointer, so the map stays right when `lanes` grows. The
    // size is read before the push, which makes it the index of the new lane.
    laneOf[eid] = lanes.size();
    Lane added;
    added.eid = eid;
    added.firstLine = line;
    lanes.push_back(std::move(added));
    lane = &lanes.back();
  }
  if (!record) {
    if (lane->present) {
      lane->present = false;
      // `present` implies that a band is open, so back() exists here. The lane itself stays, and
      // if the environment returns it goes on in the same row with a new band, leaving a gap.
      lane->bands.back().to = line;
      lane->marks.push_back(Mark{line, 0, true});
    }
    return;
  }
  const QRBEID parent = record->getParentEID();
  const std::int32_t status = record->getStatus().getStatus();
  const std::int32_t transition = record->getStatus().getTransition();
  addHost(parent);
  if (!lane->present) {
    lane->present = true;
    lane->parent = parent;
    lane->bands.push_back(Band{line, 0, parent});
    // An environment that enters with status 0 and no transition gets no mark; its band already
    // shows the entry.
    if (status != 0 || transition != 0) lane->marks.push_back(Mark{line, status, false});
  } else {
    if (parent != lane->parent) {
      lane->bands.back().to = line;
      lane->bands.push_back(Band{line, 0, parent});
      lane->parent = parent;
    }
    // A change of transition alone also leaves a mark, though the mark carries the status.
    if (status != lane->status || transition != lane->transition) {
      lane->marks.push_back(Mark{line, status, false});
    }
  }
  lane->status = status;
  lane->transition = transition;
}

// The order of steps matters: journal spans are closed while the lanes still show the state before
// this line, the log is read next, then the lanes follow the cache, and new journal spans are
// opened last.
void TimelineRecorder::lineReplayed(const ReplayedLine& line) {
  const std::size_t n = line.number;
  const QRBEID concerned = concernedEid(line.record);
  const QRBEID source = sourceEid(line.record);

  // A status event that reports an environment gone or with status 0 makes
  // the journal drop what it holds (QRBEnvCacheUpdater.h): for that
  // environment when a host sent it; when none did (a host reporting itself),
  // the entries that move to that host and those of the environments on it.
  // Only for a cached environment: for another the updater does nothing.
  const auto* status = dynamic_cast<const QRBEnvStatusEvent*>(&line.record);
  // The lane has not been updated for this line yet, so an environment that this very event
  // removes from the cache still counts as present here.
  const Lane* before = laneFor(concerned);
  if (status != nullptr && before != nullptr && before->present &&
      (status->newStatus.isAbsent() || status->newStatus.getStatus() == 0)) {
    if (source.isValid()) {
      endJournal(lanes[laneOf[concerned]], n);
    } else {
      for (Lane& lane : lanes) {
        // `lane.parent` is still the parent from before this line, so environments that the event
        // takes off the host are found too.
        if (lane.journaled && (lane.floatParent == concerned || lane.parent == concerned)) {
          endJournal(lane, n);
        }
      }
    }
  }

  // The journal restores before it logs the event of an entry it restores at
  // once, so what it restored on this line is out of it, whatever the order.
  std::vector<QRBEID> touched{concerned};
  std::set<QRBEID> restored;
  std::vector<std::pair<QRBEID, QRBEID>> held;  // environment, host it moves to
  for (const LogEntry& entry : line.log) {
    if (entry.function == kJournalRestore) {
      const QRBEID eid = eidAfter(entry.text, "Restoring env ");
      touched.push_back(eid);
      restored.insert(eid);
      if (Lane* lane = laneFor(eid)) endJournal(*lane, n);
    } else if (entry.function == kJournalLog) {
      QRBEID eid = eidAfter(entry.text, "floating env ");
      // The log names the environment in one of two wordings, so the second is tried when the
      // first is not found. A text that names no float parent falls back to the sender of the
      // record.
      if (!eid.isValid()) eid = eidAfter(entry.text, "of env ");
      QRBEID to = eidAfter(entry.text, "float parent ");
      if (!to.isValid()) to = source;
      held.emplace_back(eid, to);
    }
  }
  // This comes before the loop over `held`, so that an environment that enters the cache on this
  // line already has a lane to carry its span.
  for (const QRBEID& eid : touched) updateFromCache(eid, line.cache, n);
  for (const auto& [eid, to] : held) {
    Lane* lane = laneFor(eid);
    // Skipped are environments without a lane, those restored on this same line, and those whose
    // span is already open. An open span goes on with the host it began with, even if a later
    // entry names another.
    if (lane == nullptr || lane->journaled || restored.count(eid) != 0) continue;
    lane->journaled = true;
    lane->floatParent = to;
    addHost(to);
    lane->journal.push_back(Span{n, 0, to});
  }
}

// The reason is not drawn, so it is dropped. The lanes need no update, because a refused line
// leaves the cache as it was.
void TimelineRecorder::lineRefused(std::size_t lineNumber, const std::string&) {
  refused.push_back(lineNumber);
}

void TimelineRecorder::writeSvg(std::ostream& out, const std::string& title,
                                std::size_t lastLine) const {
  // At least one line, so that x() does not divide by zero for an empty trace.
  const std::size_t lines = std::max<std::size_t>(lastLine, 1);
  const double width = 1260;
  const double left = 272;  // the plot starts here; lane labels end before it
  const double right = width - 20;
  const double plot = right - left;
  // Line n fills the strip from x(n) to x(n + 1), and n + 0.5 is its middle. The plot is 1240 -
  // 272 = 968 wide, so with 100 lines each gets 9.68: x(1) = 272 and x(101) = 1240, the right
  // edge.
  const auto x = [&](double line) { return left + (line - 1) / static_cast<double>(lines) * plot; };
  // Lanes shrink as their number grows: 22 high up to 60 lanes, 14 up to 300, 11 beyond. The bands
  // inside are then 16, 8 and 8 high, and the two smaller text and dot sizes apply to the last
  // case.
  const double laneHeight = lanes.size() <= 60 ? 22 : lanes.size() <= 300 ? 14 : 11;
  const double bandHeight = laneHeight - (laneHeight > 12 ? 6 : 3);
  const double labelSize = laneHeight > 12 ? 11 : 8.5;
  const double dot = laneHeight > 12 ? 4 : 2.6;

  const auto colourOf = [&](const QRBEID& host) -> const char* {
    const auto found = hostIndex.find(host);
    if (!host.isValid() || found == hostIndex.end()) return kNoParentColour;
    // Index modulo ten: the eleventh host (index 10) gets the first colour again.
    return kHostColours[found->second % kHostColourCount];
  };
  // Uses the same modulus as colourOf, so hatch and outline agree. The ids it can return are the
  // ones written to <defs> below; the two must be changed together.
  const auto patternOf = [&](const QRBEID& host) {
    const auto found = hostIndex.find(host);
    return found == hostIndex.end() ? std::string("hatch-none")
                                    : "hatch-" + std::to_string(found->second % kHostColourCount);
  };

  // Legend rows: hosts four to a row, then the marks.
  const std::size_t listed = std::min(hosts.size(), kMaxLegendHosts);
  // Rounds up to full rows of four, so 5 hosts take (5 + 3) / 4 = 2 rows, plus one row when some
  // hosts are not listed.
  const std::size_t hostRows = (listed + 3) / 4 + (hosts.size() > listed ? 1 : 0);
  const double legendTop = 64;
  const double rowHeight = 20;
  // Each vertical position builds on the one before, so a change here moves everything below it.
  // With 5 listed hosts and 3 lanes of 22: marksTop = 64 + 18 + 40 + 8 = 130, axisY = 200,
  // lanesTop = 208, lanesBottom = 274 and height = 314.
  const double marksTop = legendTop + 18 + static_cast<double>(hostRows) * rowHeight + 8;
  const double axisY = marksTop + 2 * rowHeight + 30;
  const double lanesTop = axisY + 8;
  const double lanesBottom = lanesTop + static_cast<double>(lanes.size()) * laneHeight;
  const double height = lanesBottom + 40 + (leftOut.empty() ? 0 : 22);

  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << number(width) << "\" height=\""
      << number(height) << "\" viewBox=\"0 0 " << number(width) << ' ' << number(height)
      << "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"12\">\n";
  out << "<title>qrbreplay timeline of " << xmlText(title) << "</title>\n";
  out << "<defs>\n";
  for (std::size_t i = 0; i < std::min(hosts.size(), kHostColourCount); ++i) {
    out << "<pattern id=\"hatch-" << i
        << "\" patternUnits=\"userSpaceOnUse\" width=\"6\" height=\"6\" "
           "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#ffffff\"/>"
           "<rect width=\"3\" height=\"6\" fill=\""
        << kHostColours[i] << "\"/></pattern>\n";
  }
  // Written even when no host was seen, because patternOf and the legend sample fall back to it.
  out << "<pattern id=\"hatch-none\" patternUnits=\"userSpaceOnUse\" width=\"6\" height=\"6\" "
         "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#ffffff\"/>"
         "<rect width=\"3\" height=\"6\" fill=\""
      << kNoParentColour << "\"/></pattern>\n";
  out << "</defs>\n";
  out << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";

  // Title and counts.
  out << "<text x=\"16\" y=\"26\" font-size=\"17\" font-weight=\"bold\">Replay of "
      << xmlText(title) << "</text>\n";
  const std::size_t envs = environments();
  out << "<text x=\"16\" y=\"46\" font-size=\"12\" fill=\"#444444\">" << lines
      << (lines == 1 ? " trace line, " : " trace lines, ") << envs
      << (envs == 1 ? " environment, " : " environments, ") << refused.size()
      << (refused.size() == 1 ? " refused line" : " refused lines")
      << ". Each lane is one environment; its band is coloured by its parent host.</text>\n";

  // Legend.
  out << "<g class=\"legend\">\n";
  out << "<text x=\"16\" y=\"" << number(legendTop + 10)
      << "\" font-weight=\"bold\">Parent host (band colour)</text>\n";
  for (std::size_t i = 0; i < listed; ++i) {
    // Four columns, 300 apart. The sixth host (i = 5) lands in column 1 of row 1, at x = 316 and y
    // = 64 + 18 + 20 = 102.
    const double lx = 16 + static_cast<double>(i % 4) * 300;
    const double ly = legendTop + 18 + static_cast<double>(i / 4) * rowHeight;
    out << "<g class=\"host\" data-eid=\"" << hosts[i].toString() << "\"><rect x=\"" << number(lx)
        << "\" y=\"" << number(ly) << "\" width=\"22\" height=\"12\" fill=\""
        << kHostColours[i % kHostColourCount] << "\"/><text x=\"" << number(lx + 28) << "\" y=\""
        << number(ly + 10.5) << "\" font-family=\"DejaVu Sans Mono, monospace\" font-size=\"11\">"
        << hosts[i].toString() << "</text></g>\n";
  }
  if (hosts.size() > listed) {
    out << "<text x=\"16\" y=\""
        << number(legendTop + 28 + static_cast<double>(listed / 4) * rowHeight)
        << "\" fill=\"#444444\">and " << hosts.size() - listed
        << " more hosts, not listed (colours repeat after " << kHostColourCount << ")</text>\n";
  }
  const double statusY = marksTop;
  out << "<text x=\"16\" y=\"" << number(statusY + 10)
      << "\" font-weight=\"bold\">Status changes</text>\n";
  double lx = 150;
  for (const StatusStyle& style : kStatusStyles) {
    out << "<circle cx=\"" << number(lx + 5) << "\" cy=\"" << number(statusY + 6)
        << "\" r=\"5\" fill=\"" << style.colour << "\" stroke=\"#ffffff\" stroke-width=\"1\"/>"
        << "<text x=\"" << number(lx + 14) << "\" y=\"" << number(statusY + 10) << "\">"
        << style.status << ' ' << style.name << "</text>\n";
    // Five entries from 150 in steps of 120 leave the "left the cache" cross at 750. The row below
    // uses fixed positions and does not move along.
    lx += 120;
  }
  out << "<path d=\"M" << number(lx) << ' ' << number(statusY + 1) << "l9 9m0 -9l-9 9\" "
      << "stroke=\"#000000\" stroke-width=\"2\"/><text x=\"" << number(lx + 14) << "\" y=\""
      << number(statusY + 10) << "\">left the cache</text>\n";
  const double otherY = marksTop + rowHeight;
  out << "<rect x=\"150\" y=\"" << number(otherY) << "\" width=\"22\" height=\"12\" fill=\""
      << kNoParentColour << "\"/><text x=\"178\" y=\"" << number(otherY + 10.5)
      << "\">no parent</text>\n";
  // hatch-0 is defined only when there is at least one host, so the sample must not refer to it
  // otherwise.
  out << "<rect x=\"270\" y=\"" << number(otherY) << "\" width=\"22\" height=\"12\" fill=\"url(#"
      << (hosts.empty() ? std::string("hatch-none") : std::string("hatch-0"))
      << ")\" stroke=\"#777777\" stroke-width=\"0.5\"/><text x=\"298\" y=\""
      << number(otherY + 10.5)
      << "\">in the journal: events held from the host it moves to (hatch colour)</text>\n";
  out << "<rect x=\"790\" y=\"" << number(otherY - 1) << "\" width=\"2\" height=\"14\" fill=\""
      << kRefusedColour << "\"/><text x=\"798\" y=\"" << number(otherY + 10.5)
      << "\">refused line</text>\n";
  out << "</g>\n";

  // Axes: line numbers above and below the lanes.
  const std::size_t step = tickStep(lines, 12);
  out << "<g class=\"axis\" font-size=\"10\" fill=\"#444444\">\n";
  out << "<text x=\"" << number(left - 8) << "\" y=\"" << number(axisY - 8)
      << "\" text-anchor=\"end\">trace line</text>\n";
  for (const double y : {axisY, lanesBottom + 4}) {
    out << "<line x1=\"" << number(left) << "\" y1=\"" << number(y) << "\" x2=\"" << number(right)
        << "\" y2=\"" << number(y) << "\" stroke=\"#888888\" stroke-width=\"1\"/>\n";
  }
  // Ticks fall on multiples of the step, at the middle of their line's strip: 10, 20 up to 100 for
  // 100 lines, and every line for 8.
  for (std::size_t line = step == 1 ? 1 : step; line <= lines; line += step) {
    const double tx = x(static_cast<double>(line) + 0.5);
    out << "<line x1=\"" << number(tx) << "\" y1=\"" << number(axisY - 4) << "\" x2=\""
        << number(tx) << "\" y2=\"" << number(lanesBottom + 4) << "\" stroke=\"#e6e6e6\"/>"
        << "<text x=\"" << number(tx) << "\" y=\"" << number(axisY - 8)
        << "\" text-anchor=\"middle\">" << line << "</text><text x=\"" << number(tx) << "\" y=\""
        << number(lanesBottom + 18) << "\" text-anchor=\"middle\">" << line << "</text>\n";
  }
  out << "</g>\n";

  // Lanes.
  out << "<g class=\"lanes\">\n";
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    const Lane& lane = lanes[i];
    const double top = lanesTop + static_cast<double>(i) * laneHeight;
    const double bandTop = top + (laneHeight - bandHeight) / 2;
    const double middle = top + laneHeight / 2;
    out << "<g class=\"lane\" data-eid=\"" << lane.eid.toString() << "\" data-first-line=\""
        << lane.firstLine << "\">\n";
    // SVG paints in document order, so this stripe must come first, with the label, bands, journal
    // spans and marks after it.
    if (i % 2 == 1) {
      out << "<rect x=\"4\" y=\"" << number(top) << "\" width=\"" << number(right - 4)
          << "\" height=\"" << number(laneHeight) << "\" fill=\"#f4f4f4\"/>\n";
    }
    // A host's own lane: its label in bold, beside the colour of its bands.
    const bool isHost = hostIndex.count(lane.eid) != 0;
    if (isHost) {
      out << "<rect class=\"host-swatch\" x=\"6\" y=\"" << number(middle - labelSize * 0.42)
          << "\" width=\"10\" height=\"" << number(labelSize * 0.84) << "\" fill=\""
          << colourOf(lane.eid) << "\"/>\n";
    }
    out << "<text x=\"20\" y=\"" << number(middle + labelSize * 0.36)
        << "\" font-family=\"DejaVu Sans Mono, monospace\" font-size=\"" << number(labelSize)
        << "\"" << (isHost ? " font-weight=\"bold\"" : "") << ">" << lane.eid.toString()
        << "</text>\n";
    for (const Band& band : lane.bands) {
      const std::size_t to = band.to == 0 ? lines + 1 : band.to;
      const double bx = x(static_cast<double>(band.from));
      // Keeps short bands visible: with 10000 lines a single line is less than 0.1 wide.
      const double bw = std::max(x(static_cast<double>(to)) - bx, 0.8);
      out << "<rect class=\"band\" data-parent=\"" << eidText(band.parent) << "\" data-from=\""
          << band.from << "\" data-to=\"" << to << "\" x=\"" << number(bx) << "\" y=\""
          << number(bandTop) << "\" width=\"" << number(bw) << "\" height=\"" << number(bandHeight)
          << "\" fill=\"" << colourOf(band.parent) << "\"><title>" << lane.eid.toString()
          << " under " << eidText(band.parent) << ", lines " << band.from << " to " << to - 1
          << "</title></rect>\n";
    }
    for (const Span& span : lane.journal) {
      const std::size_t to = span.to == 0 ? lines + 1 : span.to;
      const double jx = x(static_cast<double>(span.from));
      const double jw = std::max(x(static_cast<double>(to)) - jx, 0.8);
      // Drawn in the lower half of the band, so the current parent's colour stays visible above
      // the hatch of the host the environment moves to.
      out << "<rect class=\"journal\" data-float-parent=\"" << eidText(span.floatParent)
          << "\" data-from=\"" << span.from << "\" data-to=\"" << to << "\" x=\"" << number(jx)
          << "\" y=\"" << number(bandTop + bandHeight / 2) << "\" width=\"" << number(jw)
          << "\" height=\"" << number(bandHeight / 2) << "\" fill=\"url(#"
          << patternOf(span.floatParent) << ")\" stroke=\"" << colourOf(span.floatParent)
          << "\" stroke-width=\"1\"><title>journal holds events about " << lane.eid.toString()
          << " from " << eidText(span.floatParent) << ", lines " << span.from << " to " << to - 1
          << "</title></rect>\n";
    }
    // One mark per two pixels: the later one, which the lane goes on with.
    std::vector<Mark> drawn;
    for (const Mark& mark : lane.marks) {
      const double mx = x(static_cast<double>(mark.line) + 0.5);
      if (!drawn.empty() && mx - x(static_cast<double>(drawn.back().line) + 0.5) < 2) {
        drawn.back() = mark;
      } else {
        drawn.push_back(mark);
      }
    }
    for (const Mark& mark : drawn) {
      const double mx = x(static_cast<double>(mark.line) + 0.5);
      if (mark.removed) {
        // Two crossing strokes, drawn with relative moves. With dot = 4 the path goes 8 right and
        // 8 down, jumps 8 up, then goes 8 left and 8 down.
        out << "<path class=\"removed\" data-line=\"" << mark.line << "\" d=\"M" << number(mx - dot)
            << ' ' << number(middle - dot) << "l" << number(2 * dot) << ' ' << number(2 * dot)
            << "m0 " << number(-2 * dot) << "l" << number(-2 * dot) << ' ' << number(2 * dot)
            << "\" stroke=\"#000000\" stroke-width=\"2\"><title>" << lane.eid.toString()
            << " left the cache at line " << mark.line << "</title></path>\n";
        // A removal mark holds status 0 as a filler; without this it would also be drawn as a
        // circle for "unknown".
        continue;
      }
      out << "<circle class=\"status\" data-line=\"" << mark.line << "\" data-status=\""
          << mark.status << "\" cx=\"" << number(mx) << "\" cy=\"" << number(middle) << "\" r=\""
          << number(dot) << "\" fill=\"" << statusColour(mark.status)
          << "\" stroke=\"#ffffff\" stroke-width=\"1\"><title>line " << mark.line << ": status "
          << mark.status << ' ' << xmlText(statusName(mark.status)) << "</title></circle>\n";
    }
    out << "</g>\n";
  }
  out << "</g>\n";

  // Refused lines, over everything.
  out << "<g class=\"refused\">\n";
  // Each runs from just above the axis to just below the lanes, because a refused line belongs to
  // no single environment. The slight transparency lets the bands show through.
  for (const std::size_t line : refused) {
    const double rx = x(static_cast<double>(line) + 0.5);
    out << "<line class=\"refused\" data-line=\"" << line << "\" x1=\"" << number(rx) << "\" y1=\""
        << number(axisY - 6) << "\" x2=\"" << number(rx) << "\" y2=\"" << number(lanesBottom + 6)
        << "\" stroke=\"" << kRefusedColour << "\" stroke-width=\"1.5\" stroke-opacity=\"0.8\">"
        << "<title>line " << line << " was refused</title></line>\n";
  }
  out << "</g>\n";

  // The height computed above reserves 22 more for this note under the same condition, so keep the
  // two tests alike.
  if (!leftOut.empty()) {
    out << "<text class=\"cut\" x=\"16\" y=\"" << number(lanesBottom + 40) << "\" fill=\"#444444\">"
        << leftOut.size()
        << (leftOut.size() == 1 ? " more environment is" : " more environments are")
        << " not drawn: at most " << kMaxTimelineLanes
        << " lanes, for the environments that entered the cache first.</text>\n";
  }
  out << "</svg>\n";
}

}  // namespace Replay
}  // namespace QRB
