// QRBTestLog: the entries written while it lives, kept and printed on demand; the sink before
// it is back once it goes.
#include "QRBTesting/QRBTestLog.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QRBCommon/QRBLog.h"

namespace {

void logLine(const char* text) {
  QRB::Log2("Mod", "mod.cpp", 12, "Mod::run", "void Mod::run()").put(3, "%s", text);
}

TEST(TestLogTest, KeepsTheEntriesAndPrintsThemAsTheDefaultSinkWould) {
  QRB::LogCapture outer;
  {
    QRB::QRBTestLog log;
    std::ostringstream nothing;
    log.print(nothing);
    EXPECT_EQ(nothing.str(), "");

    logLine("first");
    std::thread([] { logLine("from another thread"); }).join();
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"first", "from another thread"}));
    std::ostringstream printed;
    log.print(printed);
    EXPECT_EQ(
        printed.str(),
        "Mod mod.cpp:12 Mod::run [3] first\nMod mod.cpp:12 Mod::run [3] from another thread\n");
    log.clear();
    EXPECT_EQ(log.entries().size(), 0u);
  }
  logLine("after");
  EXPECT_EQ(outer.texts(), std::vector<std::string>{"after"});
}

}  // namespace
