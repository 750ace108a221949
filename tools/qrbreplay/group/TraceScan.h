// TraceScan: which host's lines each trace file holds, and when, read in one
// pass over the lines' envelopes (LineEnvelope.h); then the hosts of a group
// and their files in the order they replay, or the files of one host.
//
//   std::vector<QRB::Replay::FileScan> scans(files.size());
//   for (i...) if (!scanTraceFile(files[i], maxLineBytes, scans[i], reason)) fail(reason);
//   QRB::Replay::GroupPlan plan;
//   if (!planGroup(files, scans, plan, reason)) fail(reason);
//
// A line's host is its "host". A line without one that reads (none, or a
// damaged line) belongs to the host of the line before it in its file, and
// those before the first line that names a host to that line's host; so a
// damaged line of an agent's recording stays that agent's. A file none of
// whose lines names a host is one host, named by the file's name (as given,
// quoted printably). A file without a single trace line (empty, or comments
// only) names no host at all: it is left out, with a warning.
//
// planGroup: one host per host EID (sorted by EID), then one per file
// without hosts (in the order given). A host's files are read oldest first:
// by the time of the host's first line with a time in each, files without
// one after the others, in the order given (a recorder's rotated files, in
// any order on the command line, come out oldest first). A file with lines
// of several hosts (recordings put together) is read by each of them, each
// taking its own lines: a file of K hosts is read K times over (once more,
// the scan). Refused: two hosts of the same name (a file without hosts
// named like a host's EID), and more than kMaxGroupHosts hosts.
//
// planOneHost: the files of one agent, for the one-host replay of several
// files. Their lines name one host at most (a file without hosts joins it);
// files of two hosts are refused, with a hint to replay them as a group.
// Oldest first by each file's first time, as above.
//
// Free of shared state; a scan of each file may run on a thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "qrbreplay/io/TraceFiles.h"

namespace QRB {
namespace Replay {

constexpr std::size_t kMaxGroupHosts = 100000;

struct FileScan {
  struct Host {
    QRBEID host;
    std::size_t lines = 0;
    std::optional<std::int64_t> firstTime;
  };
  std::size_t lines = 0;    // every line, comments included
  std::size_t records = 0;  // lines that are not comments
  std::vector<Host> hosts;  // in the order they first appear; empty: a file without hosts
  std::optional<std::int64_t> firstTime;
  QRBEID firstHost;  // of the first line that names one
};

bool scanTraceFile(const TraceFile& file, std::size_t maxLineBytes, FileScan& scan,
                   std::string& reason);

// One file of a host, in the order the host reads them.
struct HostFile {
  std::size_t file;  // in the plan's files
  // The file has lines of other hosts too: the host reads its own alone.
  bool shared = false;
  QRBEID firstHost;  // the file's first host, for the lines before it
};

struct GroupHost {
  std::string name;  // the EID's text, or the file's shown name
  QRBEID host;       // empty for a host named by its file
  std::vector<HostFile> files;
};

struct GroupPlan {
  std::vector<TraceFile> files;
  std::vector<GroupHost> hosts;
  std::vector<std::string> warnings;
};

bool planGroup(const std::vector<TraceFile>& files, const std::vector<FileScan>& scans,
               GroupPlan& plan, std::string& reason);
bool planOneHost(const std::vector<TraceFile>& files, const std::vector<FileScan>& scans,
                 std::vector<TraceFile>& ordered, std::string& reason);

}  // namespace Replay
}  // namespace QRB
