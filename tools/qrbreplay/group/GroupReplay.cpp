#include "qrbreplay/group/GroupReplay.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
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
  std::vector<std::thread> threads;
  const std::size_t count = std::min(std::max<std::size_t>(jobs, 1), files.size());
  for (std::size_t t = 1; t < count; ++t) threads.emplace_back(scanSome);
  scanSome();
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!ok[i]) {
      reason = reasons[i];
      return false;
    }
  }
  return true;
}

GroupReplay::GroupReplay(GroupPlan plan, GroupOptions options_)
    : groupPlan(std::move(plan)),
      options(options_),
      compared(groupPlan.hosts.size(), options_.settle) {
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
    for (std::size_t t = 0; t < threadCount; ++t) threads.emplace_back([this] { work(); });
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

  void work() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      workReady.wait(guard, [this] { return stopping || !ready.empty() || live == 0; });
      if (stopping || ready.empty()) return;
      const std::size_t h = ready.front();
      ready.pop_front();
      guard.unlock();
      HostReplay& host = *group.hosts[h];
      StreamChunk chunk;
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

  // The host's next chunk, waiting for it; false once the run stops.
  bool take(std::size_t h, StreamChunk& chunk) {
    std::unique_lock<std::mutex> guard(lock);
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
  std::size_t live;
  bool stopping = false;
  std::string failure;
  std::size_t queueChunks = 4;
  std::size_t chunkItems = 4096;
  std::size_t chunkLines = 16384;
  bool suspendFiles = false;
  std::vector<std::thread> threads;
};

bool GroupReplay::run(std::string& reason) {
  const std::size_t count = hosts.size();
  if (count == 0) return true;
  Scheduler scheduler(*this, options.jobs);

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
    if (head.next < head.chunk.items.size()) {
      const StreamItem& item = head.chunk.items[head.next++];
      if (item.refusal) {
        if (onRefusal && !onRefusal(h, *item.refusal)) stopped = true;
      } else {
        compared.apply(h, item.change, item.at);
      }
      order.push(keyOf(h));
    } else if (!head.chunk.last) {
      head.chunk = StreamChunk();
      head.next = 0;
      if (!scheduler.take(h, head.chunk)) break;
      order.push(keyOf(h));
    }
  }
  scheduler.stop();
  reason = scheduler.failed();
  return reason.empty();
}

}  // namespace Replay
}  // namespace QRB
