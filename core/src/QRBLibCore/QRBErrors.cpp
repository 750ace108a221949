#include "QRBLibCore/QRBErrors.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include "QRBCommon/QRBAssert.h"
#include "QRBCommon/QRBFormat.h"
#include "QRBCommon/QRBText.h"
#include "QRBErrorsWithoutArguments.h"
#include "QRBLibCore/QRBTLS.h"

namespace QRB {

// The three static objects below depend on each other in this order, and only
// the order within one translation unit is fixed, so they share this file
// (the registry is constant-initialised besides, so it is never seen before
// QRBLibErrors is in it). At unload they go in reverse: the holder first (its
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

// The registry of error maps. A registration builds a new array (the old one
// and the new map) under the mutex and publishes it with one atomic store, so
// a lookup, which only loads the current array, sees the registry before or
// after a registration, never during one, and takes no lock. Old arrays stay
// until unload: a lookup may still be walking one, and they are a few
// pointers each.
struct MapList {
  std::size_t count;
  const QRBErrorMap* const* maps;
};

const QRBErrorMap* const initialMaps[] = {&QRBLibErrors};
const MapList initialList{1, initialMaps};

// Constant-initialised (constexpr constructor, no allocation), so the registry
// holds QRBLibErrors before any code of this or another library runs.
class Registry {
 public:
  constexpr Registry() : published(&initialList), newest(nullptr) {}
  // Unload: lookups from later static destructors see QRBLibErrors alone.
  ~Registry() {
    published.store(&initialList, std::memory_order_release);
    while (newest != nullptr) delete std::exchange(newest, newest->older);
  }
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The acquire pairs with the release store in add: the array and every
  // entry written into it before the store are visible to the lookup. Relaxed
  // would let a lookup on another core read the new count with stale entries.
  const MapList& current() const { return *published.load(std::memory_order_acquire); }

  void add(const QRBErrorMap* map) {
    std::lock_guard<std::mutex> guard(mutex);
    // Only writers store, and they hold the mutex: this is the current array.
    const MapList& old = *published.load(std::memory_order_relaxed);
    if (std::find(old.maps, old.maps + old.count, map) != old.maps + old.count) return;
    // The allocations come first: when one fails, nothing has changed.
    auto kept = std::make_unique<Kept>();
    kept->maps.reset(new const QRBErrorMap*[old.count + 1]);
    std::copy(old.maps, old.maps + old.count, kept->maps.get());
    kept->maps[old.count] = map;
    kept->list = MapList{old.count + 1, kept->maps.get()};
    kept->older = newest;
    newest = kept.release();
    published.store(&newest->list, std::memory_order_release);
  }

 private:
  // Every array ever published, newest first.
  struct Kept {
    std::unique_ptr<const QRBErrorMap*[]> maps;
    MapList list{0, nullptr};
    Kept* older = nullptr;
  };

  std::atomic<const MapList*> published;
  std::mutex mutex;
  Kept* newest;
};

Registry registry;

QRBTLS<QRBRequestErrorData> lastError;

const char* const* findText(const QRBErrorMap& map, std::int32_t code) {
  auto found = map.find(code);
  return found == map.end() ? nullptr : &found->second;
}

// The map given first, then the registered maps in the order of registration.
const char* lookUpText(const QRBErrorMap& map, std::int32_t code) {
  const char* const* text = findText(map, code);
  const MapList& registered = registry.current();
  const QRBErrorMap* const* maps = registered.maps;
  const QRBErrorMap* const* const end = maps + registered.count;
  for (; text == nullptr && maps != end; ++maps) text = findText(**maps, code);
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
