#include "qrbreplay/group/GroupReplay.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <queue>
#include <thread>
#include <tuple>
#include <utility>

namespace QRB {
namespace Replay {

std::size_t defaultJobs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

bool scanTraceFiles(const std::vector<TraceFile>& files, std::size_t maxLineBytes, std::size_t jobs,
                    std::vector<FileScan>& scans, std::string& reason) {
  scans.assign(files.size(), FileScan());
  std::vector<std::string> reasons(files.size());
  std::vector<char> ok(files.size(), 1);
  std::atomic<std::size_t> nextFile{0};
  const auto scanSome = [&] {
    for (std::size_t i; (i = nextFile.fetch_add(1)) < files.size();) {
      ok[i] = scanTraceFile(files[i], maxLineBytes, scans[i], reasons[i]) ? 1 : 0;
    }
  };
  // What a thread's scan threw (this one's included), rethrown here once all
  // have ended; the others stop taking files.
  std::mutex failureLock;
  std::exception_ptr failure;
  const auto scanCaught = [&]() noexcept {
    try {
      scanSome();
    } catch (...) {
      nextFile = files.size();
      const std::lock_guard<std::mutex> guard(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  {
    // Joined however this block is left, a thread that cannot start included.
    struct Joined {
      std::vector<std::thread> threads;
      ~Joined() {
        for (std::thread& thread : threads) thread.join();
      }
    } started;
    const std::size_t count = std::min(std::max<std::size_t>(jobs, 1), files.size());
    try {
      for (std::size_t t = 1; t < count; ++t) started.threads.emplace_back(scanCaught);
    } catch (...) {
      nextFile = files.size();
      throw;
    }
    scanCaught();
  }
  if (failure) std::rethrow_exception(failure);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!ok[i]) {
      reason = reasons[i];
      return false;
    }
  }
  return true;
}

GroupReplay::GroupReplay(GroupPlan plan, GroupOptions options_)
    : groupPlan(std::move(plan)), options(options_) {
  // A shard of the comparison for every few threads of replay; one (in the
  // merge itself) for up to three.
  const std::size_t shards = std::clamp<std::size_t>(options.jobs / 3, 1, kMaxShards);
  for (std::size_t s = 0; s < shards; ++s) {
    comparisons.push_back(
        std::make_unique<GroupComparison>(groupPlan.hosts.size(), options.settle));
  }
  for (const GroupHost& host : groupPlan.hosts) {
    hosts.push_back(std::make_unique<HostReplay>(host, groupPlan.files, options.host));
  }
}

GroupReplay::~GroupReplay() = default;

// The hosts' queues of chunks, the hosts ready to run, and the threads that
// run them. One lock guards all of it; it is taken once per chunk on either
// side, never while a host replays or the merge compares.
struct GroupReplay::Scheduler {
  struct Queue {
    std::deque<StreamChunk> chunks;
    bool waiting = false;  // its queue was full: it runs again once the merge takes a chunk
  };

  Scheduler(GroupReplay& group_, std::size_t jobs)
      : group(group_), queues(group_.hosts.size()), live(group_.hosts.size()) {
    const std::size_t count = group.hosts.size();
    queueChunks = count > 1000 ? 2 : 4;
    chunkItems = std::clamp<std::size_t>(
        kStreamBudget / (std::max<std::size_t>(count, 1) * queueChunks), 16, 4096);
    chunkLines = 4 * chunkItems;
    suspendFiles = count > kOpenHosts;
    for (std::size_t h = 0; h < count; ++h) ready.push_back(h);
    const std::size_t threadCount = std::min(std::max<std::size_t>(jobs, 1), count);
    try {
      for (std::size_t t = 0; t < threadCount; ++t) threads.emplace_back([this] { work(); });
    } catch (...) {
      stop();  // the destructor of one never made does not run
      throw;
    }
  }

  ~Scheduler() { stop(); }

  void stop() {
    {
      const std::lock_guard<std::mutex> guard(lock);
      stopping = true;
    }
    workReady.notify_all();
    chunkReady.notify_all();
    for (std::thread& thread : threads) {
      if (thread.joinable()) thread.join();
    }
  }

  // A thread that fails outside a host's replay (out of memory handing a
  // chunk over) stops the run with a reason, never the process.
  void work() noexcept {
    try {
      workOn();
    } catch (...) {
      const std::lock_guard<std::mutex> guard(lock);
      if (failure.empty()) failure = "out of memory";  // short: kept in place, no allocation
      stopping = true;
      workReady.notify_all();
      chunkReady.notify_all();
    }
  }

  void workOn() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      workReady.wait(guard, [this] { return stopping || !ready.empty() || live == 0; });
      if (stopping || ready.empty()) return;
      const std::size_t h = ready.front();
      ready.pop_front();
      StreamChunk chunk;
      if (!spares.empty()) {
        chunk = std::move(spares.back());
        spares.pop_back();
      }
      guard.unlock();
      // The merge's used chunk is emptied here: its records share their
      // configurations' counts with this host's cache, and are let go on the
      // thread that took them, not on the merge's.
      chunk.items.clear();
      chunk.upTo = GroupMoment{INT64_MIN, false};
      chunk.upToLine = 0;
      chunk.last = false;
      HostReplay& host = *group.hosts[h];
      const bool more = host.fill(chunk, chunkItems, chunkLines);
      if (suspendFiles) host.suspend();
      guard.lock();
      if (!host.failure().empty() && failure.empty()) {
        failure = host.failure();
        stopping = true;
        workReady.notify_all();
      }
      Queue& queue = queues[h];
      queue.chunks.push_back(std::move(chunk));
      if (!more) {
        if (--live == 0) workReady.notify_all();
      } else if (queue.chunks.size() < queueChunks) {
        ready.push_back(h);
      } else {
        queue.waiting = true;
      }
      // The merge is the only one that waits for chunks.
      chunkReady.notify_one();
    }
  }

  // The host's next chunk in place of `chunk`, which the merge has used,
  // waiting for it; false once the run stops.
  bool take(std::size_t h, StreamChunk& chunk) {
    std::unique_lock<std::mutex> guard(lock);
    if (spares.size() < kSpareChunks) spares.push_back(std::move(chunk));
    Queue& queue = queues[h];
    chunkReady.wait(guard, [&] { return stopping || !queue.chunks.empty(); });
    if (queue.chunks.empty()) return false;
    chunk = std::move(queue.chunks.front());
    queue.chunks.pop_front();
    if (queue.waiting) {
      queue.waiting = false;
      ready.push_back(h);
      workReady.notify_one();
    }
    return true;
  }

  std::string failed() {
    const std::lock_guard<std::mutex> guard(lock);
    return failure;
  }

  GroupReplay& group;
  std::mutex lock;
  std::condition_variable workReady;
  std::condition_variable chunkReady;
  std::vector<Queue> queues;
  std::deque<std::size_t> ready;
  // Chunks the merge has used, for the threads to fill again.
  static constexpr std::size_t kSpareChunks = 64;
  std::vector<StreamChunk> spares;
  std::size_t live;
  bool stopping = false;
  std::string failure;
  std::size_t queueChunks = 4;
  std::size_t chunkItems = 4096;
  std::size_t chunkLines = 16384;
  bool suspendFiles = false;
  std::vector<std::thread> threads;
};

// The comparison's shards, each an environment's share of the comparison on
// a thread of its own, fed in merged order by the merge: its only waits are
// for the merge's batches, and the merge's only wait on it is for room in its
// queue, so no wait goes round in a circle.
class GroupReplay::Shards {
 public:
  struct Item {
    std::size_t host;
    GroupMoment at;
    EnvChange change;
  };

  explicit Shards(std::vector<std::unique_ptr<GroupComparison>>& comparisons_)
      : comparisons(comparisons_), queues(comparisons_.size()), batches(comparisons_.size()) {
    if (comparisons.size() == 1) return;  // the merge compares itself
    try {
      for (std::size_t s = 0; s < comparisons.size(); ++s) {
        threads.emplace_back([this, s] { compare(s); });
      }
    } catch (...) {
      end();  // the destructor of one never made does not run
      throw;
    }
  }

  // Ends the shards' threads (when the run leaves by an exception, without
  // their last batches); what a shard threw is not rethrown here.
  ~Shards() {
    if (threads.empty()) return;
    end();
  }

  void apply(std::size_t host, StreamItem& item) {
    if (threads.empty()) {
      comparisons[0]->apply(host, item.change, item.at);
      return;
    }
    const std::size_t s = shardOf(item.change.env, comparisons.size());
    std::vector<Item>& batch = batches[s];
    batch.push_back(Item{host, item.at, std::move(item.change)});
    if (batch.size() >= kBatchItems) hand(s);
  }

  // Hands the last batches over and waits for every shard; rethrows what a
  // shard threw.
  void finish() {
    if (threads.empty()) return;
    for (std::size_t s = 0; s < queues.size(); ++s) {
      if (!batches[s].empty()) hand(s);
    }
    end();
    for (const Queue& queue : queues) {
      if (queue.failure) std::rethrow_exception(queue.failure);
    }
  }

 private:
  static constexpr std::size_t kBatchItems = 512;
  static constexpr std::size_t kQueuedBatches = 8;

  struct Queue {
    std::mutex lock;
    std::condition_variable filled;
    std::condition_variable emptied;
    std::deque<std::vector<Item>> batches;
    bool ended = false;
    std::exception_ptr failure;
  };

  void end() noexcept {
    for (Queue& queue : queues) {
      {
        const std::lock_guard<std::mutex> guard(queue.lock);
        queue.ended = true;
      }
      queue.filled.notify_one();
    }
    for (std::thread& thread : threads) thread.join();
    threads.clear();
  }

  void hand(std::size_t s) {
    Queue& queue = queues[s];
    {
      std::unique_lock<std::mutex> guard(queue.lock);
      queue.emptied.wait(guard, [&] { return queue.batches.size() < kQueuedBatches; });
      queue.batches.push_back(std::move(batches[s]));
    }
    queue.filled.notify_one();
    batches[s] = std::vector<Item>();
    batches[s].reserve(kBatchItems);
  }

  void compare(std::size_t s) {
    Queue& queue = queues[s];
    for (;;) {
      std::vector<Item> batch;
      {
        std::unique_lock<std::mutex> guard(queue.lock);
        queue.filled.wait(guard, [&] { return queue.ended || !queue.batches.empty(); });
        if (queue.batches.empty()) return;
        batch = std::move(queue.batches.front());
        queue.batches.pop_front();
      }
      queue.emptied.notify_one();
      // After a failure the rest is taken and dropped, so that the merge
      // never waits for room.
      if (queue.failure) continue;
      try {
        for (Item& item : batch) comparisons[s]->apply(item.host, item.change, item.at);
      } catch (...) {
        queue.failure = std::current_exception();
      }
    }
  }

  std::vector<std::unique_ptr<GroupComparison>>& comparisons;
  std::vector<Queue> queues;
  std::vector<std::vector<Item>> batches;  // being filled, by the merge
  std::vector<std::thread> threads;
};

bool GroupReplay::run(std::string& reason) {
  const std::size_t count = hosts.size();
  if (count == 0) return true;
  Scheduler scheduler(*this, options.jobs);
  Shards shards(comparisons);

  // Each host's chunk being merged, and where in it the merge is.
  struct Head {
    StreamChunk chunk;
    std::size_t next = 0;
  };
  std::vector<Head> heads(count);
  using Key = std::tuple<std::int64_t, std::size_t, std::uint64_t>;
  std::priority_queue<Key, std::vector<Key>, std::greater<Key>> order;
  // Where a host's stream stands: its next item, or, when its chunk is used
  // up, the last line the chunk covered (nothing of it comes before that).
  const auto keyOf = [&](std::size_t h) {
    const Head& head = heads[h];
    if (head.next < head.chunk.items.size()) {
      const StreamItem& item = head.chunk.items[head.next];
      return Key{item.at.time, h, item.line};
    }
    return Key{head.chunk.upTo.time, h, head.chunk.upToLine};
  };
  for (std::size_t h = 0; h < count; ++h) order.push(keyOf(h));
  bool stopped = false;
  while (!order.empty() && !stopped) {
    const std::size_t h = std::get<1>(order.top());
    order.pop();
    Head& head = heads[h];
    // The host's items while they come before every other host's next.
    for (;;) {
      if (head.next < head.chunk.items.size()) {
        StreamItem& item = head.chunk.items[head.next++];
        if (item.refusal) {
          if (onRefusal && !onRefusal(h, *item.refusal)) stopped = true;
        } else {
          shards.apply(h, item);
        }
      } else if (head.chunk.last) {
        break;
      } else {
        head.next = 0;
        if (!scheduler.take(h, head.chunk)) stopped = true;
      }
      if (stopped) break;
      const Key next = keyOf(h);
      if (!order.empty() && order.top() < next) {
        order.push(next);
        break;
      }
    }
  }
  shards.finish();
  scheduler.stop();
  reason = scheduler.failed();
  return reason.empty();
}

std::size_t shardOf(const QRBEID& env, std::size_t shards) {
  return GroupComparison::EidHash()(env) % shards;
}

std::size_t GroupReplay::environments() const {
  std::size_t total = 0;
  for (const auto& comparison : comparisons) total += comparison->environments();
  return total;
}

std::size_t GroupReplay::disagreementCount() const {
  std::size_t total = 0;
  for (const auto& comparison : comparisons) total += comparison->disagreementCount();
  return total;
}

std::vector<OpenDisagreement> GroupReplay::disagreements() const {
  std::vector<OpenDisagreement> all;
  for (const auto& comparison : comparisons) {
    const std::vector<OpenDisagreement> some = comparison->disagreements();
    all.insert(all.end(), some.begin(), some.end());
  }
  std::sort(all.begin(), all.end(), [](const OpenDisagreement& a, const OpenDisagreement& b) {
    return a.env != b.env ? a.env < b.env : a.field < b.field;
  });
  return all;
}

std::size_t GroupReplay::resolvedCount() const {
  std::size_t total = 0;
  for (const auto& comparison : comparisons) total += comparison->resolvedCount();
  return total;
}

void GroupReplay::visitResolved(
    const std::function<void(const ResolvedDisagreement&)>& visit) const {
  // Each shard's list is in the order its breaks closed, by end. The lists
  // are merged by end, and those of one end sorted by environment and field,
  // so that the order does not depend on how many shards there were; memory
  // is what closed at one moment.
  std::vector<GroupComparison::ResolvedCursor> cursors;
  std::vector<std::optional<ResolvedDisagreement>> heads;
  for (const auto& comparison : comparisons) {
    cursors.push_back(comparison->resolvedCursor());
    ResolvedDisagreement first;
    heads.push_back(cursors.back().next(first) ? std::optional<ResolvedDisagreement>(first)
                                               : std::nullopt);
  }
  std::vector<ResolvedDisagreement> moment;
  for (;;) {
    std::optional<std::int64_t> end;
    for (const auto& head : heads) {
      if (head && (!end || head->end < *end)) end = head->end;
    }
    if (!end) return;
    moment.clear();
    for (std::size_t s = 0; s < heads.size(); ++s) {
      while (heads[s] && heads[s]->end == *end) {
        moment.push_back(*heads[s]);
        ResolvedDisagreement next;
        heads[s] = cursors[s].next(next) ? std::optional<ResolvedDisagreement>(next) : std::nullopt;
      }
    }
    std::sort(moment.begin(), moment.end(),
              [](const ResolvedDisagreement& a, const ResolvedDisagreement& b) {
                return std::tie(a.env, a.field, a.start) < std::tie(b.env, b.field, b.start);
              });
    for (const ResolvedDisagreement& r : moment) visit(r);
  }
}

void GroupReplay::setListener(ComparisonListener* listener) {
  for (auto& comparison : comparisons) comparison->setListener(listener);
}

}  // namespace Replay
}  // namespace QRB
