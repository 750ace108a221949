// The README's recipe for unloading a module, with a module of its own (TestModule.cpp): six
// threads each load their own copy of it, start it (it lists its error map and subscribes its
// receiver to a dispatcher they all share), deliver and look its error code up, stop it and
// unload it, again and again, while the other threads keep delivering to every module's
// receiver and looking the code up in every module's map. A delivery still inside a receiver
// of a module that is unloaded, the receiver's destructor running afterwards, or a lookup
// reading an unloaded module's map, would read or run unmapped code.
// QRB_STRESS=1 (make stress) runs 300 cycles per thread.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QRBLibCore/QRBErrors.h"
#include "StressMode.h"
#include "TestModuleApi.h"

namespace {

// A copy of the module under a name of its own, so that each thread's dlclose unmaps it.
class ModuleCopy {
 public:
  explicit ModuleCopy(int index)
      : path(::testing::TempDir() + "qrb_test_module." + std::to_string(getpid()) + "." +
             std::to_string(index) + ".so") {
    std::FILE* in = std::fopen(QRB_TEST_MODULE, "rb");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ok = in != nullptr && out != nullptr;
    char buffer[1 << 16];
    for (std::size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
      ok = std::fwrite(buffer, 1, n, out) == n;
    }
    if (in != nullptr) std::fclose(in);
    if (out != nullptr) ok = std::fclose(out) == 0 && ok;
  }
  ~ModuleCopy() { std::remove(path.c_str()); }
  ModuleCopy(const ModuleCopy&) = delete;
  ModuleCopy& operator=(const ModuleCopy&) = delete;

  const std::string path;
  bool ok = false;
};

// The dynamic loader serialises dlopen and dlclose with a lock of its own, which
// ThreadSanitizer does not see; a copy mapped where another was unmapped would otherwise look
// like a race on the module's data.
std::mutex loader;

void* load(const std::string& path) {
  const std::lock_guard<std::mutex> guard(loader);
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void unload(void* module) {
  const std::lock_guard<std::mutex> guard(loader);
  dlclose(module);
}

TEST(ModuleUnloadTest, ModulesUnloadedWhileOtherThreadsDeliverToThem) {
  constexpr int kThreads = 6;
  const int cycles = QRBTest::stressScale(50, 300);
  std::vector<std::unique_ptr<ModuleCopy>> copies;
  for (int t = 0; t < kThreads; ++t) {
    copies.push_back(std::make_unique<ModuleCopy>(t));
    ASSERT_TRUE(copies.back()->ok) << "cannot copy " << QRB_TEST_MODULE;
  }
  ModuleDispatcher shared;
  std::atomic<long> calls{0};
  std::atomic<int> failures{0};
  std::atomic<int> stillMapped{0};
  std::atomic<int> wrongLookups{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string& path = copies[static_cast<std::size_t>(t)]->path;
      for (int cycle = 0; cycle < cycles; ++cycle) {
        void* module = load(path);
        if (module == nullptr) {
          failures.fetch_add(1);
          return;
        }
        const auto start = reinterpret_cast<ModuleStart>(dlsym(module, kModuleStart));
        const auto stop = reinterpret_cast<ModuleStop>(dlsym(module, kModuleStop));
        if (start == nullptr || stop == nullptr) {
          failures.fetch_add(1);
          unload(module);
          return;
        }
        start(&shared, &calls);
        for (int i = 0; i < 8; ++i) {
          shared.handleEvent(ModuleRecord{t});
          std::string text;
          if (!QRB::formatError(QRB::QRBLibErrors, kModuleErrorCode, &text, "m") ||
              text != "Module m failed") {
            wrongLookups.fetch_add(1);
          }
        }
        stop();
        unload(module);
        // Unmapped, not merely closed: nothing else keeps it loaded.
        {
          const std::lock_guard<std::mutex> guard(loader);
          if (void* again = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
            stillMapped.fetch_add(1);
            dlclose(again);
          }
        }
        for (int i = 0; i < 8; ++i) {
          shared.handleEvent(ModuleRecord{t});
          // Found in another module's map while one is listed, or not at all.
          std::string text;
          if (QRB::formatError(QRB::QRBLibErrors, kModuleErrorCode, &text, "m") !=
              (text == "Module m failed")) {
            wrongLookups.fetch_add(1);
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0) << dlerror();
  EXPECT_EQ(stillMapped.load(), 0) << "a module stayed loaded after dlclose";
  EXPECT_GE(calls.load(), long{kThreads} * cycles * 8) << "each thread reached its own module";
  EXPECT_TRUE(shared.getSubscribers().empty()) << "every module ended its subscription";
  EXPECT_EQ(wrongLookups.load(), 0);
  std::string text;
  EXPECT_FALSE(QRB::formatError(QRB::QRBLibErrors, kModuleErrorCode, &text, "m"))
      << "every module took its map back: " << text;
}

}  // namespace
