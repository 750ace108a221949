// HostReplay: one host of a group, replayed into a cache of its own through a
// Replayer of its own (the dispatchers, updater, factories, refusals and
// texts of the one-host replay), a piece at a time, into a stream of what its
// lines changed in its cache.
//
//   QRB::Replay::HostReplay host(plan.hosts[i], plan.files, options);
//   host.addObserver(&story);            // before the first fill
//   QRB::Replay::StreamChunk chunk;
//   while (host.fill(chunk, 4096, 16384)) { hand(chunk); chunk = {}; }
//   hand(chunk);                         // chunk.last
//   if (!host.failure().empty()) fail(host.failure());
//
// The stream is in the host's line order. An item is one environment that a
// line changed in the host's cache (EnvChange: the compared fields before and
// after, EnvFields.h), seen by the cache itself (its record operations are
// watched, so what the journal restores under other environments is in it
// too), or a refused line ("FILE:LINE: reason" as the one-host replay words
// it). Each item and each chunk's end carry where they stand in the group's
// time order (GroupMoment): the line's time; a line without one (a refused
// line's is not known) counts at the host's time so far, and so does a line
// whose time goes back (the host's lines replay in their files' order; how
// many went back, and by how much at most, is in the summary).
//
// Lines: a host's files are read one after the other (TraceFileReader); in a
// file shared with other hosts, it takes the lines that name it, and those
// without a host after one of its own (TraceScan.h). A refused line stops the
// host's replay there, unless keepGoing. A file that cannot be read, and a
// line there is no memory for, stop it too, with failure() set: the group
// then fails (exit code 2).
//
// Threads: fill installs the replayer's log sink as the calling thread's for
// its duration (QRBLog.h), so the host's log entries reach its own replay,
// whatever thread runs it; fills of one host must not overlap (a group runs
// each on any of its threads, one at a time), and the observers are called
// inside them. Hosts are independent of each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "qrbreplay/group/GroupComparison.h"
#include "qrbreplay/group/LineEnvelope.h"
#include "qrbreplay/group/TraceScan.h"
#include "qrbreplay/io/TraceFiles.h"
#include "qrbreplay/replay/Replayer.h"

namespace QRB {
namespace Replay {

struct StreamRefusal {
  std::size_t file;  // in the group's files
  std::size_t fileLine;
  std::string reason;
};

struct StreamItem {
  GroupMoment at;
  std::uint64_t line = 0;  // the host's line number, across its files
  EnvChange change;
  std::unique_ptr<StreamRefusal> refusal;  // set for a refused line, `change` then empty
};

struct StreamChunk {
  std::vector<StreamItem> items;
  // The last line read: what comes next stands after it.
  GroupMoment upTo{INT64_MIN, false};
  std::uint64_t upToLine = 0;
  bool last = false;
};

struct HostReplayOptions {
  std::size_t maxLineBytes = kDefaultMaxTraceLineBytes;
  bool keepGoing = false;
};

struct HostSummary {
  std::vector<std::string> files;  // shown names, in the order read
  std::size_t lines = 0;           // the host's lines, comments included
  std::size_t events = 0;
  std::size_t refused = 0;
  std::optional<std::int64_t> firstTime;
  std::optional<std::int64_t> lastTime;
  std::size_t environments = 0;  // in its cache at the end
  std::size_t linesBack = 0;     // lines whose time is before an earlier line's
  std::uint64_t mostBack = 0;    // by how much at most, in nanoseconds
  bool stopped = false;          // at a refused line, without keepGoing
};

class HostReplay {
 public:
  HostReplay(const GroupHost& host, const std::vector<TraceFile>& groupFiles,
             HostReplayOptions options);
  ~HostReplay();
  HostReplay(const HostReplay&) = delete;
  HostReplay& operator=(const HostReplay&) = delete;

  // Appends the next lines' items to `chunk` until it holds `maxItems` or
  // `maxLines` lines were read, or the lines end; true while lines remain.
  bool fill(StreamChunk& chunk, std::size_t maxItems, std::size_t maxLines);
  // Closes the file being read, and gives the envelopes' buffers back, until
  // the next fill.
  void suspend() {
    reader.suspend();
    envelopes.release();
  }
  // Not owned; called inside fill. Before the first fill.
  void addObserver(ReplayObserver* observer) { replayer.addObserver(observer); }

  const std::string& name() const { return hostName; }
  const QRBEID& host() const { return hostEid; }
  const QRBEnvCache& cache() const { return replayer.envCache(); }
  // Final once fill returned false.
  const HostSummary& summary() const { return stats; }
  const std::string& failure() const { return failed; }

 private:
  class WatchedCache;
  struct FileRole {
    std::size_t groupFile;
    bool shared;
    QRBEID firstHost;
  };

  bool ownsLine(const LineEnvelope& envelope, std::size_t file);
  // Where the line just read stands in the group's order, by its time.
  void see(const std::optional<std::int64_t>& time);
  void refuse(StreamChunk& chunk, const std::string& reason);
  void takeChanges(StreamChunk& chunk);

  std::string hostName;
  QRBEID hostEid;
  HostReplayOptions options;
  std::vector<FileRole> roles;
  TraceFileReader reader;
  LineEnvelopeReader envelopes;
  boost::intrusive_ptr<WatchedCache> watched;
  std::ostringstream discarded;
  Replayer replayer;
  HostSummary stats;
  std::string failed;
  bool ended = false;
  // The host of the lines without one in the file being read.
  std::size_t roleFile = static_cast<std::size_t>(-1);
  QRBEID fileHost;
  GroupMoment last{INT64_MIN, false};
  std::optional<std::int64_t> lastOwnTime;
  std::uint64_t lineNumber = 0;
  std::string line;
};

}  // namespace Replay
}  // namespace QRB
