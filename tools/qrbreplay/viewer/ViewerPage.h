// The trace viewer page: one self-contained HTML file that draws a PageData
// (PageData.h) as an interactive timeline, opened from disk in a browser.
//
//   QRB::Replay::PageData data = ...;  // from the timeline of a replay
//   std::ofstream file("replay.html", std::ios::binary);
//   const auto report = QRB::Replay::ViewerPage().write(data, file);
//   if (!file) ...                      // the stream's state says whether it was written
//   if (report.summarisedLanes) ...     // the page says so too
//
// The page is the template, style sheet and script of tools/qrbreplay/viewer
// (viewer.html, viewer.css, viewer.js, embedded at build time) with the data
// as one JSON block (<script type="application/json">, PageJson.h) that the
// script reads with JSON.parse; the script builds the page with DOM calls
// alone, so no text of the trace is ever markup. A Content-Security-Policy
// in the page allows its own style sheet and script (by their SHA-256) and
// nothing else: no request of any kind, no other script.
//
// Bounded: the page is at most kMaxPageBytes whatever the data. Each section
// of the data has a share (texts are cut, see ViewerPage.cpp for each); the
// lanes split what is left like water: every lane is written in full detail
// when it fits, and the largest are summarised first, to one item per
// column of 1/4096 of the axis (the later item of a column wins and counts
// those it stands for; a key-moment label wins over a completed move's), then
// to coarser columns, down to 1/16; lanes that do not fit even so are left
// out, last first. A lane whose gatherer kept no details (detailsLeftOut)
// starts at the finest summary. The page says which lanes it summarised and
// what it left out.
//
// Deterministic: the same data gives the same bytes.
//
// Not supported: writing the page in pieces as a replay runs (it needs the
// whole data); pages above kMaxPageBytes. Thread safety: write() only reads
// the data and the page's pieces; several threads may write pages at once.
#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>

#include "qrbreplay/viewer/PageData.h"

namespace QRB {
namespace Replay {

constexpr std::size_t kMaxPageBytes = 16000000;
// Columns of the finest summary, and of the coarsest.
constexpr std::size_t kPageSummaryColumns = 4096;
constexpr std::size_t kPageCoarsestColumns = 16;

struct ViewerPageLimits {
  std::size_t pageBytes = kMaxPageBytes;
  std::size_t lanes = 5000;
  std::size_t rowsPerLane = 64;
};

struct ViewerPageReport {
  std::size_t bytes = 0;            // the page's size
  std::size_t lanes = 0;            // lanes written
  std::size_t summarisedLanes = 0;  // of those, how many were summarised
  std::size_t lanesLeftOut = 0;     // lanes of the data the page left out
};

class ViewerPage {
 public:
  explicit ViewerPage(ViewerPageLimits limits = ViewerPageLimits()) : limits(limits) {}

  ViewerPageReport write(const PageData& data, std::ostream& out) const;

  // The page's fixed pieces, around the data (ViewerAssets.h).
  static std::string_view head();
  static std::string_view tail();

 private:
  ViewerPageLimits limits;
};

}  // namespace Replay
}  // namespace QRB
