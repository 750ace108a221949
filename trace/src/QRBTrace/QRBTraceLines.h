// QRBTraceLines: the recorder's lines in memory, in the order of their times:
// the lines waiting for the file, in chunks, and the ring of the last ones.
// Not exported.
//
//   Details::QRBTraceLines lines(10000, true, clock);
//   std::unique_ptr<Details::QRBTraceChunk> fresh;
//   Details::QRBTraceLines::Place place;
//   while (lines.place(line.size() + 1, fresh, place) == QRBTraceLines::kNeedChunk)
//     fresh = std::make_unique<Details::QRBTraceChunk>(line.size() + 1);  // std::bad_alloc
//   writeTraceTime(&line[timeAt], place.time);
//   lines.fill(place, line);
//   // The file's writer, one at a time:
//   while (Details::QRBTraceChunk* chunk = lines.takeSealed()) { write it; lines.release(chunk); }
//
// Threads meet at one short lock, and only there: under it a line gets its
// time (so times never decrease down the trace), its place in the chunk being
// filled and its number in the ring, which is the order of the trace. The
// line is copied to its place and into the ring outside it, each thread into
// its own memory, so that the lock is held for about the time of a clock read
// and the copies of several threads go on at once.
//
// A chunk holds kTraceBufferBytes of whole lines (a longer line has a chunk
// of its own). When the next line does not fit, the chunk is sealed and a new
// one (a spare, or one the caller makes) is filled, unless kMostSealedChunks
// wait already: then the line waits for the writer. sealCurrent() seals the
// chunk before it is full (a flush). The writer takes sealed chunks in the order
// they were sealed, once every line placed in them is copied in: it waits for
// the copies that are still going on, which take no lock and call nothing, so
// the wait is short. Written chunks are kept as spares (two at most) or freed.
//
// The ring: ringLines slots, made at construction (64 bytes each); a line's
// slot is its number modulo ringLines, and a slot has a lock of its own, so
// that a dump copies the ring without holding up the lines. ring() gives the
// last ringLines lines, oldest first, but for those placed and not yet copied
// in when it looked.
//
// Not supported: two writers at once (the caller's file lock keeps them
// apart); a clock that places a line (it runs under the lock).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace QRB {
namespace Details {

/// A lock for sections of a few dozen nanoseconds: a thread that finds it
/// held spins (the holder is about done), and after a while yields its core
/// instead (the holder may have been preempted). A mutex would put it to sleep
/// in the kernel, and a sleep and a wake-up cost many times the section.
class QRBSpinLock {
 public:
  void lock() noexcept {
    // The acquire exchange pairs with unlock's release store: what the last
    // holder wrote is seen by the next one.
    for (int spins = 0; held.exchange(true, std::memory_order_acquire);) {
      // Wait by reading, which keeps the line shared until it is let go.
      while (held.load(std::memory_order_relaxed)) waitABit(spins);
    }
  }
  void unlock() noexcept { held.store(false, std::memory_order_release); }

  /// One turn of a wait for another thread: a pause, and after a while a yield.
  static void waitABit(int& spins) noexcept {
    if (++spins < kSpinsBeforeYield) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#elif defined(__aarch64__)
      asm volatile("yield");
#endif
    } else {
      std::this_thread::yield();
    }
  }

 private:
  static constexpr int kSpinsBeforeYield = 1000;
  std::atomic<bool> held{false};
};

/// Sealed chunks that may wait for the writer: past them, lines wait for it.
/// With the chunk being filled and the one being written, at most four
/// chunks of lines are in memory and not yet in the file.
constexpr std::size_t kMostSealedChunks = 2;

/// Whole lines, each ending in '\n', waiting for the file.
struct QRBTraceChunk {
  explicit QRBTraceChunk(std::size_t capacity);

  std::unique_ptr<char[]> data;
  const std::size_t capacity;
  // Set when the chunk is sealed, under the lock; final then.
  std::size_t reserved = 0;
  std::uint64_t lines = 0;
  QRBTraceChunk* next = nullptr;
  /// Bytes copied in, counted in kCopyCounts counters, each on a cache line
  /// of its own, that threads share by turns: one for all would have every
  /// line of every thread meet at it. Each copy adds its bytes with release;
  /// the writer's acquire loads that find them all pair with those adds, so
  /// it reads every copy whole.
  void countCopy(std::size_t bytes) noexcept;
  /// Whether every byte placed is copied in (once the chunk is sealed).
  bool allCopied() const noexcept;
  /// Ready for use again: no copy into it is left.
  void reset() noexcept;

 private:
  static constexpr std::size_t kCopyCounts = 8;
  struct alignas(64) CopyCount {
    std::atomic<std::size_t> bytes{0};
  };
  CopyCount copied[kCopyCounts];
};

class QRBTraceLines {
 public:
  /// Where a line goes.
  struct Place {
    QRBTraceChunk* chunk = nullptr;  // null: to no file
    std::size_t at = 0;
    std::uint64_t number = 0;  // from 0, in the order of the trace
    std::int64_t time = 0;
    bool sealed = false;  // a chunk was sealed for it: there is one to write
  };
  enum Outcome { kPlaced, kClosed, kNeedChunk, kWriterBehind };

  /// `chunked`: lines go to a file. `clock` empty: the system clock. Throws
  /// std::bad_alloc when the ring's slots cannot be made.
  QRBTraceLines(std::size_t ringLines, bool chunked, std::function<std::int64_t()> clock);
  ~QRBTraceLines();
  QRBTraceLines(const QRBTraceLines&) = delete;
  QRBTraceLines& operator=(const QRBTraceLines&) = delete;

  /// Gives a line of `bytes` (its '\n' included) its time, number and place.
  /// kNeedChunk: no chunk has room, and none is spare; the caller makes one of
  /// at least `bytes` into `fresh` and calls again (which takes it).
  /// kWriterBehind: the chunk is full and kMostSealedChunks wait for the
  /// writer already; the caller writes them (or waits for the one who does)
  /// and calls again. kClosed: nothing more is placed. Once placed, the line
  /// must be filled.
  Outcome place(std::size_t bytes, std::unique_ptr<QRBTraceChunk>& fresh, Place& place);
  /// Copies `line` and its '\n' to its place and into the ring, without an
  /// allocation: into the slot's text where it has room, else by handing
  /// `line`'s text to the slot and taking the slot's old one.
  void fill(const Place& place, std::string& line) noexcept;

  /// Seals the chunk being filled, if it holds a line; how many sealed chunks
  /// wait for the writer then.
  std::size_t sealCurrent();
  /// Seals the chunk being filled and places nothing more.
  void close();
  bool closed() const { return isClosed.load(std::memory_order_relaxed); }

  /// The writer's, one at a time: the oldest sealed chunk not yet taken,
  /// every line of it copied in; null when none is sealed.
  QRBTraceChunk* takeSealed();
  /// A taken chunk is done with: kept as a spare or freed.
  void release(QRBTraceChunk* chunk) noexcept;
  /// Sealed chunks not yet taken.
  std::size_t sealedChunks() const;

  /// The last ringLines lines, oldest first. Throws std::bad_alloc.
  std::vector<std::string> ring() const;
  /// Lines placed so far.
  std::uint64_t placed() const { return placedLines.load(std::memory_order_relaxed); }

 private:
  // A cache line each: consecutive lines, which several threads fill at
  // once, are in consecutive slots.
  struct alignas(64) RingSlot {
    mutable QRBSpinLock lock;
    bool valid = false;
    std::uint64_t number = 0;
    std::string line;
  };

  // Called with the lock held.
  void sealCurrentLocked();

  // Threads that record read the fields of each group below, and the lock
  // holder writes the third: one cache line each, so that the spinning on
  // the lock, the holder's writes and the reads of the others do not take
  // lines from one another.
  const std::size_t ringLines;
  const bool chunked;
  const std::function<std::int64_t()> clock;
  const std::unique_ptr<RingSlot[]> slots;
  // Set once, under the lock; read without it only to skip work early.
  std::atomic<bool> isClosed{false};

  alignas(64) mutable QRBSpinLock lock;

  // Guarded by the lock.
  alignas(64) QRBTraceChunk* current = nullptr;
  std::size_t currentAt = 0;
  std::uint64_t currentLines = 0;
  std::uint64_t nextNumber = 0;
  // Stored under the lock, read by placed() without it.
  std::atomic<std::uint64_t> placedLines{0};
  QRBTraceChunk* sealedHead = nullptr;
  QRBTraceChunk* sealedTail = nullptr;
  std::size_t sealedCount = 0;
  QRBTraceChunk* spares = nullptr;
  std::size_t spareCount = 0;
};

}  // namespace Details
}  // namespace QRB
