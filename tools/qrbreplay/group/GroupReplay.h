// GroupReplay: the hosts of a group replayed in parallel, each into its own
// cache (HostReplay.h), and their changes compared in the time order of all
// hosts' lines merged (GroupComparison.h).
//
//   QRB::Replay::GroupReplay group(std::move(plan), options);
//   group.setRefusalHandler([&](std::size_t host, const StreamRefusal& r) { ...; return true; });
//   std::string reason;
//   if (!group.run(reason)) fail(reason);                 // exit code 2
//   for (const auto& d : group.disagreements()) ...
//   group.host(i).cache();                                // each host's cache at the end
//
// Threads: up to options.jobs threads replay the hosts, a piece at a time
// (HostReplay::fill: a chunk of a few thousand changes at most), and the
// thread that calls run merges them: a k-way merge by (time, host, line) of
// the hosts' streams, each a queue of at most a few chunks. The merge hands
// each change, in that order, to the shard of the comparison that compares
// its environment: with fewer than 6 jobs, the merge itself; with more, one
// shard for every 3 jobs (at most kMaxShards), each on a thread of its own,
// fed in batches through a queue of its own. The comparison of an
// environment depends only on that environment's changes, so shards give
// the verdict one comparison gives. A host whose
// queue is full waits, without holding a thread, until the merge has taken
// a chunk of it, so however many hosts there are, threads never wait for
// each other in a circle, and the memory in flight stays within about
// kStreamBudget changes in all (chunks are smaller the more hosts there are).
// With more than kOpenHosts hosts, each closes its file between pieces, so
// that no more than `jobs` files and their buffers are open at once.
//
// The refusal handler hears each refused line in merged order, on the thread
// that calls run, so what it writes does not depend on how the threads ran.
// A listener hears each environment's changes and breaks in merged order,
// from the thread of that environment's shard: calls about different
// environments may come from different threads at once. A handler that returns false stops the run
// (run returns true; the comparison is then partial). A host that fails (a file that cannot be
// read, a line there is no memory for) stops every host, and run returns false with its reason.
//
// Seams for other writers of a group: each host's replay takes observers as
// the one-host replay does (host(i).addObserver, before run; called on the
// threads that replay, one host's one at a time), and the comparison takes a
// listener that hears every change and disagreement (setListener, above).
//
// One run per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qrbreplay/group/GroupComparison.h"
#include "qrbreplay/group/HostReplay.h"
#include "qrbreplay/group/TraceScan.h"

namespace QRB {
namespace Replay {

constexpr std::size_t kStreamBudget = std::size_t(1) << 17;
constexpr std::size_t kOpenHosts = 64;
constexpr std::size_t kMaxShards = 8;

struct GroupOptions {
  std::size_t jobs = 1;
  HostReplayOptions host;
  std::int64_t settle = 5 * kNanosecondsPerSecond;
};

// The threads a run may take by default: the cores the process may run on
// (sched_getaffinity), or std::thread::hardware_concurrency, at least 1.
std::size_t defaultJobs();

// Scans the files (TraceScan.h) on up to `jobs` threads; false with the
// first failure's reason (in the files' order).
bool scanTraceFiles(const std::vector<TraceFile>& files, std::size_t maxLineBytes, std::size_t jobs,
                    std::vector<FileScan>& scans, std::string& reason);

class GroupReplay {
 public:
  using RefusalHandler = std::function<bool(std::size_t host, const StreamRefusal& refusal)>;

  GroupReplay(GroupPlan plan, GroupOptions options);
  ~GroupReplay();
  GroupReplay(const GroupReplay&) = delete;
  GroupReplay& operator=(const GroupReplay&) = delete;

  const GroupPlan& plan() const { return groupPlan; }
  std::size_t hostCount() const { return hosts.size(); }
  HostReplay& host(std::size_t index) { return *hosts[index]; }
  const HostReplay& host(std::size_t index) const { return *hosts[index]; }
  void setRefusalHandler(RefusalHandler handler) { onRefusal = std::move(handler); }
  // Not owned; before run. Called by every shard of the comparison
  // (GroupComparison.h's ComparisonListener), see above.
  void setListener(ComparisonListener* listener);

  bool run(std::string& reason);

  // The comparison, once run returned (GroupComparison.h): the environments
  // some host holds; the open disagreements, by environment, then field; the
  // resolved ones, by end, then environment and field.
  std::size_t environments() const;
  std::size_t disagreementCount() const;
  std::vector<OpenDisagreement> disagreements() const;
  std::size_t resolvedCount() const;
  void visitResolved(const std::function<void(const ResolvedDisagreement&)>& visit) const;

 private:
  struct Scheduler;
  class Shards;

  GroupPlan groupPlan;
  GroupOptions options;
  std::vector<std::unique_ptr<HostReplay>> hosts;
  // The comparison's shards: each environment is compared by one of them.
  std::vector<std::unique_ptr<GroupComparison>> comparisons;
  RefusalHandler onRefusal;
};

// The shard of the comparison that compares `env`.
std::size_t shardOf(const QRBEID& env, std::size_t shards);

}  // namespace Replay
}  // namespace QRB
