// The lanes of a viewer page (ViewerPage.h) as JSON: in full detail, with
// the details their marks show, or summarised to one item per column, and
// what each costs in bytes, so that the page can choose before it writes.
// Internal to the page writer.
//
// A lane is {"eid", "name", "host", "sum", "rowsLeftOut", "rows": [...]}:
// "sum" is 0 for full detail, or the width of a summary's column in axis
// units. A row is {"agent", "keptOnePer", "bands", "journal", "marks",
// "labels"}, each a list of arrays, positions relative to the axis's start:
//   band, journal span  [from, to, fromLine, toLine, host, detail]  + [count]
//   mark                [at, line, status, removed, detail]         + [count, firstLine]
//   label               [at, line, text, minor, detail]             + [count]
// where the part after "+" is written in a summary only (every detail is
// then -1); a detail is an index into the page's table, or -1 for none.
// Host indices past the hosts the page lists are written -2.
//
// Summaries: the later item of a column wins and counts those it stands for
// (a span keeps the first one's start and reaches the furthest end; a label
// that is not minor wins over minor ones). Columns of one level nest in those
// of the next, so the costs of all levels come from one pass.
//
// Not supported: data that changes while the page is written. One thread:
// the cost counters keep scratch space; a writer makes its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qrbreplay/viewer/PageData.h"
#include "qrbreplay/viewer/PageJson.h"

namespace QRB {
namespace Replay {

constexpr int kPageDetailLevel = -1;
constexpr int kPageSummaryLevels = 9;  // 4096 columns, then halved down to 16

// The details a page lists, in the order marks first named them.
struct PageDetailTable {
  std::vector<std::size_t> order;      // indices into PageData::details
  std::vector<std::uint32_t> listed;   // per detail: its place in `order` + 1, or 0
};

class PageLanes {
 public:
  // `data` sorted (every list in the order of its positions); `hostsListed`
  // and `filesListed` hosts and files are in the page's tables.
  PageLanes(const PageData& data, std::size_t hostsListed, std::size_t filesListed,
            std::size_t rowsPerLane);

  // The width of a column at summary `level`, in axis units.
  std::uint64_t columnWidth(int level) const;

  // What lane `lane` costs in full detail, with each detail it names (at
  // most: a detail that other lanes name too is listed once).
  std::size_t detailCost(std::size_t lane) const;
  // What it costs at each summary level.
  std::array<std::size_t, kPageSummaryLevels> summaryCosts(std::size_t lane) const;

  // Writes lane `lane` at `level` (kPageDetailLevel or a summary level),
  // adding the details it names to `details`.
  void write(PageJson& json, std::size_t lane, int level, PageDetailTable& details) const;

  // One detail, as the page's table holds it.
  void writeDetail(PageJson& json, const PageDetail& detail) const;

  // A host or file index as the page writes it.
  std::size_t hostRef(std::size_t host) const;
  std::size_t fileRef(std::size_t file) const;
  std::uint64_t relative(std::int64_t position) const;

 private:
  std::size_t rowsOf(const PageLane& lane) const;
  void writeLaneHead(PageJson& json, const PageLane& lane, std::uint64_t sum) const;
  // A row in full detail; `detailRef(i)` gives the index to write for
  // detail i of the data.
  template <class DetailRef>
  void writeDetailRow(PageJson& json, const PageRow& row, DetailRef detailRef) const;

  const PageData& data;
  std::size_t hostsListed;
  std::size_t filesListed;
  std::size_t rowsPerLane;
  std::uint64_t span;
  // Scratch of detailCost: the lane that last counted each detail, + 1, and
  // each detail's bytes, + 1, once counted.
  mutable std::vector<std::uint32_t> counted;
  mutable std::vector<std::uint32_t> detailBytes;
};

}  // namespace Replay
}  // namespace QRB
