#include "QRBLibCore/QRBErrors.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include <pthread.h>

#include "QRBCommon/QRBAssert.h"
#include "QRBCommon/QRBFormat.h"
#include "QRBCommon/QRBText.h"
#include "QRBErrorsWithoutArguments.h"
#include "QRBLibCore/QRBTLS.h"

namespace QRB {

// The three static objects below depend on each other in this order, and only
// the order within one translation unit is fixed, so they share this file
// (the registry is constant-initialised besides, so it is never seen before
// QRBLibErrors is in it; the installer of the registry's fork handlers beside
// them has nothing to undo). At unload they go in reverse: the holder first (its
// destructor discards the unloading thread's record, then deletes the key),
// then the registry, then QRBLibErrors. Other threads' records go when those threads end; a thread
// that ends after the key was deleted gets no call into this (maybe unmapped)
// library, and its record is lost with the process.

QRBErrorMap QRBLibErrors = {
    {-2, "The request was timed out"},
    {-3, "The request was cancelled"},
    {-4, "Connection to qrbagent was closed"},
    {-5, "Can't parse qrbagent message"},
    {-6, "Invalid parameters was specified"},
    {-7, "Invalid vocabulary was specified or vocabulary is missing"},
    {-8, "The request was not properly initialized"},
    {-18, "No more disk space available"},
};

namespace {

// The registry of error maps: an array of map addresses with room to grow. A
// registration, under the mutex, writes the new address into the first free
// slot and then publishes the larger count; a full array is replaced by a
// copy twice its size, published with one atomic store. A lookup loads the
// current array and its count and reads only the slots below that count,
// which no registration writes again, so it takes no lock and sees the
// registry before or after a registration, never during one. Replaced arrays
// stay until unload (a lookup may still be walking one); as each is half the
// size of the next, all of them together take less room than the current one,
// so the registry's memory grows with the number of maps, not its square.
struct MapArray {
  const QRBErrorMap** maps;
  std::size_t capacity;
  std::atomic<std::size_t> count;
  MapArray* older;
};

const QRBErrorMap* initialMaps[] = {&QRBLibErrors};
MapArray initialArray{initialMaps, 1, {1}, nullptr};

void lockRegistryForFork() noexcept;
void unlockRegistryAfterFork() noexcept;

// Constant-initialised (constexpr constructor, no allocation), so the registry
// holds QRBLibErrors before any code of this or another library runs.
class Registry {
 public:
  constexpr Registry() : published(&initialArray), newest(nullptr) {}
  // Unload: lookups from later static destructors see QRBLibErrors alone.
  ~Registry() {
    published.store(&initialArray, std::memory_order_release);
    while (newest != nullptr) {
      MapArray* array = std::exchange(newest, newest->older);
      delete[] array->maps;
      delete array;
    }
  }
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Calls `visit` with each registered map in the order of registration until
  // it returns true. The acquire loads pair with the release stores in add:
  // the pointer's with the array's contents (its count and slots written
  // before it was published), the count's with the slot written just before
  // that count was stored. Relaxed would let a lookup on another core read a
  // count whose last slot it does not see yet.
  template <class Visit>
  void forEach(Visit visit) const {
    const MapArray& array = *published.load(std::memory_order_acquire);
    const std::size_t count = array.count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
      if (visit(*array.maps[i])) return;
    }
  }

  void add(const QRBErrorMap* map) {
    std::lock_guard<std::mutex> guard(mutex);
    // Only writers store, and they hold the mutex: relaxed loads see their own.
    MapArray* array = published.load(std::memory_order_relaxed);
    const std::size_t count = array->count.load(std::memory_order_relaxed);
    if (std::find(array->maps, array->maps + count, map) != array->maps + count) return;
    if (count < array->capacity) {
      array->maps[count] = map;
      array->count.store(count + 1, std::memory_order_release);
      return;
    }
    // The allocations come first: when one fails, nothing has changed.
    std::unique_ptr<const QRBErrorMap*[]> maps(new const QRBErrorMap*[2 * count]);
    std::unique_ptr<MapArray> grown(new MapArray{maps.get(), 2 * count, {count + 1}, newest});
    std::copy(array->maps, array->maps + count, maps.get());
    maps[count] = map;
    maps.release();
    newest = grown.release();
    published.store(newest, std::memory_order_release);
  }

  void lockForFork() noexcept { mutex.lock(); }
  void unlockAfterFork() noexcept { mutex.unlock(); }

 private:
  std::atomic<MapArray*> published;
  std::mutex mutex;
  // Every array allocated, newest first.
  MapArray* newest;
};

Registry registry;

void lockRegistryForFork() noexcept { registry.lockForFork(); }
void unlockRegistryAfterFork() noexcept { registry.unlockAfterFork(); }

// A child that fork() made while another thread registered must find the
// registry's mutex free: the fork waits for the registration, and both
// processes unlock afterwards. Installed at load, before any thread of a
// module can register (installed later, from a function-local static, the
// guard of its initialisation could itself be left taken in a child).
struct ForkHandlers {
  ForkHandlers() noexcept {
    pthread_atfork(lockRegistryForFork, unlockRegistryAfterFork, unlockRegistryAfterFork);
  }
};
const ForkHandlers forkHandlers;

QRBTLS<QRBRequestErrorData> lastError;

const char* const* findText(const QRBErrorMap& map, std::int32_t code) {
  auto found = map.find(code);
  return found == map.end() ? nullptr : &found->second;
}

// The map given first, then the registered maps in the order of registration.
const char* lookUpText(const QRBErrorMap& map, std::int32_t code) {
  const char* const* text = findText(map, code);
  if (text == nullptr) {
    registry.forEach([&](const QRBErrorMap& registered) {
      text = findText(registered, code);
      return text != nullptr;
    });
  }
  return text == nullptr ? nullptr : *text;
}

}  // namespace

void addErrorMap(const QRBErrorMap* map) {
  QRB_ASSERT(map != nullptr);
  if (map == nullptr) return;
  registry.add(map);
}

bool vformatError(const QRBErrorMap& map, std::int32_t code, std::string* out, va_list args) {
  QRB_ASSERT(out != nullptr);
  if (out == nullptr) return false;

  const char* text = lookUpText(map, code);
  if (text == nullptr) {
    *out = formatText("unknown error : %d", code);
    return false;
  }
  *out = vformatText(text, args);
  return true;
}

namespace Details {

bool formatErrorWithoutArguments(const QRBErrorMap& map, std::int32_t code, std::string* out) {
  QRB_ASSERT(out != nullptr);
  if (out == nullptr) return false;

  const char* text = lookUpText(map, code);
  if (text == nullptr) {
    *out = formatText("unknown error : %d", code);
    return false;
  }
  // printf with no arguments, except that a conversion is kept as written
  // instead of reading an argument that is not there.
  std::string result;
  for (const char* c = text; *c != '\0' && result.size() < kFormatBufferSize - 1; ++c) {
    result += *c;
    if (c[0] == '%' && c[1] == '%') ++c;
  }
  *out = std::move(result);
  return true;
}

}  // namespace Details

bool formatError(const QRBErrorMap& map, std::int32_t code, std::string* out, ...) {
  va_list args;
  va_start(args, out);
  bool found = vformatError(map, code, out, args);
  va_end(args);
  return found;
}

std::string formatErrorWithCode(const QRBErrorMap& map, std::int32_t code, ...) {
  std::string text;
  va_list args;
  va_start(args, code);
  vformatError(map, code, &text, args);
  va_end(args);
  return "#" + intToStr(code) + " " + text;
}

void setLastErrorData(const QRBRequestErrorData& data) { lastError.get() = data; }

const QRBRequestErrorData& getLastErrorData() { return lastError.get(); }

}  // namespace QRB
