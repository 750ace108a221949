// The look of a timeline's pieces (TimelineSvg.h): host colours and
// patterns, status shapes, numbers and texts in XML.
#include <cmath>
#include <cstdio>
#include <string>

#include "QRBTrace/QRBPrintable.h"
#include "qrbreplay/timeline/TimelineSvg.h"

namespace QRB {
namespace Replay {
namespace {

// Host colours, without red (refused lines are red) and without black (the
// status marks are black).
const char* const kHostColours[kHostColourCount] = {"#4e79a7", "#f28e2b", "#59a14f", "#76b7b2",
                                                    "#edc948", "#b07aa1", "#ff9da7", "#9c755f",
                                                    "#8cd17d", "#a0cbe8"};

// A 6 by 6 tile, turned 45 degrees, whose left half is painted over a white ground. The white is
// opaque, so a journal span filled with it covers the band beneath.
std::string hatch(const std::string& id, const char* colour) {
  return "<pattern id=\"" + id +
         "\" patternUnits=\"userSpaceOnUse\" width=\"6\" height=\"6\" "
         "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#ffffff\"/>"
         "<rect width=\"3\" height=\"6\" fill=\"" +
         colour + "\"/></pattern>\n";
}

}  // namespace

const char* const kNoParentColour = "#c8c8c8";

// Wraps past the last colour: with ten colours, host 13 gets the colour of host 3. Where hosts
// must differ, hostPaint adds the pattern.
const char* hostColour(std::size_t hostIndex) { return kHostColours[hostIndex % kHostColourCount]; }

// The value of a fill or stroke attribute: a plain colour for the first looks, then a reference
// such as url(#host-12). That id resolves only if hostPatterns wrote it into the same picture's
// defs.
std::string hostPaint(std::size_t hostIndex) {
  const std::size_t look = hostIndex % kHostLooks;
  if (look < kHostColourCount) return hostColour(hostIndex);
  return "url(#host-" + std::to_string(look) + ")";
}

// Writes just the patterns that this many hosts can use: 12 hosts give host-10, host-11 and a
// hatch for each colour; 3 hosts give hatch-0 to hatch-2 and no host pattern.
std::string hostPatterns(std::size_t hosts) {
  std::string out;
  for (std::size_t look = kHostColourCount; look < std::min(hosts, kHostLooks); ++look) {
    const std::string colour = hostColour(look);
    const std::string id = "host-" + std::to_string(look);
    if (look < 2 * kHostColourCount) {
      // Striped: the colour crossed by white stripes.
      out += "<pattern id=\"" + id +
             "\" patternUnits=\"userSpaceOnUse\" width=\"8\" height=\"8\" "
             "patternTransform=\"rotate(-45)\"><rect width=\"8\" height=\"8\" fill=\"" +
             colour + "\"/><rect width=\"2.5\" height=\"8\" fill=\"#ffffff\"/></pattern>\n";
    } else {
      // Dotted: white dots on the colour.
      out += "<pattern id=\"" + id +
             "\" patternUnits=\"userSpaceOnUse\" width=\"6\" height=\"6\"><rect width=\"6\" "
             "height=\"6\" fill=\"" +
             colour + "\"/><circle cx=\"3\" cy=\"3\" r=\"1.3\" fill=\"#ffffff\"/></pattern>\n";
    }
  }
  // Hatches go by colour alone, so hosts 2 and 12 share hatch-2.
  for (std::size_t colour = 0; colour < std::min(hosts, kHostColourCount); ++colour) {
    out += hatch("hatch-" + std::to_string(colour), kHostColours[colour]);
  }
  // Written even for no hosts, since a journal span without a host refers to it.
  return out + hatch("hatch-none", kNoParentColour);
}

// Folds every status outside 0 to 4 into -1. A key maps to itself, so hollowShape takes a key as
// well as a status.
std::int32_t shapeKey(std::int32_t status) { return status >= 0 && status <= 4 ? status : -1; }

bool hollowShape(std::int32_t status) {
  const std::int32_t key = shapeKey(status);
  return key == 0 || key == -1;
}

// Path data centred on (x, y), r being half the size. It starts with an absolute M and closes
// itself, so shapes can be appended into one path. Status 1 at (100, 50) with r 5 gives M96 45l9
// 5l-9 5z.
std::string statusShape(std::int32_t status, double x, double y, double r) {
  const auto n = [](double v) { return svgNumber(v); };
  switch (shapeKey(status)) {
    case 1:  // running: a triangle pointing on
      return "M" + n(x - 0.8 * r) + " " + n(y - r) + "l" + n(1.8 * r) + " " + n(r) + "l" +
             n(-1.8 * r) + " " + n(r) + "z";
    case 2:  // stopped: a square
      return "M" + n(x - 0.85 * r) + " " + n(y - 0.85 * r) + "h" + n(1.7 * r) + "v" + n(1.7 * r) +
             "h" + n(-1.7 * r) + "z";
    case 3:  // paused: two bars
      return "M" + n(x - r) + " " + n(y - r) + "h" + n(0.75 * r) + "v" + n(2 * r) + "h" +
             n(-0.75 * r) + "zM" + n(x + 0.25 * r) + " " + n(y - r) + "h" + n(0.75 * r) + "v" +
             n(2 * r) + "h" + n(-0.75 * r) + "z";
    case 4:  // suspended: a diamond
      return "M" + n(x) + " " + n(y - r) + "l" + n(r) + " " + n(r) + "l" + n(-r) + " " + n(r) +
             "l" + n(-r) + " " + n(-r) + "z";
    // Two half circles, because an SVG arc that ends where it starts draws nothing.
    case 0:  // unknown: a ring
      return "M" + n(x - 0.85 * r) + " " + n(y) + "a" + n(0.85 * r) + " " + n(0.85 * r) +
             " 0 1 0 " + n(1.7 * r) + " 0a" + n(0.85 * r) + " " + n(0.85 * r) + " 0 1 0 " +
             n(-1.7 * r) + " 0z";
    default:  // any other number: a hollow square
      return "M" + n(x - 0.8 * r) + " " + n(y - 0.8 * r) + "h" + n(1.6 * r) + "v" + n(1.6 * r) +
             "h" + n(-1.6 * r) + "z";
  }
}

// Two open strokes, joined by a move from the bottom right corner up to the top right; it shows by
// its stroke.
std::string crossShape(double x, double y, double r) {
  return "M" + svgNumber(x - r) + " " + svgNumber(y - r) + "l" + svgNumber(2 * r) + " " +
         svgNumber(2 * r) + "m0 " + svgNumber(-2 * r) + "l" + svgNumber(-2 * r) + " " +
         svgNumber(2 * r);
}

std::string svgNumber(double value) {
  const double rounded = std::round(value * 10) / 10;
  char text[32];
  // Tests the rounded value, so 11.96 prints as 12 and not 12.0.
  if (rounded == std::floor(rounded)) {
    // A small negative such as -0.04 rounds to minus zero, which would print as -0.
    std::snprintf(text, sizeof text, "%.0f", rounded == 0 ? 0.0 : rounded);
  } else {
    std::snprintf(text, sizeof text, "%.1f", rounded);
  }
  return text;
}

// Cuts before escaping, so no entity is split; the result can be longer than maxBytes.
std::string xmlText(const std::string& text, std::size_t maxBytes) {
  return xmlEscape(printableText(text, maxBytes));
}

// Leaves apostrophes alone, so attribute values need double quotes.
std::string xmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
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

}  // namespace Replay
}  // namespace QRB
