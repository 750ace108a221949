// Receivers shared by the delivery benchmarks. Every receiver does the same
// work (one increment of a per-thread call counter) in a body that lives in
// BenchReceivers.cpp, out of sight of the delivery loops, so no peer gets its
// calls inlined or devirtualised and the figures compare the loops alone.
// Every row makes exactly one indirect call per receiver: the floor and the
// dispatchers a virtual call, the signal libraries the call of their slot,
// whose body calls countCall directly.
//
//   QRBBench::takeCalls();                 // reset this thread's counter
//   dispatcher.handleEvent(record);        // N receivers run
//   assert(QRBBench::takeCalls() == N);
//
// The counter is per thread, so receivers shared by several delivering threads
// write no shared memory and the concurrent cases measure the dispatchers.
#pragma once

// First, so that the alert receiver below uses the instantiation the library
// exports instead of making its own.
// clang-format off
#include "QRBLibCore/QRBEventDispatchers.h"
// clang-format on

#include "QRBBenchExport.h"
#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBReceiver.h"

namespace QRBBench {

struct Record {
  int value = 0;
};

// Calls made by receivers on this thread since the last takeCalls; resets it.
QRBBENCH_EXPORT long takeCalls();

// The floor's receiver: a plain polymorphic class, with no reference count
// and no handles.
class QRBBENCH_EXPORT PlainReceiver {
 public:
  virtual ~PlainReceiver();
  virtual void handle(const Record& record);
};

// The work of a receiver as an out-of-line plain function, for slots and
// callables. Not exported: the peers call it directly, not through the PLT.
void countCall(const Record& record);

// What the signal libraries call: a slot bound to countCall. It carries the
// receiver's number as a slot bound to a receiver carries its pointer (and an
// empty slot would make Boost.Function copy storage it never initialised).
struct PlainSlot {
  int receiver = 0;
  void operator()(const Record& record) const { countCall(record); }
};

class QRBBENCH_EXPORT Sink : public QRB::QRBReceiver<Record> {
 public:
  void handleEvent(const Record& record) override;
};

class QRBBENCH_EXPORT EventSink : public QRB::QRBReceiver<QRB::QRBEvent> {
 public:
  void handleEvent(const QRB::QRBEvent& event) override;
};

class QRBBENCH_EXPORT AlertSink : public QRB::QRBReceiver<QRB::QRBAlertData> {
 public:
  void handleEvent(const QRB::QRBAlertData& alert) override;
};

}  // namespace QRBBench
