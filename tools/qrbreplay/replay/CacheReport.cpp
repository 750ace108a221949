/*
 * Renders environments as a padded table or as JSON, one environment at a time. The print
 * functions wrap their input, a cache or a list, in an EnvSource, and writeTable or writeJson
 * pulls the environments through it with a visitor. The table runs its source twice, so both runs
 * must yield the same environments. envToJson, statusName and refusalsToJson stand outside the
 * unnamed namespaces, so that other reports can build on the same forms.
 */
#include "qrbreplay/replay/CacheReport.h"

#include <algorithm>
#include <array>
#include <functional>
#include <nlohmann/json.hpp>

#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBEnvConfig.h"
#include "QRBFunctionalityCore/QRBEnvStatus.h"
#include "qrbreplay/replay/ReportJson.h"

namespace QRB {
namespace Replay {
namespace {

struct ReasonColumn {
  QRBAlertData::AlertReason reason;
  const char* header;
  const char* jsonName;
};

// headerRow, rowOf and envToJson all loop over this table, so a reason added here gets its header,
// cell and JSON member together; the order here is the column order.
const ReasonColumn kReasons[] = {
    {QRBAlertData::ReasonGeneric, "GENERIC", "generic"},
    {QRBAlertData::ReasonServerGroup, "GROUP", "server_group"},
    {QRBAlertData::ReasonCpu, "CPU", "cpu"},
    {QRBAlertData::ReasonMemory, "MEMORY", "memory"},
    {QRBAlertData::ReasonDisk, "DISK", "disk"},
};

bool hasContent(const QRBEnvConfig* config) { return config != nullptr && !config->isEmpty(); }

void sortByEid(std::vector<QRBEnv>& envs) {
  std::stable_sort(envs.begin(), envs.end(),
                   [](const QRBEnv& a, const QRBEnv& b) { return a.getEID() < b.getEID(); });
}

}  // namespace

// Each noun is singular for exactly 1: the counts 1, 0 and 2 give "1 environment, 0 events
// replayed, 2 lines refused".
std::string summaryLine(std::size_t envs, const ReplaySummary& summary) {
  return std::to_string(envs) + (envs == 1 ? " environment" : " environments") + ", " +
         std::to_string(summary.events) + (summary.events == 1 ? " event" : " events") +
         " replayed, " + std::to_string(summary.refused) +
         (summary.refused == 1 ? " line" : " lines") + " refused";
}

nlohmann::json envToJson(const QRBEnv& env) {
  nlohmann::json alerts = nlohmann::json::object();
  for (const ReasonColumn& column : kReasons) {
    alerts[column.jsonName] = QRBAlertData::typeName(env.getAlertType(column.reason));
  }
  nlohmann::json entry = nlohmann::json::object();
  entry["eid"] = env.getEID().toString();
  entry["parent"] = env.getParentEID().isValid() ? nlohmann::json(env.getParentEID().toString())
                                                 : nlohmann::json(nullptr);
  entry["status"] = env.getStatus().getStatus();
  entry["status_name"] = statusName(env.getStatus().getStatus());
  entry["transition"] = env.getStatus().getTransition();
  entry["alerts"] = std::move(alerts);
  entry["config"] = hasContent(env.getConfig().get());
  entry["virtual_config"] = hasContent(env.getVirtualConfig().get());
  return entry;
}

std::string statusName(std::int32_t status) {
  switch (status) {
    case QRBEnvStatus::StatusUnknown:
      return "unknown";
    case QRBEnvStatus::StatusRunning:
      return "running";
    case QRBEnvStatus::StatusStopped:
      return "stopped";
    case QRBEnvStatus::StatusPaused:
      return "paused";
    case QRBEnvStatus::StatusSuspended:
      return "suspended";
    case QRBEnvStatus::StatusAbsent:
      return "absent";
    default:
      return std::to_string(status);
  }
}

namespace {

// Every environment of a report, in EID order, to a visitor: the cache's own
// records, or a list's; a report of a million environments copies none.
using EnvVisitor = std::function<void(const QRBEnv&)>;
using EnvSource = std::function<void(const EnvVisitor&)>;

// The source holds a reference, so the cache must outlive it. Nothing is sorted here: the order is
// the one visitEnvs gives.
EnvSource sourceOf(const QRBEnvCache& cache) {
  return [&cache](const EnvVisitor& visit) { cache.visitEnvs(visit); };
}
// Sorts the caller's list in place and keeps a reference to it, so the list must outlive the
// source. The print functions pass their own by-value parameter, which lives until the report is
// written.
EnvSource sourceOf(std::vector<QRBEnv>& envs) {
  sortByEid(envs);
  return [&envs](const EnvVisitor& visit) {
    for (const QRBEnv& env : envs) visit(env);
  };
}

using Row = std::vector<std::string>;

Row headerRow() {
  Row header = {"EID", "PARENT", "STATUS", "TRANSITION"};
  for (const ReasonColumn& column : kReasons) header.push_back(column.header);
  header.push_back("CONFIG");
  header.push_back("VCONFIG");
  return header;
}

// The cells must match headerRow in number and order, since widths has one slot for each header
// cell and is indexed by cell.
Row rowOf(const QRBEnv& env) {
  Row row;
  row.push_back(env.getEID().toString());
  row.push_back(env.getParentEID().isValid() ? env.getParentEID().toString() : "-");
  row.push_back(statusName(env.getStatus().getStatus()));
  row.push_back(std::to_string(env.getStatus().getTransition()));
  for (const ReasonColumn& column : kReasons) {
    const QRBAlertData::AlertType type = env.getAlertType(column.reason);
    row.push_back(type == QRBAlertData::AlertNone ? "-" : QRBAlertData::typeName(type));
  }
  row.push_back(hasContent(env.getConfig().get()) ? "yes" : "no");
  row.push_back(hasContent(env.getVirtualConfig().get()) ? "yes" : "no");
  return row;
}

void writeRow(const Row& row, const std::vector<std::size_t>& widths, std::ostream& out) {
  std::string line;
  for (std::size_t i = 0; i < row.size(); ++i) {
    line += row[i];
    // The last cell gets no padding. widths[i] must be at least the cell's size, which the first
    // pass of writeTable ensures; a smaller one would wrap the unsigned subtraction. In a column 7
    // wide, "paused" is followed by 7 - 6 + 2 = 3 spaces.
    if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
  }
  out << line << '\n';
}

// Two passes, one row at a time: the widths, then the rows. The number of
// environments.
std::size_t writeTable(const EnvSource& source, std::ostream& out) {
  const Row header = headerRow();
  std::vector<std::size_t> widths(header.size(), 0);
  const auto widen = [&widths](const Row& row) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  };
  // The header counts too, so a column is never narrower than its title.
  widen(header);
  std::size_t count = 0;
  source([&](const QRBEnv& env) {
    widen(rowOf(env));
    ++count;
  });
  writeRow(header, widths, out);
  source([&](const QRBEnv& env) { writeRow(rowOf(env), widths, out); });
  return count;
}

// Invalid UTF-8 in a string is replaced instead of making dump throw halfway through a report. An
// indent of -1 gives one line.
std::string dumped(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The report written as it goes, each environment dumped on its own: no
// tree of the whole report, no string of it. Pretty, members as the README
// gives them; or on one line.
void writeJson(const EnvSource& source, const ReplaySummary& summary, const Refusals& refusals,
               std::ostream& out, bool asLine) {
  const char* const newline = asLine ? "" : "\n";
  const char* const space = asLine ? "" : " ";
  const std::string indent = asLine ? "" : "  ";
  const std::string inner = asLine ? "" : "    ";
  out << '{' << newline << indent << "\"kind\":" << space << "\"cache\"," << newline << indent
      << "\"environments\":" << space << '[';
  bool first = true;
  source([&](const QRBEnv& env) {
    std::string entry = dumped(envToJson(env), asLine ? -1 : 2);
    if (!asLine) {
      // Indented once more, as an item of the list.
      for (std::size_t at = entry.find('\n'); at != std::string::npos;
           at = entry.find('\n', at + 1)) {
        // The next search starts at at + 1, past the newline just handled, and the inserted spaces
        // hold none, so the loop ends. A member dumped at 2 spaces ends up at 6.
        entry.insert(at + 1, inner);
      }
    }
    // The comma goes before each entry but the first, as the source does not tell which one is
    // last.
    out << (first ? "" : ",") << newline << inner << entry;
    first = false;
  });
  // With no environments the bracket closes at once as "[]"; otherwise the pretty form puts it on
  // its own line.
  out << (first ? "" : newline + indent) << "]," << newline << indent
      << "\"refused_lines\":" << space << dumped(refusalsToJson(refusals), -1) << ',' << newline
      << indent << "\"events\":" << space << summary.events << ',' << newline << indent
      << "\"refused\":" << space << summary.refused << newline << "}\n";
}

}  // namespace

void printEnvTable(std::vector<QRBEnv> envs, std::ostream& out) { writeTable(sourceOf(envs), out); }

void printCacheTable(std::vector<QRBEnv> envs, const ReplaySummary& summary, std::ostream& out) {
  // The argument is evaluated first: writeTable has written the whole table and returned its count
  // before the summary line is streamed.
  out << summaryLine(writeTable(sourceOf(envs), out), summary) << '\n';
}

void printCacheTable(const QRBEnvCache& cache, const ReplaySummary& summary, std::ostream& out) {
  out << summaryLine(writeTable(sourceOf(cache), out), summary) << '\n';
}

nlohmann::json refusalsToJson(const Refusals& refusals) {
  // Made as an array so that no refusals give [] and not null.
  nlohmann::json list = nlohmann::json::array();
  for (const RefusedLine& refused : refusals) {
    nlohmann::json item = nlohmann::json::object();
    item["line"] = refused.line;
    item["reason"] = refused.reason;
    list.push_back(std::move(item));
  }
  return list;
}

void printCacheJson(std::vector<QRBEnv> envs, const ReplaySummary& summary,
                    const Refusals& refusals, std::ostream& out, bool asLine) {
  writeJson(sourceOf(envs), summary, refusals, out, asLine);
}

void printCacheJson(const QRBEnvCache& cache, const ReplaySummary& summary,
                    const Refusals& refusals, std::ostream& out, bool asLine) {
  writeJson(sourceOf(cache), summary, refusals, out, asLine);
}

}  // namespace Replay
}  // namespace QRB
