// What the test module (TestModule.cpp) and the program that loads it share: the record its
// receiver takes, the code of its error map, and the two entry points the program finds with
// dlsym.
#pragma once

#include <atomic>

#include "QRBLibCore/QRBDispatcher.h"

struct ModuleRecord {
  int value = 0;
};
using ModuleDispatcher = QRB::QRBDispatcher<ModuleRecord>;

/// The one code of the module's error map, which it lists while it runs, and its text.
constexpr int kModuleErrorCode = -4242;
constexpr const char* kModuleErrorText = "Module %s failed";

extern "C" {
/// Starts the module: it lists its error map and subscribes a receiver of its own to
/// `dispatcher`, which counts every record it gets in `calls`.
using ModuleStart = void (*)(ModuleDispatcher* dispatcher, std::atomic<long>* calls);
/// Stops it the way a module is unloaded: everything it registered is taken back, and no
/// delivery is inside its code when it returns, so that the program may dlclose it.
using ModuleStop = void (*)();
}

constexpr const char* kModuleStart = "qrbTestModuleStart";
constexpr const char* kModuleStop = "qrbTestModuleStop";
