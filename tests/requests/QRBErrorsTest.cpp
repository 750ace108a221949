#include "QRBLibCore/QRBErrors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "QRBCommon/QRBAssert.h"
#include "QRBCommon/QRBLog.h"

namespace {

using QRB::formatError;
using QRB::formatErrorWithCode;
using QRB::QRBErrorMap;
using QRB::QRBLibErrors;

// Registered maps stay registered for the whole test binary, so each test uses
// codes of its own and registers its maps once.
QRBErrorMap emptyMap;

QRBErrorMap moduleMap = {
    {-100, "Template %s not found"},
    {-101, "%d of %d disks failed"},
    // Shadowed by QRBLibErrors, which is registered first.
    {-2, "module time-out"},
    {-200, "first registration"},
};
QRBErrorMap laterMap = {
    {-200, "second registration"},
    {-201, "only in the later map"},
};

void registerModuleMaps() {
  static const bool registered = [] {
    QRB::addErrorMap(&moduleMap);
    QRB::addErrorMap(&laterMap);
    // A map registered twice changes no lookup.
    QRB::addErrorMap(&moduleMap);
    return true;
  }();
  (void)registered;
}

// The registry keeps addresses: a map must be registered by address, and
// nothing that would let a temporary (or any map by reference) in compiles.
constexpr auto registering =
    [](auto&& map) -> decltype(QRB::addErrorMap(std::forward<decltype(map)>(map))) {};
static_assert(std::is_invocable_v<decltype(registering), const QRBErrorMap*>);
static_assert(!std::is_invocable_v<decltype(registering), QRBErrorMap&&>);
static_assert(!std::is_invocable_v<decltype(registering), const QRBErrorMap&>);

// A registered map must not change, so a module declares it const; it formats
// with it like with any other.
const QRBErrorMap constModuleMap = {{-400, "disk %d is read-only"}};

class ErrorMapTest : public ::testing::Test {
 protected:
  void SetUp() override { registerModuleMaps(); }
};

TEST_F(ErrorMapTest, LibErrorsHoldsExactlyItsEightCodes) {
  const QRBErrorMap expected = {
      {-2, "The request was timed out"},
      {-3, "The request was cancelled"},
      {-4, "Connection to qrbagent was closed"},
      {-5, "Can't parse qrbagent message"},
      {-6, "Invalid parameters was specified"},
      {-7, "Invalid vocabulary was specified or vocabulary is missing"},
      {-8, "The request was not properly initialized"},
      {-18, "No more disk space available"},
  };
  ASSERT_EQ(QRBLibErrors.size(), expected.size());
  for (const auto& [code, text] : expected) {
    SCOPED_TRACE(code);
    ASSERT_EQ(QRBLibErrors.count(code), 1u);
    EXPECT_STREQ(QRBLibErrors.at(code), text);
  }
}

TEST_F(ErrorMapTest, LooksUpTheGivenMapThenTheRegisteredOnesInOrder) {
  QRBErrorMap overriding = {{-2, "given map wins"}, {-200, "given over registered"}};
  const struct {
    const char* name;
    const QRBErrorMap* map;
    std::int32_t code;
    bool found;
    std::string text;
  } cases[] = {
      {"own code", &QRBLibErrors, -2, true, "The request was timed out"},
      {"own code -18", &QRBLibErrors, -18, true, "No more disk space available"},
      {"empty map finds QRBLibErrors", &emptyMap, -4, true, "Connection to qrbagent was closed"},
      {"QRBLibErrors wins over a module map", &emptyMap, -2, true, "The request was timed out"},
      {"the module map given wins", &moduleMap, -2, true, "module time-out"},
      {"a given map wins over everything", &overriding, -2, true, "given map wins"},
      {"given map over registered", &overriding, -200, true, "given over registered"},
      {"earlier registration wins", &emptyMap, -200, true, "first registration"},
      {"later map reached", &QRBLibErrors, -201, true, "only in the later map"},
      {"zero is no error code", &QRBLibErrors, 0, false, "unknown error : 0"},
      {"-1 has no entry", &QRBLibErrors, -1, false, "unknown error : -1"},
      {"gap -9", &QRBLibErrors, -9, false, "unknown error : -9"},
      {"gap -17", &QRBLibErrors, -17, false, "unknown error : -17"},
      {"positive", &emptyMap, 7, false, "unknown error : 7"},
      {"lowest code", &emptyMap, INT32_MIN, false, "unknown error : -2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "stale";
    EXPECT_EQ(formatError(*c.map, c.code, &out), c.found);
    EXPECT_EQ(out, c.text);
  }
}

TEST_F(ErrorMapTest, ModuleTextsFormatTheCallersArguments) {
  std::string out;
  EXPECT_TRUE(formatError(emptyMap, -100, &out, "web"));
  EXPECT_EQ(out, "Template web not found");
  EXPECT_TRUE(formatError(moduleMap, -101, &out, 2, 5));
  EXPECT_EQ(out, "2 of 5 disks failed");
  EXPECT_EQ(formatErrorWithCode(moduleMap, -100, "db"), "#-100 Template db not found");
  EXPECT_EQ(formatErrorWithCode(constModuleMap, -400, 3), "#-400 disk 3 is read-only");
}

TEST_F(ErrorMapTest, AnArgumentIsNeverReadAsAFormat) {
  std::string out;
  EXPECT_TRUE(formatError(emptyMap, -100, &out, "%s%n%d"));
  EXPECT_EQ(out, "Template %s%n%d not found");
}

TEST_F(ErrorMapTest, FormatErrorWithCodePrefixesTheCode) {
  const struct {
    std::int32_t code;
    std::string expected;
  } cases[] = {
      {-3, "#-3 The request was cancelled"}, {-18, "#-18 No more disk space available"},
      {7, "#7 unknown error : 7"},           {0, "#0 unknown error : 0"},
      {-201, "#-201 only in the later map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(formatErrorWithCode(QRBLibErrors, c.code), c.expected);
  }
}

TEST_F(ErrorMapTest, LongTextsAreCutTo4095Characters) {
  static QRBErrorMap longMap = {{-300, "%s"}, {-301, "[%s]"}};
  const std::string wide(5000, 'x');
  std::string out;
  EXPECT_TRUE(formatError(longMap, -300, &out, wide.c_str()));
  EXPECT_EQ(out, std::string(4095, 'x'));

  EXPECT_TRUE(formatError(longMap, -301, &out, wide.c_str()));
  EXPECT_EQ(out, "[" + std::string(4094, 'x'));

  const std::string exact(4095, 'y');
  EXPECT_TRUE(formatError(longMap, -300, &out, exact.c_str()));
  EXPECT_EQ(out, exact);

  // The code prefix comes on top of the cut text.
  EXPECT_EQ(formatErrorWithCode(longMap, -300, wide.c_str()), "#-300 " + std::string(4095, 'x'));
}

TEST_F(ErrorMapTest, ANullMapIsAssertedAndNotRegistered) {
  QRB::LogCapture log;
  const std::uint64_t before = QRB::assertionFailureCount();
  QRB::addErrorMap(nullptr);
  EXPECT_EQ(QRB::assertionFailureCount(), before + 1);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].text, "Assertion failed: map != nullptr");

  // Lookups still walk the registry as before, to its end.
  std::string out;
  EXPECT_TRUE(formatError(emptyMap, -201, &out));
  EXPECT_EQ(out, "only in the later map");
  EXPECT_FALSE(formatError(emptyMap, -9999, &out));
  EXPECT_EQ(out, "unknown error : -9999");
}

TEST_F(ErrorMapTest, NullOutputIsAssertedAndRefused) {
  QRB::LogCapture log;
  const std::uint64_t before = QRB::assertionFailureCount();
  EXPECT_FALSE(formatError(QRBLibErrors, -2, nullptr));
  EXPECT_FALSE(formatError(QRBLibErrors, 0, nullptr));
  EXPECT_EQ(QRB::assertionFailureCount(), before + 2);
  EXPECT_EQ(log.entries().size(), 2u);
}

// Modules that load at the same time register their maps from their own
// threads, while other threads already look codes up. Each map has one code
// of its own. A lookup sees a map whole or not at all, and once it has seen a
// map it keeps seeing it; afterwards every map is found.
TEST(ErrorMapConcurrencyTest, MapsRegisteredFromManyThreadsAtOnceAreAllKept) {
  constexpr int kRegisteringThreads = 8;
  constexpr int kMapsPerThread = 64;
  constexpr int kMaps = kRegisteringThreads * kMapsPerThread;
  constexpr std::int32_t kFirstCode = -100000;
  // They stay registered once the test is over, so they live as long as the
  // process (later lookups of unknown codes walk them).
  static std::vector<std::string> texts;
  static std::vector<QRBErrorMap> maps(kMaps);
  for (int i = 0; i < kMaps; ++i) texts.push_back("map " + std::to_string(i));
  for (int i = 0; i < kMaps; ++i) maps[i] = {{kFirstCode - i, texts[i].c_str()}};
  // Registered by every thread: kept once, and found like the others.
  static const QRBErrorMap shared = {{kFirstCode + 1, "shared"}};

  std::atomic<bool> start{false};
  std::atomic<int> registering{kRegisteringThreads};
  std::vector<std::string> readerFaults(2);
  std::vector<std::thread> threads;
  for (std::size_t r = 0; r < readerFaults.size(); ++r) {
    threads.emplace_back([&, r] {
      std::vector<bool> seen(kMaps, false);
      while (!start.load()) std::this_thread::yield();
      std::string out;
      int i = static_cast<int>(r);
      do {
        i = (i + 7) % kMaps;
        if (formatError(emptyMap, kFirstCode - i, &out)) {
          if (out != texts[i] && readerFaults[r].empty()) readerFaults[r] = "torn: " + out;
          seen[i] = true;
        } else if (seen[i] && readerFaults[r].empty()) {
          readerFaults[r] = "lost after it was seen: " + texts[i];
        }
      } while (registering.load() > 0);
    });
  }
  for (int t = 0; t < kRegisteringThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!start.load()) std::this_thread::yield();
      for (int m = 0; m < kMapsPerThread; ++m) {
        QRB::addErrorMap(&maps[t * kMapsPerThread + m]);
        if (m % 16 == 0) QRB::addErrorMap(&shared);
      }
      registering.fetch_sub(1);
    });
  }
  start.store(true);
  for (std::thread& thread : threads) thread.join();

  for (std::size_t r = 0; r < readerFaults.size(); ++r) EXPECT_EQ(readerFaults[r], "") << r;
  std::string out;
  for (int i = 0; i < kMaps; ++i) {
    ASSERT_TRUE(formatError(emptyMap, kFirstCode - i, &out)) << "lost: " << texts[i];
    EXPECT_EQ(out, texts[i]);
  }
  EXPECT_TRUE(formatError(emptyMap, kFirstCode + 1, &out));
  EXPECT_EQ(out, "shared");
}

// A child that fork() made while another thread was registering a map (the
// agent starting a helper while a module loads) registers and looks up as its
// parent does: the registry's lock is never left held in it.
TEST(ErrorMapConcurrencyTest, AForkedChildRegistersWhileItsParentWasRegistering) {
  static std::vector<QRBErrorMap> parentMaps(32);
  for (std::size_t i = 0; i < parentMaps.size(); ++i) {
    parentMaps[i] = {{-110000 - static_cast<std::int32_t>(i), "parent's"}};
  }
  std::atomic<bool> registering{true};
  std::thread parent([&] {
    // The same maps again and again: each call takes the lock, none grows
    // the registry.
    while (registering.load()) {
      for (const QRBErrorMap& map : parentMaps) QRB::addErrorMap(&map);
    }
  });
  std::string fault;
  for (int round = 0; round < 20 && fault.empty(); ++round) {
    const pid_t child = fork();
    if (child < 0) {
      fault = "fork failed";
      break;
    }
    if (child == 0) {
      alarm(10);  // a child stuck on the lock ends by SIGALRM
      static const QRBErrorMap childMap = {{-119999, "child's"}};
      QRB::addErrorMap(&childMap);
      std::string text;
      _exit(formatError(QRBLibErrors, -119999, &text) && text == "child's" ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
      fault = "waitpid failed";
    } else if (WIFSIGNALED(status)) {
      fault = "round " + std::to_string(round) + ": the child hung in addErrorMap (signal " +
              std::to_string(WTERMSIG(status)) + ")";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fault = "round " + std::to_string(round) + ": the child did not find its map";
    }
  }
  registering.store(false);
  parent.join();
  EXPECT_EQ(fault, "");
}

}  // namespace
