#include "QRBTraceLines.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

#include "QRBTraceFile.h"

namespace QRB {
namespace Details {
namespace {

// Written chunks kept for the next ones, so that lines seldom wait for an
// allocation: one being filled while another is written, and one more.
constexpr std::size_t kSpareChunks = 2;

std::int64_t systemTime() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void freeChunks(QRBTraceChunk* chunk) noexcept {
  while (chunk != nullptr) delete std::exchange(chunk, chunk->next);
}

// Which of a chunk's copy counters this thread adds to.
std::size_t threadCopyCount() noexcept {
  static std::atomic<std::size_t> threads{0};
  thread_local const std::size_t mine = threads.fetch_add(1, std::memory_order_relaxed);
  return mine;
}

}  // namespace

QRBTraceChunk::QRBTraceChunk(std::size_t capacity_)
    : data(new char[capacity_]), capacity(capacity_) {}

void QRBTraceChunk::countCopy(std::size_t bytes) noexcept {
  copied[threadCopyCount() % kCopyCounts].bytes.fetch_add(bytes, std::memory_order_release);
}

bool QRBTraceChunk::allCopied() const noexcept {
  // Each counter only grows until the chunk is reset, so the sum of loads
  // made one after the other reaches `reserved` only when every copy is in.
  std::size_t sum = 0;
  for (const CopyCount& count : copied) sum += count.bytes.load(std::memory_order_acquire);
  return sum == reserved;
}

void QRBTraceChunk::reset() noexcept {
  reserved = 0;
  lines = 0;
  // The next copies come after the lock that hands the chunk out again.
  for (CopyCount& count : copied) count.bytes.store(0, std::memory_order_relaxed);
}

QRBTraceLines::QRBTraceLines(std::size_t ringLines_, bool chunked_,
                             std::function<std::int64_t()> clock_)
    : ringLines(ringLines_),
      chunked(chunked_),
      clock(std::move(clock_)),
      slots(ringLines_ > 0 ? new RingSlot[ringLines_] : nullptr) {}

QRBTraceLines::~QRBTraceLines() {
  delete current;
  freeChunks(sealedHead);
  freeChunks(spares);
}

QRBTraceLines::Outcome QRBTraceLines::place(std::size_t bytes,
                                            std::unique_ptr<QRBTraceChunk>& fresh, Place& place) {
  const std::lock_guard<QRBSpinLock> guard(lock);
  if (isClosed.load(std::memory_order_relaxed)) return kClosed;
  place.sealed = false;
  if (chunked) {
    if (current == nullptr || currentAt + bytes > current->capacity) {
      if (current != nullptr && sealedCount >= kMostSealedChunks) return kWriterBehind;
      QRBTraceChunk* next = nullptr;
      if (fresh != nullptr && fresh->capacity >= bytes) {
        next = fresh.release();
      } else if (spares != nullptr && spares->capacity >= bytes) {
        next = std::exchange(spares, spares->next);
        next->next = nullptr;
        --spareCount;
      } else {
        return kNeedChunk;
      }
      if (current != nullptr) {
        sealCurrentLocked();
        place.sealed = true;
      }
      current = next;
    }
    place.chunk = current;
    place.at = currentAt;
    currentAt += bytes;
    ++currentLines;
  }
  place.time = clock ? clock() : systemTime();
  place.number = nextNumber++;
  placedLines.store(placedLines.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return kPlaced;
}

void QRBTraceLines::fill(const Place& place, std::string& line) noexcept {
  if (place.chunk != nullptr) {
    char* to = place.chunk->data.get() + place.at;
    std::memcpy(to, line.data(), line.size());
    to[line.size()] = '\n';
    place.chunk->countCopy(line.size() + 1);
  }
  if (ringLines == 0) return;
  RingSlot& slot = slots[place.number % ringLines];
  const std::lock_guard<QRBSpinLock> guard(slot.lock);
  // A line that comes later than one a full turn of the ring newer is older
  // than anything the ring keeps.
  if (slot.valid && slot.number > place.number) return;
  // Copied where the slot has room: this thread's text stays in its own
  // caches for its next line. Else handed over, for the slot's old text: no
  // allocation either way.
  if (slot.line.capacity() >= line.size()) {
    slot.line.assign(line);
  } else {
    slot.line.swap(line);
  }
  slot.number = place.number;
  slot.valid = true;
}

void QRBTraceLines::sealCurrentLocked() {
  current->reserved = currentAt;
  current->lines = currentLines;
  if (sealedTail != nullptr) {
    sealedTail->next = current;
  } else {
    sealedHead = current;
  }
  sealedTail = current;
  ++sealedCount;
  current = nullptr;
  currentAt = 0;
  currentLines = 0;
}

std::size_t QRBTraceLines::sealCurrent() {
  const std::lock_guard<QRBSpinLock> guard(lock);
  if (current != nullptr && currentLines > 0) sealCurrentLocked();
  return sealedCount;
}

void QRBTraceLines::close() {
  const std::lock_guard<QRBSpinLock> guard(lock);
  isClosed.store(true, std::memory_order_relaxed);
  if (current != nullptr && currentLines > 0) sealCurrentLocked();
}

QRBTraceChunk* QRBTraceLines::takeSealed() {
  QRBTraceChunk* chunk = nullptr;
  {
    const std::lock_guard<QRBSpinLock> guard(lock);
    chunk = sealedHead;
    if (chunk == nullptr) return nullptr;
    sealedHead = chunk->next;
    if (sealedHead == nullptr) sealedTail = nullptr;
    --sealedCount;
    chunk->next = nullptr;
  }
  // Lines placed before the seal may still be on their way in.
  for (int spins = 0; !chunk->allCopied();) {
    QRBSpinLock::waitABit(spins);
  }
  return chunk;
}

void QRBTraceLines::release(QRBTraceChunk* chunk) noexcept {
  {
    const std::lock_guard<QRBSpinLock> guard(lock);
    if (spareCount < kSpareChunks && chunk->capacity == kTraceBufferBytes) {
      // No copy into it is left: takeSealed saw them all.
      chunk->reset();
      chunk->next = spares;
      spares = chunk;
      ++spareCount;
      return;
    }
  }
  delete chunk;
}

std::size_t QRBTraceLines::sealedChunks() const {
  const std::lock_guard<QRBSpinLock> guard(lock);
  return sealedCount;
}

std::vector<std::string> QRBTraceLines::ring() const {
  std::vector<std::string> lines;
  if (ringLines == 0) return lines;
  std::uint64_t end = 0;
  {
    const std::lock_guard<QRBSpinLock> guard(lock);
    end = nextNumber;
  }
  const std::uint64_t begin = end > ringLines ? end - ringLines : 0;
  lines.reserve(static_cast<std::size_t>(end - begin));
  for (std::uint64_t number = begin; number < end; ++number) {
    const RingSlot& slot = slots[number % ringLines];
    const std::lock_guard<QRBSpinLock> guard(slot.lock);
    if (slot.valid && slot.number == number) lines.push_back(slot.line);
  }
  return lines;
}

}  // namespace Details
}  // namespace QRB
