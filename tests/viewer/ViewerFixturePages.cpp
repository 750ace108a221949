// viewer_fixture_pages FOLDER: makes the folder if need be and writes the pages the browser tests open
// (ViewerFixtures.h), each NAME.html with NAME.facts.json beside it: what the
// data holds, straight from the fixture and not from the page, for the tests
// to check the page against.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "QRBTrace/QRBTraceTime.h"
#include "ViewerFixtures.h"
#include "qrbreplay/viewer/ViewerPage.h"

namespace {

using namespace QRB::Replay;
using nlohmann::json;

// `compact`: per lane only how many marks it has.
json factsOf(const PageData& data, const ViewerPageReport& report, bool compact) {
  // Offsets from the axis's start, which may be 2^64 - 1 apart.
  const auto offset = [&](std::int64_t at) {
    // Both sides are cast before the subtraction, so it wraps modulo 2^64 instead of overflowing:
    // for centuries() the end of the axis gives 2^64 - 1, which no signed 64-bit number can hold.
    return static_cast<std::uint64_t>(at) - static_cast<std::uint64_t>(data.axis.start);
  };
  // A position is first held within the axis, so one before the start gives 0 and one after the
  // end gives the span. As a double it is exact only up to 2^53; beyond that, as on the axis of
  // centuries(), it is rounded.
  const auto rel = [&](std::int64_t at) {
    return static_cast<double>(offset(std::clamp(at, data.axis.start, data.axis.end)));
  };
  // An index past the host table gives null, and a host without a name goes by its EID. The return
  // type is spelled out because null and a text would otherwise be deduced as different types.
  const auto hostName = [&](std::size_t host) -> json {
    if (host >= data.hosts.size()) return nullptr;
    return data.hosts[host].name.empty() ? data.hosts[host].eid : data.hosts[host].name;
  };
  // The span stays an exact integer here, while the positions further down are doubles. Only the
  // four numbers under "report" come from the writer.
  json facts = {{"title", data.title},
                {"kind", data.axis.kind == PageAxisKind::kTime ? "time" : "lines"},
                {"start", data.axis.start},
                {"span", offset(data.axis.end)},
                {"group", !data.agents.empty()},
                {"lanes", json::array()},
                {"ticks", json::array()},
                {"disagreements", json::array()},
                {"report",
                 {{"bytes", report.bytes},
                  {"lanes", report.lanes},
                  {"summarisedLanes", report.summarisedLanes},
                  {"lanesLeftOut", report.lanesLeftOut}}}};
  for (const PageLane& lane : data.lanes) {
    // A compact lane adds up the marks of all its rows and skips the rest, which gives a total to
    // hold against the counts of a summarised lane.
    if (compact) {
      std::size_t marks = 0;
      for (const PageRow& row : lane.rows) marks += row.marks.size();
      facts["lanes"].push_back({{"eid", lane.eid}, {"marks", marks}});
      continue;
    }
    json rows = json::array();
    for (const PageRow& row : lane.rows) {
      json marks = json::array();
      for (const PageMark& m : row.marks) {
        json detail = nullptr;
        // A mark whose index is past the details keeps a null detail. Inside a detail, a file
        // index past the table and a missing time become empty texts, as with centuries(), whose
        // details name no file, and lines(), whose details have no time.
        if (m.detail < data.details.size()) {
          const PageDetail& d = data.details[m.detail];
          detail = {{"file", d.file < data.files.size() ? data.files[d.file] : ""},
                    {"line", d.line},
                    {"host", d.host},
                    {"time", d.time ? QRB::formatTraceTime(*d.time) : ""},
                    {"record", d.record},
                    {"journal", d.journal}};
        }
        marks.push_back({{"at", rel(m.at)},
                         {"line", m.line},
                         {"status", m.status},
                         {"removed", m.removed},
                         {"detail", detail}});
      }
      json labels = json::array();
      for (const PageLabel& l : row.labels) labels.push_back(l.text);
      // Bands are given by their number alone, so a check against these facts can count them but
      // not compare their ends.
      rows.push_back({{"agent", hostName(row.agent)},
                      {"bands", row.bands.size()},
                      {"marks", marks},
                      {"labels", labels}});
    }
    facts["lanes"].push_back({{"eid", lane.eid}, {"name", lane.name}, {"rows", rows}});
  }
  for (const PageTick& t : data.ticks) {
    facts["ticks"].push_back({{"at", rel(t.at)}, {"line", t.line}, {"reason", t.reason}});
  }
  for (const PageDisagreement& d : data.disagreements) {
    facts["disagreements"].push_back({{"lane", d.lane},
                                      {"field", d.field},
                                      {"from", rel(d.from)},
                                      {"to", rel(d.to)},
                                      {"fromLine", d.fromLine},
                                      {"resolved", d.resolved}});
  }
  return facts;
}

// The page is written before the facts because they include the writer's report. The result is the
// state of the page's stream, which is already bad when the file could not be opened.
bool writePage(const std::string& folder, const std::string& name, const PageData& data,
               const ViewerPageLimits& limits = ViewerPageLimits(), bool compact = false) {
  std::ofstream page(folder + "/" + name + ".html", std::ios::binary);
  const ViewerPageReport report = ViewerPage(limits).write(data, page);
  json facts = factsOf(data, report, compact);
  facts["hostileTexts"] = QRBTest::kHostileTexts;
  std::ofstream(folder + "/" + name + ".facts.json", std::ios::binary) << facts.dump(1) << "\n";
  return static_cast<bool>(page);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: viewer_fixture_pages FOLDER\n";
    return 2;
  }
  const std::string folder = argv[1];
  std::error_code error;
  // With an error code the call does not throw; a folder that could not be made shows when the
  // first page in it cannot be opened.
  std::filesystem::create_directories(folder, error);
  ViewerPageLimits small;
  small.pageBytes = QRBTest::summarisedPageBytes();
  // The chain stops at the first page that fails, so the pages after it are not written. Only the
  // summarised page gets the small limit and compact facts.
  const bool written = writePage(folder, "one-host", QRBTest::oneHost()) &&
                       writePage(folder, "group", QRBTest::group()) &&
                       writePage(folder, "lines", QRBTest::lines()) &&
                       writePage(folder, "hostile", QRBTest::hostile()) &&
                       writePage(folder, "summarised", QRBTest::summarised(), small, true) &&
                       writePage(folder, "centuries", QRBTest::centuries()) &&
                       writePage(folder, "empty", QRBTest::empty());
  if (!written) {
    std::cerr << "viewer_fixture_pages: cannot write the pages into " << folder << "\n";
    return 1;
  }
  return 0;
}
