// Taking error maps back: removeErrorMap and QRBErrorMapRegistration, on one thread, with
// lookups on other threads, after fork(), and from modules that are loaded and unloaded.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dlfcn.h>

#include "ChildProcess.h"
#include "FailingAllocator.h"
#include "QRBCommon/QRBAssert.h"
#include "QRBCommon/QRBLog.h"
#include "QRBLibCore/QRBErrors.h"
#include "StressMode.h"

namespace {

using QRB::formatError;
using QRB::QRBErrorMap;
using QRB::QRBErrorMapRegistration;
using QRB::QRBLibErrors;
using QRB::removeErrorMap;

const QRBErrorMap kNoMap;

// The text `code` gives through the registry ("unknown error : <code>" when no map has it).
std::string textOf(std::int32_t code) {
  std::string out;
  formatError(kNoMap, code, &out);
  return out;
}

std::string unknown(std::int32_t code) { return "unknown error : " + std::to_string(code); }

// Each test lists maps of its own codes and takes all of them back before it ends.

TEST(ErrorMapRemovalTest, TakesBackOneListingAtATime) {
  static const QRBErrorMap first = {{-8100, "first"}};
  static const QRBErrorMap second = {{-8100, "second"}, {-8101, "second only"}};
  QRB::addErrorMap(&first);
  QRB::addErrorMap(&second);
  QRB::addErrorMap(&first);
  EXPECT_EQ(textOf(-8100), "first");

  // Listed twice: the first removal leaves it in its first place, ahead of `second`.
  EXPECT_EQ(removeErrorMap(&first), 0);
  EXPECT_EQ(textOf(-8100), "first");
  EXPECT_EQ(removeErrorMap(&first), 0);
  EXPECT_EQ(textOf(-8100), "second");
  EXPECT_EQ(removeErrorMap(&first), -1);

  // Listed again, it comes after the maps listed meanwhile.
  QRB::addErrorMap(&first);
  EXPECT_EQ(textOf(-8100), "second");
  EXPECT_EQ(removeErrorMap(&second), 0);
  EXPECT_EQ(textOf(-8100), "first");
  EXPECT_EQ(textOf(-8101), unknown(-8101));
  EXPECT_EQ(removeErrorMap(&second), -1);
  EXPECT_EQ(removeErrorMap(&first), 0);
  EXPECT_EQ(textOf(-8100), unknown(-8100));
}

TEST(ErrorMapRemovalTest, RefusesWhatIsNotListed) {
  static const QRBErrorMap neverListed = {{-8110, "never"}};
  EXPECT_EQ(removeErrorMap(&neverListed), -1);

  // The library's own listing of QRBLibErrors is not one to take; a module's is.
  EXPECT_EQ(removeErrorMap(&QRBLibErrors), -1);
  QRB::addErrorMap(&QRBLibErrors);
  EXPECT_EQ(removeErrorMap(&QRBLibErrors), 0);
  EXPECT_EQ(removeErrorMap(&QRBLibErrors), -1);
  EXPECT_EQ(textOf(-2), "The request was timed out");

  QRB::LogCapture log;
  const std::uint64_t before = QRB::assertionFailureCount();
  EXPECT_EQ(removeErrorMap(nullptr), -1);
  EXPECT_EQ(QRB::assertionFailureCount(), before + 1);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"Assertion failed: map != nullptr"});
}

TEST(ErrorMapRemovalTest, ARegistrationListsItsMapForItsLifetime) {
  static const QRBErrorMap map = {{-8120, "listed"}};
  static const QRBErrorMap other = {{-8121, "other"}};
  {
    const QRBErrorMapRegistration registration(&map);
    EXPECT_EQ(registration.map(), &map);
    EXPECT_EQ(textOf(-8120), "listed");
  }
  EXPECT_EQ(textOf(-8120), unknown(-8120));

  // Moved: the listing goes with it, and the moved-from one takes nothing back.
  QRBErrorMapRegistration moved;
  {
    QRBErrorMapRegistration original(&map);
    moved = std::move(original);
    EXPECT_EQ(original.map(), nullptr);
    QRBErrorMapRegistration constructed(std::move(moved));
    EXPECT_EQ(moved.map(), nullptr);
    moved = std::move(constructed);
  }
  EXPECT_EQ(moved.map(), &map);
  EXPECT_EQ(textOf(-8120), "listed");

  // Assigned over: the listing it held goes.
  QRBErrorMapRegistration replacing(&other);
  moved = std::move(replacing);
  EXPECT_EQ(textOf(-8120), unknown(-8120));
  EXPECT_EQ(textOf(-8121), "other");
  auto& self = moved;
  moved = std::move(self);
  EXPECT_EQ(textOf(-8121), "other");

  // Two registrations of one map: listed until both are gone.
  QRBErrorMapRegistration twice(&other);
  moved.reset();
  EXPECT_EQ(moved.map(), nullptr);
  EXPECT_EQ(textOf(-8121), "other");
  twice.reset();
  twice.reset();
  EXPECT_EQ(textOf(-8121), unknown(-8121));
  EXPECT_EQ(removeErrorMap(&other), -1);
}

TEST(ErrorMapRemovalTest, ARegistrationOfNoMapListsNothing) {
  QRB::LogCapture log;
  const std::uint64_t before = QRB::assertionFailureCount();
  { const QRBErrorMapRegistration none(nullptr); }
  // One assertion, from addErrorMap; nothing was listed, so nothing is taken back.
  EXPECT_EQ(QRB::assertionFailureCount(), before + 1);
  const QRBErrorMapRegistration empty;
  EXPECT_EQ(empty.map(), nullptr);
}

// Maps listed and taken back by the hundred, so that the registry grows past its room again
// and again and drops the entries taken back when it does: every map listed is found, in the
// order of registration (all of them also have one code in common, which the earliest listed
// one answers), and none taken back is. ASan sees any read or write past an array's end.
TEST(ErrorMapRemovalTest, EveryMapIsFoundWhileTheRegistryGrowsAndShrinks) {
  constexpr std::int32_t kShared = -8200;
  constexpr std::int32_t kFirstCode = -8201;
  static std::deque<std::string> texts;
  static std::deque<QRBErrorMap> maps;
  std::vector<bool> listed;
  const auto listMore = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const int index = static_cast<int>(maps.size());
      texts.push_back("map " + std::to_string(index));
      maps.push_back({{kFirstCode - index, texts.back().c_str()}, {kShared, texts.back().c_str()}});
      QRB::addErrorMap(&maps.back());
      listed.push_back(true);
    }
  };
  const auto check = [&](const char* stage) {
    SCOPED_TRACE(stage);
    int firstListed = -1;
    for (std::size_t i = 0; i < maps.size(); ++i) {
      const std::int32_t code = kFirstCode - static_cast<std::int32_t>(i);
      ASSERT_EQ(textOf(code), listed[i] ? texts[i] : unknown(code)) << i;
      if (listed[i] && firstListed < 0) firstListed = static_cast<int>(i);
    }
    EXPECT_EQ(textOf(kShared), firstListed < 0 ? unknown(kShared) : texts[firstListed]);
  };

  listMore(300);
  check("listed");
  for (std::size_t i = 0; i < maps.size(); i += 2) {
    ASSERT_EQ(removeErrorMap(&maps[i]), 0);
    listed[i] = false;
  }
  check("every other one taken back");
  listMore(300);
  check("listed again");
  for (std::size_t i = 0; i < maps.size(); ++i) {
    ASSERT_EQ(removeErrorMap(&maps[i]), listed[i] ? 0 : -1);
    listed[i] = false;
  }
  check("all taken back");
}

// Out of memory at each allocation of a registration that grows the registry: the
// registration throws std::bad_alloc and every map is found as before, the new one not at all;
// a removal allocates nothing. Then the registration goes through.
TEST(ErrorMapRemovalTest, ARegistrationThatRunsOutOfMemoryChangesNothing) {
  constexpr std::int32_t kFirstCode = -8400;
  static std::deque<std::string> texts;
  static std::deque<QRBErrorMap> maps;
  const auto codeOf = [](std::size_t i) { return kFirstCode - static_cast<std::int32_t>(i); };
  const auto expectListed = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(textOf(codeOf(i)), texts[i]) << i;
  };
  // Maps listed in the room there is, until one needs a larger array (its registration
  // allocates: with no memory at all, it fails).
  bool grows = false;
  while (!grows) {
    texts.push_back("map " + std::to_string(maps.size()));
    maps.push_back({{codeOf(maps.size()), texts.back().c_str()}});
    try {
      QRBTest::FailingAllocator::ScopedFailure fail(0);
      QRB::addErrorMap(&maps.back());
    } catch (const std::bad_alloc&) {
      grows = true;
    }
  }
  const std::size_t before = maps.size() - 1;
  bool listed = false;
  for (long k = 0; !listed; ++k) {
    SCOPED_TRACE(k);
    const long live = QRBTest::FailingAllocator::liveAllocations();
    try {
      QRBTest::FailingAllocator::ScopedFailure fail(k);
      QRB::addErrorMap(&maps.back());
      listed = true;
    } catch (const std::bad_alloc&) {
      EXPECT_EQ(QRBTest::FailingAllocator::liveAllocations(), live) << "a leak";
      EXPECT_EQ(textOf(codeOf(before)), unknown(codeOf(before)));
    }
    expectListed(before);
  }
  expectListed(maps.size());
  {
    QRBTest::FailingAllocator::ScopedFailure fail(0);
    for (const QRBErrorMap& map : maps) EXPECT_EQ(removeErrorMap(&map), 0);
  }
  EXPECT_EQ(textOf(codeOf(0)), unknown(codeOf(0)));
}

// A child that fork() made while other threads were in lookups (their records still say so,
// and those threads are gone in the child) takes a map back without waiting for them, and
// lists and looks up like its parent.
//
// The lookers' code has a short text, and the child is made only once each looker's first
// lookup has allocated its record, so that their lookups allocate nothing while it is made: a
// child made while another thread was inside the allocator of some sanitizer builds would wait
// for it for ever at its own first allocation.
TEST(ErrorMapRemovalTest, AForkedChildTakesAMapBackWhileItsParentsThreadsWereLookingUp) {
  static const QRBErrorMap parentMap = {{-8300, "the parent's"}};
  static const QRBErrorMap lookedUp = {{-8399, "x"}};
  const QRBErrorMapRegistration registration(&parentMap);
  const QRBErrorMapRegistration walkedTo(&lookedUp);
  std::atomic<bool> looking{true};
  std::atomic<int> started{0};
  std::vector<std::thread> lookers;
  for (int t = 0; t < 3; ++t) {
    lookers.emplace_back([&] {
      std::string out;
      formatError(kNoMap, -8399, &out);  // the thread's first lookup allocates its record
      started.fetch_add(1);
      while (looking.load(std::memory_order_relaxed)) formatError(kNoMap, -8399, &out);
    });
  }
  while (started.load() < 3) std::this_thread::yield();
  std::string fault;
  for (int round = 0; round < 20 && fault.empty(); ++round) {
    const int status = QRBTest::runInChild(
        [] {
          if (removeErrorMap(&parentMap) != 0) return 1;
          static const QRBErrorMap childMap = {{-8301, "the child's"}};
          QRB::addErrorMap(&childMap);
          if (textOf(-8301) != "the child's" || textOf(-8300) != unknown(-8300)) return 2;
          return removeErrorMap(&childMap) == 0 ? 0 : 3;
        },
        std::chrono::seconds(10));
    if (status != 0)
      fault = "round " + std::to_string(round) + ": child status " + std::to_string(status) +
              (status == -1 ? " (it hung)" : "");
  }
  looking.store(false);
  for (std::thread& looker : lookers) looker.join();
  EXPECT_EQ(fault, "");
  EXPECT_EQ(textOf(-8300), "the parent's");
}

#ifdef QRB_ERROR_MODULES

// The modules of tests/requests/ErrorMapModule.cpp, each with its own code.
struct Module {
  const char* path;
  std::int32_t code;
};
const Module kModules[] = {QRB_ERROR_MODULES};

using ModuleErrors = const QRBErrorMap* (*)();

// The module: its map listed from a static object, then unloaded. Afterwards no
// lookup reads the map, which is destroyed and unmapped: codes no map has, its own code and
// the library's are looked up (ASan reports any read of the map or of the module's memory).
TEST(ErrorMapModuleTest, AnUnloadedModulesMapIsNeverReadAgain) {
  const Module& module = kModules[0];
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    void* handle = dlopen(module.path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const auto errorsOf = reinterpret_cast<ModuleErrors>(dlsym(handle, "qrbModuleErrors"));
    ASSERT_NE(errorsOf, nullptr);
    const QRBErrorMap* listed = errorsOf();
    std::string out;
    EXPECT_TRUE(formatError(QRBLibErrors, module.code, &out, "db"));
    EXPECT_EQ(out, "module error on db");
    ASSERT_EQ(dlclose(handle), 0);

    EXPECT_FALSE(formatError(QRBLibErrors, -42, &out));
    EXPECT_EQ(out, unknown(-42));
    EXPECT_EQ(textOf(module.code), unknown(module.code));
    EXPECT_EQ(textOf(-4), "Connection to qrbagent was closed");
    EXPECT_EQ(removeErrorMap(listed), -1);  // compared by address only
  }
}

// Six threads: three load and unload modules of their own again and again, three look codes
// up all the while, those of the modules among them. A lookup finds a module's code whole or
// not at all; a module's own thread finds its code while it is loaded and never after.
//
// The loads and unloads take a lock of the test's own. The dynamic loader serialises them with
// its own lock, and unmaps a module where the next one may be mapped, neither of which
// ThreadSanitizer sees: without a lock it sees, it takes a module's static objects built where
// another's were destroyed for a race. The lookups, and the registrations and removals the
// modules make, run outside it.
TEST(ErrorMapModuleTest, ModulesLoadAndUnloadWhileOtherThreadsLookUp) {
  const int cycles = QRBTest::stressScale(40, 300);
  std::mutex loader;
  std::atomic<int> loading{3};
  std::vector<std::string> faults(6);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      const Module& module = kModules[t];
      std::string out;
      for (int cycle = 0; cycle < cycles && faults[t].empty(); ++cycle) {
        void* handle = nullptr;
        {
          const std::lock_guard<std::mutex> guard(loader);
          handle = dlopen(module.path, RTLD_NOW | RTLD_LOCAL);
        }
        if (handle == nullptr) {
          faults[t] = dlerror();
          break;
        }
        if (!formatError(kNoMap, module.code, &out, "x") || out != "module error on x") {
          faults[t] = "loaded, yet " + out;
        }
        {
          const std::lock_guard<std::mutex> guard(loader);
          dlclose(handle);
        }
        if (formatError(kNoMap, module.code, &out, "x")) faults[t] = "found once unloaded";
      }
      loading.fetch_sub(1);
    });
  }
  // A long argument keeps a lookup on a module's text for a while.
  const std::string wide(2000, 'y');
  for (int t = 3; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::string out;
      std::uint64_t round = 0;
      while (loading.load() > 0 && faults[t].empty()) {
        const Module& module = kModules[round++ % 3];
        if (formatError(kNoMap, -42, &out) || out != unknown(-42)) faults[t] = "-42: " + out;
        if (formatError(kNoMap, module.code, &out, wide) && out != "module error on " + wide) {
          faults[t] = "torn: " + out.substr(0, 40);
        }
        if (!formatError(kNoMap, -3, &out)) faults[t] = "-3 lost";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < faults.size(); ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
}

#endif  // QRB_ERROR_MODULES

}  // namespace
