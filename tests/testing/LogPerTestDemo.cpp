// A GoogleTest binary with QRB::keepLogPerTest: one test that logs and passes, one that logs
// and fails. Run by the test testing.log_per_test, which reads its output: the failing test's
// entry is printed under its name, the passing test's is not printed at all.
#include <QRBTesting/QRBGoogleTest.h>

#include "QRBCommon/QRBLog.h"

namespace {

void logLine(const char* text) {
  QRB::Log2("Mod", "mod.cpp", 7, "Mod::step", "void Mod::step()").put(3, "%s", text);
}

TEST(LogPerTestDemo, Passes) { logLine("the passing test's entry"); }

TEST(LogPerTestDemo, Fails) {
  logLine("the failing test's entry");
  ADD_FAILURE() << "on purpose";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QRB::keepLogPerTest();
  return RUN_ALL_TESTS();
}
