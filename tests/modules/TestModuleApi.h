// What the test module (TestModule.cpp) and the program that loads it share: the record its
// receiver takes, and the two entry points the program finds with dlsym.
#pragma once

#include <atomic>

#include "QRBLibCore/QRBDispatcher.h"

struct ModuleRecord {
  int value = 0;
};
using ModuleDispatcher = QRB::QRBDispatcher<ModuleRecord>;

extern "C" {
/// Starts the module: it subscribes a receiver of its own to `dispatcher`, which counts every
/// record it gets in `calls`.
using ModuleStart = void (*)(ModuleDispatcher* dispatcher, std::atomic<long>* calls);
/// Stops it the way a module is unloaded: everything it registered is taken back, and no
/// delivery is inside its code when it returns, so that the program may dlclose it.
using ModuleStop = void (*)();
}

constexpr const char* kModuleStart = "qrbTestModuleStart";
constexpr const char* kModuleStop = "qrbTestModuleStop";
