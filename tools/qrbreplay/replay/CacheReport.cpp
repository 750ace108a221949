#include "qrbreplay/replay/CacheReport.h"

#include <algorithm>
#include <array>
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

void printEnvTable(std::vector<QRBEnv> envs, std::ostream& out) {
  sortByEid(envs);
  using Row = std::vector<std::string>;
  std::vector<Row> rows;
  Row header = {"EID", "PARENT", "STATUS", "TRANSITION"};
  for (const ReasonColumn& column : kReasons) header.push_back(column.header);
  header.push_back("CONFIG");
  header.push_back("VCONFIG");
  rows.push_back(header);

  for (const QRBEnv& env : envs) {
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
    rows.push_back(std::move(row));
  }

  std::vector<std::size_t> widths(header.size(), 0);
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    out << line << '\n';
  }
}

void printCacheTable(std::vector<QRBEnv> envs, const ReplaySummary& summary, std::ostream& out) {
  const std::size_t count = envs.size();
  printEnvTable(std::move(envs), out);
  out << summaryLine(count, summary) << '\n';
}

nlohmann::json refusalsToJson(const Refusals& refusals) {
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
  sortByEid(envs);
  nlohmann::json list = nlohmann::json::array();
  for (const QRBEnv& env : envs) list.push_back(envToJson(env));
  nlohmann::json report = nlohmann::json::object();
  report["kind"] = "cache";
  report["environments"] = std::move(list);
  report["refused_lines"] = refusalsToJson(refusals);
  report["events"] = summary.events;
  report["refused"] = summary.refused;
  out << report.dump(asLine ? -1 : 2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

}  // namespace Replay
}  // namespace QRB
