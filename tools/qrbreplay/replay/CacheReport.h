// The final report of qrbreplay: the environment cache as an aligned table or
// as JSON, one entry per environment, sorted by EID.
//
//   QRB::Replay::printCacheTable(replayer.envCache(), summary, std::cout);
//
// Table columns: EID, PARENT ("-" for none), STATUS (a name such as
// "running", or the number), TRANSITION, the five alert types by reason
// (GENERIC, GROUP, CPU, MEMORY, DISK: "-" for none, else "info", "warning",
// "critical"), CONFIG and VCONFIG ("yes" when the record has a configuration,
// or a virtual configuration, with any content). Columns are separated by two
// spaces and padded to their widest cell; a summary line follows.
//
// JSON: {"kind": "cache", "environments": [{"eid", "parent" (null for none),
// "status", "status_name", "transition", "alerts": {"generic",
// "server_group", "cpu", "memory", "disk"}, "config", "virtual_config"},
// ...], "refused_lines": [{"line": N, "reason": "..."}, ...], "events": N,
// "refused": N}, alert types as in QRBAlertData::typeName. "refused_lines"
// lists the first kMaxListedRefusals refused lines, "refused" counts them all.
//
// The reports of a cache read its records in place (QRBEnvCache::visitEnvs)
// and write them one at a time, the JSON one without building a tree or a
// string of the whole report, so a report needs little memory beside the
// cache, whatever its size; the table reads the cache twice, for its widths
// and then its rows. The forms that take a list sort a copy of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "QRBFunctionalityCore/QRBEnv.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"

namespace QRB {
namespace Replay {

enum class ReportFormat { kTable, kJson, kJsonLines };

struct ReplaySummary {
  std::size_t events = 0;
  std::size_t refused = 0;
};

struct RefusedLine {
  std::size_t line;
  std::string reason;  // one line of printable ASCII
};
using Refusals = std::vector<RefusedLine>;
constexpr std::size_t kMaxListedRefusals = 10000;

// "unknown", "running", "stopped", "paused", "suspended", "absent" for 0 to 5
// (QRBEnvStatus); any other number in decimal.
std::string statusName(std::int32_t status);

void printCacheTable(const QRBEnvCache& cache, const ReplaySummary& summary, std::ostream& out);
void printCacheTable(std::vector<QRBEnv> envs, const ReplaySummary& summary, std::ostream& out);
// Pretty-printed; with `asLine`, on one line, as the last line of --format
// jsonl.
void printCacheJson(const QRBEnvCache& cache, const ReplaySummary& summary,
                    const Refusals& refusals, std::ostream& out, bool asLine = false);
void printCacheJson(std::vector<QRBEnv> envs, const ReplaySummary& summary,
                    const Refusals& refusals, std::ostream& out, bool asLine = false);

// The table's header and rows, without the summary line.
void printEnvTable(std::vector<QRBEnv> envs, std::ostream& out);
// "4 environments, 14 events replayed, 0 lines refused".
std::string summaryLine(std::size_t envs, const ReplaySummary& summary);

}  // namespace Replay
}  // namespace QRB
