/*
 * Writes one lane at a time through PageJson, either item by item with an index for its detail, or
 * with neighbouring items merged into columns of the axis. Both forms go through the same row and
 * field writers, and the cost methods run those writers on a counting PageJson, so a cost follows
 * the format when the format changes. A caller asks for the costs, picks a level for each lane,
 * and then writes the lanes with one shared PageDetailTable. That table collects the details to be
 * written after the lanes.
 */
#include "qrbreplay/viewer/PageLanes.h"

#include <algorithm>
#include <string>

#include "QRBTrace/QRBTraceTime.h"
#include "qrbreplay/viewer/ViewerPage.h"

namespace QRB {
namespace Replay {
namespace {

// Items of a summary: the later item of a column and how many it stands for.
struct SumSpan {
  std::int64_t from;
  std::int64_t to;
  std::size_t fromLine;
  std::size_t toLine;
  std::size_t host;
  std::size_t count;
};
struct SumMark {
  std::int64_t at;
  std::size_t line;
  std::int32_t status;
  bool removed;
  std::size_t count;
  // The line of the first mark merged in, while `line` is that of the last; the two are equal when
  // count is 1.
  std::size_t firstLine;
};
struct SumLabel {
  std::int64_t at;
  std::size_t line;
  // Points into the page data, so that merging copies no text; a summary must not outlive the data
  // it came from.
  const std::string* text;
  bool minor;
  std::size_t count;
};
struct SumRow {
  std::vector<SumSpan> bands;
  std::vector<SumSpan> journal;
  std::vector<SumMark> marks;
  std::vector<SumLabel> labels;
};

SumSpan summed(const PageSpan& s) { return {s.from, s.to, s.fromLine, s.toLine, s.host, 1}; }
SumMark summed(const PageMark& m) { return {m.at, m.line, m.status, m.removed, 1, m.line}; }
SumLabel summed(const PageLabel& l) { return {l.at, l.line, &l.text, l.minor, 1}; }

std::int64_t positionOf(const SumSpan& s) { return s.from; }
std::int64_t positionOf(const SumMark& m) { return m.at; }
std::int64_t positionOf(const SumLabel& l) { return l.at; }

// The end is a maximum because an earlier span can reach further than a later one: [0, 50] and
// then [2, 10] give [0, 50], with the second span's toLine and host and a count of 2. `from`
// stays, since the items arrive sorted by it.
void merge(SumSpan& into, const SumSpan& next) {
  into.to = std::max(into.to, next.to);
  into.toLine = next.toLine;
  into.host = next.host;
  into.count += next.count;
}
void merge(SumMark& into, const SumMark& next) {
  // Both values are taken out first, because the assignment below overwrites the whole mark.
  const std::size_t count = into.count + next.count;
  const std::size_t firstLine = into.firstLine;
  into = next;
  into.count = count;
  into.firstLine = firstLine;
}
void merge(SumLabel& into, const SumLabel& next) {
  const std::size_t count = into.count + next.count;
  // The later label wins unless it is minor and the one held is not. Minor, major, minor thus ends
  // as the major label with a count of 3.
  if (!next.minor || into.minor) into = next;
  into.count = count;
}

// Passes an item that is already summed through unchanged, with its count, so that summarise also
// accepts a finer summary. For page items the plain overloads above are the better match.
template <class Sum>
Sum summed(const Sum& sum) {
  return sum;
}

// `items` (page items or a finer summary) merged into columns of `width`.
template <class Item, class Rel>
auto summarise(const std::vector<Item>& items, std::uint64_t width, Rel rel) {
  // The items must be sorted by position and `width` must not be 0. Each item is compared only
  // with the last column written, so unsorted input would give the same column several entries.
  // With a width of 10, positions 3, 8 and 12 fall in columns 0, 0 and 1 and leave two entries.
  std::vector<decltype(summed(std::declval<const Item&>()))> out;
  std::uint64_t column = 0;
  for (const Item& item : items) {
    const auto next = summed(item);
    const std::uint64_t at = rel(positionOf(next)) / width;
    if (!out.empty() && at == column) {
      merge(out.back(), next);
    } else {
      out.push_back(next);
      column = at;
    }
  }
  return out;
}

// Each of `list` as `[item,item,...]`.
template <class List, class Write>
void writeList(PageJson& json, const List& list, Write write) {
  json.raw('[');
  bool first = true;
  for (const auto& item : list) {
    if (!first) json.raw(',');
    first = false;
    write(item);
  }
  json.raw(']');
}

// The fields the detail and summary forms share; then the caller's, then ']'.
template <class Span, class Rel>
void openSpan(PageJson& json, const Span& s, Rel rel, std::size_t host) {
  // Leaves the array open after the host, without a comma; openLabel ends in the same way, but
  // openMark writes its trailing comma itself. The callers' next characters depend on this. The
  // host is passed separately because the span holds an index into the data, not the one the page
  // uses.
  json.raw('[');
  json.number(rel(s.from));
  json.raw(',');
  // A span whose end lies before its start is written with no length, so the page gets no negative
  // one.
  json.number(rel(std::max(s.to, s.from)));
  json.raw(',');
  json.number(static_cast<std::uint64_t>(s.fromLine));
  json.raw(',');
  json.number(static_cast<std::uint64_t>(s.toLine));
  json.raw(',');
  json.index(host);
}
template <class Mark, class Rel>
void openMark(PageJson& json, const Mark& m, Rel rel) {
  json.raw('[');
  json.number(rel(m.at));
  json.raw(',');
  json.number(static_cast<std::uint64_t>(m.line));
  json.raw(',');
  json.number(m.status);
  json.raw(',');
  json.boolean(m.removed);
  json.raw(',');
}
template <class Rel>
void openLabel(PageJson& json, std::int64_t at, std::size_t line, const std::string& text,
               bool minor, Rel rel) {
  json.raw('[');
  json.number(rel(at));
  json.raw(',');
  json.number(static_cast<std::uint64_t>(line));
  json.raw(',');
  json.text(text, kPageLabelBytes);
  json.raw(',');
  json.boolean(minor);
}

// A row: {"agent", "keptOnePer", "bands", "journal", "marks", "labels"},
// each list's items written by the caller's writers.
template <class Spans, class Marks, class Labels, class WriteSpan, class WriteMark,
          class WriteLabel>
void writeRow(PageJson& json, std::size_t agent, std::int64_t keptOnePer, const Spans& bands,
              const Spans& journal, const Marks& marks, const Labels& labels, WriteSpan writeSpan,
              WriteMark writeMark, WriteLabel writeLabel) {
  // Bands and journal share one writer because they have the same item type in either form.
  json.raw("{\"agent\":");
  json.index(agent);
  json.raw(",\"keptOnePer\":");
  json.number(keptOnePer);
  json.raw(",\"bands\":");
  writeList(json, bands, writeSpan);
  json.raw(",\"journal\":");
  writeList(json, journal, writeSpan);
  json.raw(",\"marks\":");
  writeList(json, marks, writeMark);
  json.raw(",\"labels\":");
  writeList(json, labels, writeLabel);
  json.raw('}');
}

}  // namespace

// Keeps a reference to `data`, which must outlive this object. The span is subtracted as unsigned,
// so that an axis longer than the signed range does not overflow; an end before the start gives 0.
PageLanes::PageLanes(const PageData& data, std::size_t hostsListed, std::size_t filesListed,
                     std::size_t rowsPerLane)
    : data(data),
      hostsListed(hostsListed),
      filesListed(filesListed),
      rowsPerLane(rowsPerLane),
      span(static_cast<std::uint64_t>(std::max(data.axis.end, data.axis.start)) -
           static_cast<std::uint64_t>(data.axis.start)) {}

std::uint64_t PageLanes::columnWidth(int level) const {
  // The 1 added keeps the width above 0 and the last position inside the last column. With 4096
  // columns and a span of 10000 the width is 10000 / 4096 + 1 = 3, and position 10000 falls in
  // column 3333. Each level doubles the width: 3, 6, 12.
  const std::uint64_t finest = span / kPageSummaryColumns + 1;
  return level < 0 ? 0 : finest << level;
}

std::uint64_t PageLanes::relative(std::int64_t position) const {
  // Positions outside the axis are moved to its nearer end, so the result lies between 0 and the
  // span, and the unsigned subtraction cannot wrap.
  const std::int64_t start = data.axis.start;
  const std::int64_t end = std::max(data.axis.end, start);
  return static_cast<std::uint64_t>(std::clamp(position, start, end)) -
         static_cast<std::uint64_t>(start);
}

std::size_t PageLanes::hostRef(std::size_t host) const {
  // An index outside the data means no host, which differs from a host that exists but did not fit
  // in the table. With 20 hosts of which 16 are listed, 3 stays 3, 17 is written -2 and 20 is
  // written -1.
  if (host >= data.hosts.size()) return kNoPageIndex;
  return host < hostsListed ? host : kPageNotListed;
}

std::size_t PageLanes::fileRef(std::size_t file) const {
  if (file >= data.files.size()) return kNoPageIndex;
  return file < filesListed ? file : kPageNotListed;
}

std::size_t PageLanes::rowsOf(const PageLane& lane) const {
  return std::min(lane.rows.size(), rowsPerLane);
}

// Ends inside the open "rows" list; the caller writes the rows with commas between them and closes
// with "]}".
void PageLanes::writeLaneHead(PageJson& json, const PageLane& lane, std::uint64_t sum) const {
  json.raw("{\"eid\":");
  json.text(lane.eid, kPageNameBytes);
  json.raw(",\"name\":");
  json.text(lane.name, kPageNameBytes);
  json.raw(",\"host\":");
  json.index(hostRef(lane.host));
  json.raw(",\"sum\":");
  json.number(sum);
  json.raw(",\"rowsLeftOut\":");
  json.number(static_cast<std::uint64_t>(lane.rows.size() - rowsOf(lane)));
  json.raw(",\"rows\":[");
}

void PageLanes::writeDetail(PageJson& json, const PageDetail& detail) const {
  json.raw('[');
  json.index(fileRef(detail.file));
  json.raw(',');
  json.number(static_cast<std::uint64_t>(detail.line));
  json.raw(',');
  json.text(detail.host, kPageNameBytes);
  json.raw(',');
  // A detail without a time gets an empty text, so the fields after it keep their places in the
  // array.
  json.text(detail.time ? formatTraceTime(*detail.time) : std::string(), kPageNameBytes);
  json.raw(',');
  json.text(detail.record, kPageRecordBytes);
  json.raw(',');
  const std::size_t entries = std::min(detail.journal.size(), kPageJournalEntries);
  json.raw('[');
  for (std::size_t i = 0; i < entries; ++i) {
    if (i) json.raw(',');
    json.text(detail.journal[i], kPageJournalBytes);
  }
  json.raw(']');
  json.raw(',');
  // Adds the entries cut here to those the data had already left out: 20 entries with 16 written
  // and a journalLeftOut of 3 give 7.
  json.number(static_cast<std::uint64_t>(detail.journal.size() - entries + detail.journalLeftOut));
  json.raw(']');
}

template <class DetailRef>
void PageLanes::writeDetailRow(PageJson& json, const PageRow& row, DetailRef detailRef) const {
  const auto rel = [this](std::int64_t p) { return relative(p); };
  const auto refOf = [&](std::size_t detail) {
    // An index outside the data's details is written as -1 and never reaches detailRef, so the
    // callers' functions can use it as a subscript unchecked.
    return detail < data.details.size() ? detailRef(detail) : kNoPageIndex;
  };
  writeRow(
      json, hostRef(row.agent), row.keptOnePer, row.bands, row.journal, row.marks, row.labels,
      [&](const PageSpan& s) {
        openSpan(json, s, rel, hostRef(s.host));
        json.raw(',');
        json.index(refOf(s.detail));
        json.raw(']');
      },
      [&](const PageMark& m) {
        openMark(json, m, rel);
        json.index(refOf(m.detail));
        json.raw(']');
      },
      [&](const PageLabel& l) {
        openLabel(json, l.at, l.line, l.text, l.minor, rel);
        json.raw(',');
        json.index(refOf(l.detail));
        json.raw(']');
      });
}

// Counts the lane's own text and adds each detail it names once, however many of its items share
// that detail. A detail's size is kept for the lanes costed later, so its texts are measured only
// once.
std::size_t PageLanes::detailCost(std::size_t laneIndex) const {
  const PageLane& lane = data.lanes[laneIndex];
  if (counted.size() != data.details.size()) {
    counted.assign(data.details.size(), 0);
    detailBytes.assign(data.details.size(), 0);
  }
  const std::uint32_t stamp = static_cast<std::uint32_t>(laneIndex + 1);
  PageJson json(nullptr);
  std::size_t details = 0;
  writeLaneHead(json, lane, 0);
  for (std::size_t r = 0; r < rowsOf(lane); ++r) {
    if (r) json.raw(',');
    // The data's index is at least as long as the page's will be.
    writeDetailRow(json, lane.rows[r], [&](std::size_t detail) {
      // The stamp is the lane's index plus one, so the zeros of a new table match no lane, and the
      // table needs no clearing between lanes.
      if (counted[detail] != stamp) {
        counted[detail] = stamp;
        if (detailBytes[detail] == 0) {
          PageJson one(nullptr);
          writeDetail(one, data.details[detail]);
          // With its comma; a detail's texts are cut, so its size fits.
          detailBytes[detail] = static_cast<std::uint32_t>(one.size() + 2);
        }
        // The stored value is one too high so that 0 can mean not yet measured. A detail of 100
        // bytes is stored as 102 and adds 101, its text and a comma.
        details += detailBytes[detail] - 1;
      }
      return detail;
    });
  }
  json.raw("]}");
  return json.size() + details;
}

namespace {

template <class Rel, class HostRef>
void writeSummaryRow(PageJson& json, const PageRow& row, const SumRow& sum, Rel rel,
                     HostRef hostRef) {
  writeRow(
      json, hostRef(row.agent), row.keptOnePer, sum.bands, sum.journal, sum.marks, sum.labels,
      [&](const SumSpan& s) {
        openSpan(json, s, rel, hostRef(s.host));
        // The -1 stands where the detail index would be, so both forms have their shared fields at
        // the same places and the count follows them.
        json.raw(",-1,");
        json.number(static_cast<std::uint64_t>(s.count));
        json.raw(']');
      },
      [&](const SumMark& m) {
        openMark(json, m, rel);
        json.raw("-1,");
        json.number(static_cast<std::uint64_t>(m.count));
        json.raw(',');
        json.number(static_cast<std::uint64_t>(m.firstLine));
        json.raw(']');
      },
      [&](const SumLabel& l) {
        openLabel(json, l.at, l.line, *l.text, l.minor, rel);
        json.raw(",-1,");
        json.number(static_cast<std::uint64_t>(l.count));
        json.raw(']');
      });
}

}  // namespace

std::array<std::size_t, kPageSummaryLevels> PageLanes::summaryCosts(std::size_t laneIndex) const {
  const PageLane& lane = data.lanes[laneIndex];
  const auto rel = [this](std::int64_t p) { return relative(p); };
  const auto host = [this](std::size_t h) { return hostRef(h); };
  // Each level from the one before: columns nest, and merging is associative.
  std::vector<SumRow> rows(rowsOf(lane));
  std::array<std::size_t, kPageSummaryLevels> costs{};
  for (int level = 0; level < kPageSummaryLevels; ++level) {
    const std::uint64_t width = columnWidth(level);
    PageJson json(nullptr);
    writeLaneHead(json, lane, width);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const PageRow& row = lane.rows[r];
      SumRow& sum = rows[r];
      if (level == 0) {
        sum = {summarise(row.bands, width, rel), summarise(row.journal, width, rel),
               summarise(row.marks, width, rel), summarise(row.labels, width, rel)};
      } else {
        // The new lists are all built from the old ones before the assignment replaces them. A
        // merged item's position stays inside its column, so it lands in the right wider one: 4
        // and 5 share column 1 at width 3, and column 0 at width 6.
        sum = {summarise(sum.bands, width, rel), summarise(sum.journal, width, rel),
               summarise(sum.marks, width, rel), summarise(sum.labels, width, rel)};
      }
      if (r) json.raw(',');
      writeSummaryRow(json, row, sum, rel, host);
    }
    json.raw("]}");
    costs[static_cast<std::size_t>(level)] = json.size();
  }
  return costs;
}

void PageLanes::write(PageJson& json, std::size_t laneIndex, int level,
                      PageDetailTable& details) const {
  const PageLane& lane = data.lanes[laneIndex];
  const auto rel = [this](std::int64_t p) { return relative(p); };
  const auto host = [this](std::size_t h) { return hostRef(h); };
  const std::uint64_t width = columnWidth(level);
  // The same table must be passed for every lane of a page, since the indices written refer to its
  // order.
  if (details.listed.size() != data.details.size()) details.listed.assign(data.details.size(), 0);
  writeLaneHead(json, lane, width);
  for (std::size_t r = 0; r < rowsOf(lane); ++r) {
    const PageRow& row = lane.rows[r];
    if (r) json.raw(',');
    if (level != kPageDetailLevel) {
      // Merges straight from the page items, without the finer levels; the nested columns give the
      // same result as the one summaryCosts measured.
      const SumRow sum{summarise(row.bands, width, rel), summarise(row.journal, width, rel),
                       summarise(row.marks, width, rel), summarise(row.labels, width, rel)};
      writeSummaryRow(json, row, sum, rel, host);
      continue;
    }
    writeDetailRow(json, row, [&](std::size_t detail) {
      std::uint32_t& listed = details.listed[detail];
      // The first item to name a detail gives it the next place, and later ones, in other lanes
      // too, reuse it. If detail 7 comes first, `order` holds 7, listed[7] becomes 1 and the index
      // written is 0.
      if (listed == 0) {
        details.order.push_back(detail);
        listed = static_cast<std::uint32_t>(details.order.size());
      }
      return static_cast<std::size_t>(listed - 1);
    });
  }
  json.raw("]}");
}

}  // namespace Replay
}  // namespace QRB
