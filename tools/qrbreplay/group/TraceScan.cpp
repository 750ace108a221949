/*
 * Turns trace files into a replay plan in two stages. scanTraceFile reads one file and fills a
 * FileScan with its line counts, its hosts and their first times; planGroup or planOneHost then
 * works from those scans alone, without opening a file again. Both planners pair files and scans
 * by index, so the two vectors must run in step. A scan that returned false is left partly filled
 * and is no basis for a plan.
 */
#include "qrbreplay/group/TraceScan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <utility>

#include "QRBTrace/QRBTraceReader.h"
#include "qrbreplay/group/LineEnvelope.h"

namespace QRB {
namespace Replay {

bool scanTraceFile(const TraceFile& file, std::size_t maxLineBytes, FileScan& scan,
                   std::string& reason) {
  scan = FileScan();
  std::ifstream in(file.path, std::ios::in | std::ios::binary);
  if (!in) {
    reason = "cannot open " + file.shown + ": " + std::strerror(errno);
    return false;
  }
  QRBTraceReader reader(in, maxLineBytes);
  LineEnvelopeReader envelopes;
  // Maps a host to its position in scan.hosts, which keeps the order of first appearance.
  std::map<QRBEID, std::size_t> index;
  // The host the lines without one belong to: the last one named.
  std::size_t current = 0;
  // Lines before the first that names a host, and the first time among them.
  std::size_t pending = 0;
  std::optional<std::int64_t> pendingTime;
  std::string line;
  for (;;) {
    const QRBTraceReader::Status status = reader.next(line);
    if (status == QRBTraceReader::kEnd) break;
    if (status == QRBTraceReader::kError) {
      reason = "cannot read " + file.shown + ": " + std::strerror(errno);
      return false;
    }
    ++scan.lines;
    static const LineEnvelope kUnread{LineEnvelope::kUnreadable, std::nullopt, QRBEID()};
    // An overlong line still counts as a record, but with neither time nor host, so it falls to
    // the current host as a damaged line does.
    if (status == QRBTraceReader::kTooLong) reader.skipLine();
    const LineEnvelope& envelope =
        status == QRBTraceReader::kTooLong ? kUnread : envelopes.read(line);
    if (envelope.kind == LineEnvelope::kComment) continue;
    ++scan.records;
    // First in line order, not the smallest: times 9 and then 4 leave 9.
    if (envelope.time && !scan.firstTime) scan.firstTime = envelope.time;
    if (envelope.host.isValid()) {
      // The size before the push is the position a new host will take. For a host already known,
      // emplace changes nothing and yields the old position.
      auto [at, added] = index.emplace(envelope.host, scan.hosts.size());
      if (added) {
        if (scan.hosts.size() >= kMaxGroupHosts) {
          reason = file.shown + " holds the lines of more than " + std::to_string(kMaxGroupHosts) +
                   " hosts";
          return false;
        }
        scan.hosts.push_back(FileScan::Host{envelope.host, 0, std::nullopt});
        // The first host inherits the lines held back so far. After one line without a host at
        // time 5, a line of host A at time 7 gives A 1 line and time 5; the count below then makes
        // it 2 lines, and the time stays 5.
        if (scan.hosts.size() == 1) {
          scan.firstHost = envelope.host;
          scan.hosts[0].lines = pending;
          scan.hosts[0].firstTime = pendingTime;
        }
      }
      current = at->second;
    }
    // No entry exists yet to count the line under. If the file ends in this state, hosts stays
    // empty, and planGroup names a host after the file.
    if (scan.hosts.empty()) {
      ++pending;
      if (envelope.time && !pendingTime) pendingTime = envelope.time;
      continue;
    }
    FileScan::Host& host = scan.hosts[current];
    ++host.lines;
    if (envelope.time && !host.firstTime) host.firstTime = envelope.time;
  }
  return true;
}

namespace {

struct Placed {
  std::size_t file;
  std::optional<std::int64_t> firstTime;
};

// Oldest first by their first time; files without one after, as given.
void sortOldestFirst(std::vector<Placed>& files) {
  // Two files without a time compare as equal, as do two with the same time, and the stable sort
  // then keeps them in the order given.
  std::stable_sort(files.begin(), files.end(), [](const Placed& a, const Placed& b) {
    if (a.firstTime && b.firstTime) return *a.firstTime < *b.firstTime;
    return a.firstTime.has_value() && !b.firstTime.has_value();
  });
}

}  // namespace

bool planGroup(const std::vector<TraceFile>& files, const std::vector<FileScan>& scans,
               GroupPlan& plan, std::string& reason) {
  plan.files = files;
  plan.hosts.clear();
  std::map<QRBEID, std::vector<Placed>> byHost;
  std::vector<std::size_t> withoutHosts;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileScan& scan = scans[i];
    if (scan.records == 0) {
      plan.warnings.push_back(files[i].shown +
                              " holds no trace line: it names no host, and is "
                              "left out");
      continue;
    }
    if (scan.hosts.empty()) {
      withoutHosts.push_back(i);
      continue;
    }
    for (const FileScan::Host& host : scan.hosts) {
      byHost[host.host].push_back(Placed{i, host.firstTime});
    }
  }
  // Each file without hosts becomes a host of its own, so it counts towards the limit: 99999 EIDs
  // and 2 such files make 100001 and are refused.
  if (byHost.size() + withoutHosts.size() > kMaxGroupHosts) {
    reason = "the files hold the lines of " + std::to_string(byHost.size() + withoutHosts.size()) +
             " hosts, more than " + std::to_string(kMaxGroupHosts);
    return false;
  }
  for (auto& [host, placed] : byHost) {
    sortOldestFirst(placed);
    GroupHost group;
    group.name = host.toString();
    group.host = host;
    for (const Placed& file : placed) {
      const FileScan& scan = scans[file.file];
      group.files.push_back(HostFile{file.file, scan.hosts.size() > 1, scan.firstHost});
    }
    plan.hosts.push_back(std::move(group));
  }
  for (const std::size_t i : withoutHosts) {
    // plan.hosts grows as this loop runs, so a name is also checked against the files placed
    // before it: two files without hosts and with the same shown name are refused too.
    for (const GroupHost& other : plan.hosts) {
      if (other.name == files[i].shown) {
        reason = files[i].shown +
                 " names no host, and a host of the group has its name: name "
                 "the file otherwise (./" +
                 files[i].shown + ")";
        return false;
      }
    }
    GroupHost group;
    group.name = files[i].shown;
    group.files.push_back(HostFile{i, false, QRBEID()});
    plan.hosts.push_back(std::move(group));
  }
  return true;
}

bool planOneHost(const std::vector<TraceFile>& files, const std::vector<FileScan>& scans,
                 std::vector<TraceFile>& ordered, std::string& reason) {
  // files.size() means that no file has named a host yet; afterwards this is the first file that
  // did, and its first host is the one that all others must equal.
  std::size_t namer = files.size();
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (const FileScan::Host& host : scans[i].hosts) {
      if (namer == files.size()) {
        namer = i;
      } else if (host.host != scans[namer].firstHost) {
        const bool sameFile = namer == i;
        reason = (sameFile ? files[i].shown + " holds the lines of two hosts, " +
                                 scans[namer].firstHost.toString() + " and " + host.host.toString()
                           : files[namer].shown + " holds the lines of host " +
                                 scans[namer].firstHost.toString() + ", and " + files[i].shown +
                                 " those of host " + host.host.toString()) +
                 ": one replay is one host's; qrbreplay group replays and compares the hosts of "
                 "a group";
        return false;
      }
    }
  }
  std::vector<Placed> placed;
  // The time of the whole file serves here, as there is one host at most. A file without records
  // has no time, so it stays in the list, after those with one.
  for (std::size_t i = 0; i < files.size(); ++i) placed.push_back(Placed{i, scans[i].firstTime});
  sortOldestFirst(placed);
  ordered.clear();
  for (const Placed& file : placed) ordered.push_back(files[file.file]);
  return true;
}

}  // namespace Replay
}  // namespace QRB
