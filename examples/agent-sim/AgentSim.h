// agent-sim's logic: a small agent run, recorded. The agent's modules publish
// scripted events (the example traces, examples/*.jsonl) through logged
// dispatchers; the module that owns the environment cache has a
// QRBEnvCacheUpdater subscribed to the typed sides of the configuration,
// status and alert dispatchers; and a QRBTraceRecorder is attached to the
// generic side of every dispatcher, so the trace holds everything the agent
// delivered.
//
//   QRB::Sim::AgentRun run(recorderOptions);
//   run.play({QRB::Sim::loadScenario("examples/migration.jsonl")}, QRB::Sim::PlayOptions{});
//   run.recorder().flush();
//   std::vector<QRB::QRBEnv> live = run.environments();   // what a replay must give
//
// The modules:
//   environments  QRBLoggedEventDispatcher<QRBEnvConfigEvent> and <QRBEnvStatusEvent>;
//   alerts        QRBLoggedEventDispatcher<QRBAlertData> (resource and
//                 server-group alerts too, as records derived from it);
//   agent         QRBLoggedEventDispatcher<QRBStartupEvent>, <QRBRestartEvent>
//                 and <QRBAuditEvent>, whose events reach no cache.
//
// Threads: each scenario is played on a thread of its own, one after the
// other or all at once (PlayOptions::concurrent), and the agent module
// publishes its housekeeping events on one more thread meanwhile. Deliveries
// to the updater must not overlap, so every event bound for it is published
// under the cache module's lock, which the updater leaves to its owner; the
// agent module's events need no lock. The trace therefore has the cache's
// events in the order the updater applied them, and the housekeeping events
// wherever they fell.
//
// Not supported: playing twice at once on one run.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnv.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBAuditEvent.h"
#include "QRBLibCore/QRBEnvCacheUpdater.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBLibCore/QRBLoggedEventDispatcher.h"
#include "QRBLibCore/QRBStartupEvents.h"
#include "QRBLibCore/QRBSubscription.h"
#include "QRBTrace/QRBTraceRecorder.h"

namespace QRB {
namespace Sim {

// The records of a trace, in order.
struct Scenario {
  std::string name;
  std::vector<boost::shared_ptr<QRBEventData>> events;
};

// A scenario that cannot be loaded: "FILE:LINE: reason", one line of
// printable ASCII as it stands (the file's name quoted through printableText).
struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The records of a trace file, read through the registered factories (the
// alert records' included); comments are skipped. Throws ScenarioError for a
// file that cannot be read or a line that is not a
// record; a record its reader refuses has the reason qrbreplay gives
// (QRBTrace/QRBReaderDiagnosis.h).
Scenario loadScenario(const std::string& path);

// Readies `trace` for a run that may rotate it into trace.1 to
// trace.keepFiles: throws std::runtime_error ("TRACE is the scenario FILE")
// when any of those names is one of `scenarioFiles`, as a file (device and
// inode, through any link), since the run would write over it, move it or
// remove it. Unless `append`, then removes those of them that are plain files
// (a device such as /dev/null stays), so the run records afresh.
void startTrace(const std::string& trace, std::size_t keepFiles,
                const std::vector<std::string>& scenarioFiles, bool append);

struct PlayOptions {
  // All scenarios at once, each on its thread; else one after the other.
  bool concurrent = false;
  // The pause between two events of a scenario, so that times spread.
  std::chrono::milliseconds pace{0};
  // The startup, restart and audit events the agent module publishes
  // meanwhile, on a thread of its own.
  int housekeepingEvents = 0;
  // The host the agent runs on, named by its housekeeping events.
  QRBEID host;
};

class AgentRun {
 public:
  // The recorder is made with `options` (std::system_error when its file
  // cannot be opened) and attached to every dispatcher.
  explicit AgentRun(const QRBTraceRecorderOptions& options);
  ~AgentRun();
  AgentRun(const AgentRun&) = delete;
  AgentRun& operator=(const AgentRun&) = delete;

  // Plays the scenarios and the housekeeping events; returns when all threads
  // are done. An exception of a delivery on a scenario's thread is rethrown
  // here once every thread has ended.
  void play(const std::vector<Scenario>& scenarios, const PlayOptions& options);

  // Publishes one record through the dispatcher of its type, on this thread.
  void publish(const boost::shared_ptr<QRBEventData>& record);

  // Publishes `events` startup, restart and audit events of `host`, in turn,
  // on this thread.
  void housekeeping(int events, const QRBEID& host);

  // The live cache, sorted by EID.
  std::vector<QRBEnv> environments() const;
  QRBTraceRecorder& recorder() { return traceRecorder; }

 private:
  QRBTraceRecorder traceRecorder;

  // The cache module: the cache, its updater, the lock around deliveries to it.
  boost::intrusive_ptr<QRBEnvCache> cache;
  boost::intrusive_ptr<QRBEnvCacheUpdater> updater;
  std::mutex cacheDeliveries;

  QRBLoggedEventDispatcher<QRBEnvConfigEvent> configEvents;
  QRBLoggedEventDispatcher<QRBEnvStatusEvent> statusEvents;
  QRBLoggedEventDispatcher<QRBAlertData> alertEvents;
  QRBLoggedEventDispatcher<QRBStartupEvent> startupEvents;
  QRBLoggedEventDispatcher<QRBRestartEvent> restartEvents;
  QRBLoggedEventDispatcher<QRBAuditEvent> auditEvents;
  std::vector<QRBSubscription> recording;
};

}  // namespace Sim
}  // namespace QRB
