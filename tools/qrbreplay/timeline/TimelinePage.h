// The viewer page of a timeline (ViewerPage.h): a recorded model
// (TimelineModel.h) and the details of its lines (TimelineDetails.h) as
// PageData (PageData.h), for --timeline FILE.html.
//
//   QRB::Replay::TimelineRecorder timeline(filter, QRB::Replay::TimelineKeeps::kDetails);
//   ... replay ...
//   const QRB::Replay::PageData page = QRB::Replay::timelinePage(
//       timeline.model(), timeline.details(), {"migration.jsonl", "migration.jsonl", lastLine});
//   QRB::Replay::ViewerPage().write(page, file);
//
// What it maps, as the SVG draws it (Timeline.h):
//   - the axis: time, from the model's first time to its last (nanoseconds
//     since 1970), when the model's axis is time; trace lines 1 to the last
//     otherwise;
//   - hosts: the model's, in its order, with their names and the SVG's looks
//     (ten colours, then striped, then dotted: hostLookIndex), then any host
//     past the model's table that an item names, with its look from its EID;
//   - one lane per lane of the model, in its order, with one row: bands,
//     journal spans, marks and key moments (labelText's words), each with
//     the detail of the line it stands on (a span's: the line that began it)
//     when the details hold it; `keptOnePer` when a track merged (in the
//     axis's unit when its buckets are, 1 otherwise); `detailsLeftOut` for a
//     lane that gave its details up;
//   - the refused lines' ticks, with the reason of each tick's first line;
//     the counts of lines, environments, refused lines and lanes left out.
// Without details (null), every item has none.
//
// For a group: TimelinePageBuilder adds the lanes or rows of several models
// to one PageData, sharing its tables of hosts, files and details (a line's
// detail once, however many lanes name it); a group replay sets the axis,
// the agents and the disagreements itself, and rows of models whose axes are
// time on one clock share the page's axis (positions are absolute).
//
// Not supported: models whose axes differ (one over time, one over lines) on
// one page. Reads the model and details only; one thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "QRBFunctionalityCore/QRBEID.h"
#include "qrbreplay/timeline/TimelineDetails.h"
#include "qrbreplay/timeline/TimelineModel.h"
#include "qrbreplay/viewer/PageData.h"

namespace QRB {
namespace Replay {

struct TimelinePageSource {
  std::string title;  // names the trace
  std::string file;   // the trace file, as the panel names it
  std::size_t lines = 0;  // the trace's last line
};

class TimelinePageBuilder {
 public:
  explicit TimelinePageBuilder(PageData& page) : page(page) {}

  static PageAxis axisOf(const TimelineModel& model, std::size_t lastLine);

  // Indices into the page's files and hosts, added when new.
  std::size_t file(const std::string& name);
  std::size_t host(const TimelineModel& model, const QRBEID& host);

  // The row of lane `lane` of `model`, its details from `file`.
  PageRow row(const TimelineModel& model, std::size_t lane, const TimelineDetails* details,
              std::size_t file);
  // A lane of the page with that one row.
  PageLane& lane(const TimelineModel& model, std::size_t lane, const TimelineDetails* details,
                 std::size_t file);
  // The model's refused lines, as ticks.
  void ticks(const TimelineModel& model, const TimelineDetails* details, std::size_t file);

 private:
  std::size_t detail(const TimelineDetails* details, std::size_t line, std::size_t file);

  PageData& page;
  std::map<QRBEID, std::size_t> hostOf;
  std::map<std::pair<const TimelineDetails*, std::size_t>, std::size_t> detailOf;
};

PageData timelinePage(const TimelineModel& model, const TimelineDetails* details,
                      const TimelinePageSource& source);

}  // namespace Replay
}  // namespace QRB
