// The legend of a timeline (TimelineSvg.h): the hosts with their looks, the
// status shapes and the other marks.
#include <algorithm>
#include <ostream>
#include <string>

#include "qrbreplay/timeline/Timeline.h"
#include "qrbreplay/timeline/TimelineSvg.h"

namespace QRB {
namespace Replay {
namespace {

constexpr double kRowHeight = 20;
constexpr std::size_t kHostsPerRow = 4;
constexpr double kHostColumn = 340;
constexpr std::size_t kLegendNameBytes = 10;

struct ShapeEntry {
  std::int32_t status;
  const char* text;
};
// Drawn left to right in this order. The number 99 stands for the statuses without an entry of
// their own, and the legend's step to the next column tests for it.
const ShapeEntry kShapes[] = {{1, "1 running"},   {2, "2 stopped"}, {3, "3 paused"},
                              {4, "4 suspended"}, {0, "0 unknown"}, {99, "another number"}};

// Hosts by their names, as the legend lists them.
std::string repeatNote(const TimelineModel& model) {
  // Hosts past the model's limit count too, since they take one of the same looks.
  const std::size_t hosts = model.hosts.size() + model.hostsLeftOut.count();
  if (hosts > kHostLooks) {
    // Reads entry kHostLooks of the list, so the model must hold more hosts than that whenever the
    // sum does; it does as long as hosts are left out only past kMaxTimelineHosts. With 31 hosts
    // the note says that hosts[30] looks like hosts[0].
    return "(ten colours, then striped, then dotted; past " + std::to_string(kHostLooks) +
           " hosts the looks repeat: " + xmlText(hostName(model, model.hosts[kHostLooks])) +
           " looks like " + xmlText(hostName(model, model.hosts[0])) + ")";
  }
  if (hosts > kHostColourCount) return "(ten colours, then the same striped, then dotted)";
  return std::string();
}

}  // namespace

// Stacks its parts downwards from `top`: the caption, the grid of hosts, a row for hosts not
// listed when there are some, the status shapes, and the other marks. Returns the y just below the
// last row, where a caller can go on drawing.
double drawLegend(const TimelineModel& model, std::ostream& out, double top) {
  const std::size_t listed = std::min(model.hosts.size(), kMaxLegendHosts);
  out << "<g class=\"legend\">\n";
  out << "<text x=\"16\" y=\"" << svgNumber(top + 10)
      << "\" font-weight=\"bold\">Parent host (band colour)";
  // The space before the note stays outside it: a renderer may drop the
  // leading space of a tspan (librsvg does).
  const std::string note = repeatNote(model);
  if (!note.empty()) out << " <tspan font-weight=\"normal\">" << note << "</tspan>";
  out << "</text>\n";
  for (std::size_t i = 0; i < listed; ++i) {
    const QRBEID& host = model.hosts[i];
    // Fills the grid row by row: host 5 is in column 1 of row 1, at x = 16 + 340 = 356 and y = top
    // + 18 + 20.
    const double x = 16 + static_cast<double>(i % kHostsPerRow) * kHostColumn;
    const double y = top + 18 + static_cast<double>(i / kHostsPerRow) * kRowHeight;
    const auto name = model.hostNames.find(host);
    // Stays empty for a host without a name; the space before the EID is then left out as well, so
    // that the EID starts the text.
    const std::string shown =
        name == model.hostNames.end() ? std::string() : xmlText(name->second, kLegendNameBytes);
    out << "<g class=\"host\" data-eid=\"" << host.toString() << "\" data-name=\"" << shown
        << "\"><rect x=\"" << svgNumber(x) << "\" y=\"" << svgNumber(y)
        << "\" width=\"22\" height=\"12\" fill=\"" << hostPaint(i) << "\"/><text x=\""
        << svgNumber(x + 28) << "\" y=\"" << svgNumber(y + 10.5) << "\" font-size=\"11\">"
        << "<tspan font-weight=\"bold\">" << shown << "</tspan>" << (shown.empty() ? "" : " ")
        << "<tspan font-family=\"DejaVu Sans Mono, monospace\" font-size=\"10\">" << host.toString()
        << "</tspan></text></g>\n";
  }
  // Rounded up, so that a row begun counts as a whole one: 5 hosts take 2 rows, none take 0.
  std::size_t rows = (listed + kHostsPerRow - 1) / kHostsPerRow;
  // Adds the hosts the model holds but the legend doesn't list to those the model only counted.
  // The count of the latter stops at a limit, hence "more than".
  if (model.hosts.size() > listed || !model.hostsLeftOut.empty()) {
    out << "<text x=\"16\" y=\"" << svgNumber(top + 28 + static_cast<double>(rows) * kRowHeight)
        << "\" fill=\"#444444\">and " << (model.hostsLeftOut.more() ? "more than " : "")
        << model.hosts.size() - listed + model.hostsLeftOut.count()
        << " more hosts, not listed</text>\n";
    // The note takes a row of its own; without this the status shapes would be drawn over it.
    ++rows;
  }

  const double marksTop = top + 18 + static_cast<double>(rows) * kRowHeight + 8;
  out << "<text x=\"16\" y=\"" << svgNumber(marksTop + 10)
      << "\" font-weight=\"bold\">Status changes</text>\n";
  double x = 150;
  for (const ShapeEntry& shape : kShapes) {
    // A hollow shape has a white fill and needs the dark outline to be seen; a filled one has the
    // colours the other way round.
    const bool hollow = hollowShape(shape.status);
    out << "<path d=\"" << statusShape(shape.status, x + 5, marksTop + 6, 5) << "\" fill=\""
        << (hollow ? "#ffffff" : "#111111") << "\" stroke=\"" << (hollow ? "#111111" : "#ffffff")
        << "\" stroke-width=\"1\"/><text x=\"" << svgNumber(x + 14) << "\" y=\""
        << svgNumber(marksTop + 10) << "\">" << shape.text << "</text>\n";
    // The last text is the widest and gets a wider column. Five steps of 110 and one of 140 from
    // 150 leave x at 840, where the cross for a removed environment follows.
    x += shape.status == 99 ? 140 : 110;
  }
  out << "<path d=\"" << crossShape(x + 5, marksTop + 6, 4.5)
      << "\" stroke=\"#111111\" stroke-width=\"2\"/><text x=\"" << svgNumber(x + 14) << "\" y=\""
      << svgNumber(marksTop + 10) << "\">left the cache</text>\n";

  const double otherY = marksTop + kRowHeight;
  out << "<rect x=\"150\" y=\"" << svgNumber(otherY) << "\" width=\"22\" height=\"12\" fill=\""
      << kNoParentColour << "\"/><text x=\"178\" y=\"" << svgNumber(otherY + 10.5)
      << "\">no parent</text>\n";
  // Borrows the hatch of the first host as its sample. The pattern named here must be defined in
  // the same SVG, so a model without hosts falls back to the one for no host.
  out << "<rect x=\"270\" y=\"" << svgNumber(otherY) << "\" width=\"22\" height=\"12\" fill=\"url(#"
      << (model.hosts.empty() ? std::string("hatch-none") : std::string("hatch-0"))
      << ")\" stroke=\"#777777\" stroke-width=\"0.5\"/><text x=\"298\" y=\""
      << svgNumber(otherY + 10.5)
      << "\">in the journal: a move held, hatched in the colour of the host it goes to</text>\n";
  out << "<rect x=\"820\" y=\"" << svgNumber(otherY - 1)
      << "\" width=\"2\" height=\"14\" fill=\"#d62728\"/><text x=\"828\" y=\""
      << svgNumber(otherY + 10.5) << "\">refused line</text>\n";
  // Sample words, not taken from the model: "host-b" appears whatever the hosts are called.
  out << "<text x=\"950\" y=\"" << svgNumber(otherY + 10.5)
      << "\" font-size=\"10\">moved to host-b</text><text x=\"1040\" y=\""
      << svgNumber(otherY + 10.5) << "\" fill=\"#444444\">a key moment</text>\n";
  out << "</g>\n";
  return otherY + kRowHeight;
}

}  // namespace Replay
}  // namespace QRB
