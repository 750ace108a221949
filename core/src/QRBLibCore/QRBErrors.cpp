#include "QRBLibCore/QRBErrors.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <utility>

#include <pthread.h>

#include "QRBCheckedFormat.h"
#include "QRBCommon/QRBAssert.h"
#include "QRBCommon/QRBFormat.h"
#include "QRBCommon/QRBLog.h"
#include "QRBCommon/QRBText.h"
#include "QRBErrorRegistry.h"
#include "QRBErrorsWithoutArguments.h"
#include "QRBLibCore/QRBTLS.h"
#include "QRBSpinPause.h"

namespace QRB {

// The three static objects below depend on each other in this order, and only
// the order within one translation unit is fixed, so they share this file
// (the registry is constant-initialised besides, so it is ready before any
// lookup; the installer of the registry's fork handlers beside them has nothing
// to undo). At unload they go in reverse: the holder first (its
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

// The registry's atomics layer (QRBErrorRegistry.h has the argument): std::atomic, the
// calling thread's view in thread-local storage, and the accesses of QRBErrorRegistryAccesses.
struct ErrorStdSync;
using LookupThread = Details::QRBErrorLookupThreadT<ErrorStdSync>;

struct ErrorStdSync : Details::QRBErrorRegistryAccesses {
  template <class T>
  using Atomic = std::atomic<T>;
  template <class T>
  using Var = T;
  using Mutex = std::mutex;
  static constexpr std::size_t kRecordAlignment = 64;

  template <class T>
  static T get(const T& var) noexcept {
    return var;
  }
  template <class T>
  static void set(T& var, T value) noexcept {
    var = value;
  }
  static LookupThread& thread() noexcept;
  static bool threadStarted() noexcept;
  static void pause(unsigned spins) noexcept { Details::spinPause(spins); }
  static void checkIndex(std::size_t, std::size_t) noexcept {}
  template <class T>
  static T* allocate(std::size_t n) {
    return new T[n]();
  }
  template <class T>
  static void release(T* array) noexcept {
    delete[] array;
  }
  template <class T, class... Args>
  static T* create(Args... args) {
    return new T{args...};
  }
  template <class T>
  static void destroy(T* object) noexcept {
    delete object;
  }
  template <class Record>
  static Record* newRecord() noexcept {
    return new (std::nothrow) Record{{0}, {true}, nullptr};
  }
};

using Registry = Details::QRBErrorRegistryT<ErrorStdSync, QRBErrorMap>;

// The registry starts empty: QRBLibErrors, listed first for good, is looked up before it.
// Constant-initialised (constexpr constructor, no allocation), so it is ready before any code
// of this or another library runs; at unload its arrays go, and lookups from later static
// destructors see QRBLibErrors alone (those running on other threads end first).
Registry::Array noMaps{nullptr, 0, {0}, nullptr};
struct RegistryOfMaps {
  constexpr RegistryOfMaps() : maps(&noMaps) {}
  ~RegistryOfMaps() { maps.clear(); }
  Registry maps;
};
RegistryOfMaps registry;

// Global-dynamic TLS (the default for shared code), as the event bus's: a module that links
// the library may be loaded with dlopen. Trivial, so reaching it runs no initialisation.
thread_local LookupThread lookupThread = {nullptr, 0, false, false};

LookupThread& ErrorStdSync::thread() noexcept { return lookupThread; }

// Gives the thread's record back when the thread ends; lookups after that (from later
// thread-local destructors) are counted.
struct RecordReturn {
  ~RecordReturn() { registry.maps.threadEnded(lookupThread); }
};

bool ErrorStdSync::threadStarted() noexcept {
  thread_local RecordReturn giveBack;
  (void)giveBack;
  return true;
}

void forkPrepare() noexcept { registry.maps.forkPrepare(); }
void forkParent() noexcept { registry.maps.forkParent(); }
void forkChild() noexcept { registry.maps.forkChild(lookupThread); }

// A child that fork() made while other threads registered, removed or looked codes up must
// find the registry free: the fork waits for a registration or removal in progress (and both
// processes release the mutex afterwards), and the child forgets the lookups of the threads
// it has not got. Installed at load, before any thread of a module can register (installed
// later, from a function-local static, the guard of its initialisation could itself be left
// taken in a child).
struct ForkHandlers {
  ForkHandlers() noexcept { pthread_atfork(forkPrepare, forkParent, forkChild); }
};
const ForkHandlers forkHandlers;

QRBTLS<QRBRequestErrorData> lastError;

const char* const* findText(const QRBErrorMap& map, std::int32_t code) {
  auto found = map.find(code);
  return found == map.end() ? nullptr : &found->second;
}

// The map given first, then QRBLibErrors, then the registered maps in the order of
// registration; null when none has `code`. The text stays readable while `lookup` lives.
const char* const* lookUpText(const Registry::Lookup& lookup, const QRBErrorMap& map,
                              std::int32_t code) {
  const char* const* text = findText(map, code);
  if (text == nullptr) text = findText(QRBLibErrors, code);
  if (text == nullptr) {
    lookup.forEach([&](const QRBErrorMap& registered) {
      text = findText(registered, code);
      return text != nullptr;
    });
  }
  return text;
}

std::string unknownError(std::int32_t code) { return formatText("unknown error : %d", code); }

// A mismatch of the checked forms: the text as it stands, and a log entry.
std::string refuse(const char* function, std::int32_t code, const std::string& problem,
                   const char* text) {
  std::string standing = Details::textWithoutArguments(text);
  Log2("QRBLibCore", __FILE__, __LINE__, function, function)
      .put(3, "The arguments do not match the text of error %d: %s", code, problem.c_str());
  return standing;
}

// The work of the checked forms; false with *problem set for a mismatch.
bool lookUpAndFormat(const QRBErrorMap& map, std::int32_t code, std::string* out,
                     const QRBFormatArgument* args, std::size_t count, bool* known,
                     std::string* problem, std::string* standing) {
  const Registry::Lookup lookup(registry.maps);
  const char* const* text = lookUpText(lookup, map, code);
  *known = text != nullptr;
  if (text == nullptr) {
    *out = unknownError(code);
    return false;
  }
  const char* format = *text != nullptr ? *text : "";
  if (Details::formatChecked(format, args, count, out, problem)) return true;
  *standing = format;
  return false;
}

}  // namespace

void addErrorMap(const QRBErrorMap* map) {
  QRB_ASSERT(map != nullptr);
  if (map == nullptr) return;
  registry.maps.add(map);
}

int removeErrorMap(const QRBErrorMap* map) {
  QRB_ASSERT(map != nullptr);
  if (map == nullptr) return -1;
  const Registry::Removed removed = registry.maps.remove(map);
  QRB_ASSERT(removed != Registry::kInsideLookup);
  return removed == Registry::kRemoved ? 0 : -1;
}

QRBErrorMapRegistration::QRBErrorMapRegistration(const QRBErrorMap* map) {
  addErrorMap(map);
  listed = map;
}

QRBErrorMapRegistration::QRBErrorMapRegistration(QRBErrorMapRegistration&& other) noexcept
    : listed(std::exchange(other.listed, nullptr)) {}

QRBErrorMapRegistration& QRBErrorMapRegistration::operator=(
    QRBErrorMapRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    listed = std::exchange(other.listed, nullptr);
  }
  return *this;
}

QRBErrorMapRegistration::~QRBErrorMapRegistration() { reset(); }

void QRBErrorMapRegistration::reset() noexcept {
  if (const QRBErrorMap* map = std::exchange(listed, nullptr)) removeErrorMap(map);
}

bool vformatError(const QRBErrorMap& map, std::int32_t code, std::string* out, va_list args) {
  QRB_ASSERT(out != nullptr);
  if (out == nullptr) return false;

  const Registry::Lookup lookup(registry.maps);
  const char* const* text = lookUpText(lookup, map, code);
  if (text == nullptr) {
    *out = unknownError(code);
    return false;
  }
  *out = vformatText(*text, args);
  return true;
}

namespace Details {

bool formatErrorWithoutArguments(const QRBErrorMap& map, std::int32_t code, std::string* out) {
  QRB_ASSERT(out != nullptr);
  if (out == nullptr) return false;

  const Registry::Lookup lookup(registry.maps);
  const char* const* text = lookUpText(lookup, map, code);
  if (text == nullptr) {
    *out = unknownError(code);
    return false;
  }
  *out = textWithoutArguments(*text != nullptr ? *text : "");
  return true;
}

}  // namespace Details

bool formatErrorChecked(const QRBErrorMap& map, std::int32_t code, std::string* out,
                        const QRBFormatArgument* args, std::size_t count) {
  QRB_ASSERT(out != nullptr);
  if (out == nullptr) return false;
  bool known = false;
  std::string problem;
  std::string standing;
  if (lookUpAndFormat(map, code, out, args, count, &known, &problem, &standing)) return true;
  // Logged once the lookup is over: the log's sink is the caller's code.
  if (known) *out = refuse("QRB::formatError", code, problem, standing.c_str());
  return false;
}

std::string formatErrorWithCodeChecked(const QRBErrorMap& map, std::int32_t code,
                                       const QRBFormatArgument* args, std::size_t count) {
  std::string text;
  bool known = false;
  std::string problem;
  std::string standing;
  if (!lookUpAndFormat(map, code, &text, args, count, &known, &problem, &standing) && known) {
    text = refuse("QRB::formatErrorWithCode", code, problem, standing.c_str());
  }
  return "#" + intToStr(code) + " " + text;
}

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
