/*
 * Loads recorded event traces and replays them through a small set of dispatchers, while a
 * recorder attached to their generic sides writes a new trace. A trace becomes a scenario, one
 * shared record per event, and play gives each scenario a thread whose events go through publish,
 * which picks the dispatcher by the record's dynamic type. Configuration, status and alert records
 * also reach the one cache updater, so they share one mutex; the rest go without it. startTrace
 * stands apart from the run and touches only files, so it has to be called before a recorder opens
 * the trace.
 */
#include "AgentSim.h"

#include <sys/stat.h>

#include <boost/make_shared.hpp>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBParserFactory.h"
#include "QRBTrace/QRBPrintable.h"
#include "QRBTrace/QRBReaderDiagnosis.h"
#include "QRBTrace/QRBTraceLine.h"
#include "QRBTrace/QRBTraceReader.h"
#include "qrbreplay/replay/AlertFactories.h"

namespace QRB {
namespace Sim {
namespace {

using Factory = QRBDerivedParserFactory<QRBEventData, QRBEventData>;

// The operator names and notes of the housekeeping events, in turn.
const char* const kOperators[] = {"alice", "bob", "carol"};

}  // namespace

Scenario loadScenario(const std::string& path) {
  // The lookups by type below find only what is registered, so this comes before the first line is
  // read.
  Replay::registerAlertFactories();
  const std::string name = printableText(path, kNoCut);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError(name + ": cannot be read");
  Scenario scenario;
  scenario.name = path;
  QRBTraceReader reader(in);
  std::string line;
  // The first bad line throws, so a caller gets the whole scenario or none of it; a trace with
  // only comments gives one without events.
  for (QRBTraceReader::Status status; (status = reader.next(line)) != QRBTraceReader::kEnd;) {
    const std::string where = name + ":" + std::to_string(reader.lineNumber()) + ": ";
    if (status != QRBTraceReader::kLine) throw ScenarioError(where + "cannot be read");
    QRBTraceLine parsed = parseTraceLine(line);
    if (parsed.kind == QRBTraceLine::kComment) continue;
    if (parsed.kind == QRBTraceLine::kRefused) throw ScenarioError(where + parsed.reason);
    Factory* factory = Factory::factoryInternalData()->findByKey(parsed.type);
    if (factory == nullptr) throw ScenarioError(where + "not a record of a registered type");
    QRBEventData* record = nullptr;
    if (factory->read(parsed.message, record) != 0) {
      throw ScenarioError(
          where + diagnoseReaderRefusal(parsed.type, *factory, std::move(parsed.message)));
    }
    scenario.events.push_back(boost::shared_ptr<QRBEventData>(record));
  }
  return scenario;
}

void startTrace(const std::string& trace, std::size_t keepFiles,
                const std::vector<std::string>& scenarioFiles, bool append) {
  // A scenario file that stat cannot find is left out here, since no trace name can then be the
  // same file.
  std::vector<std::pair<std::string, struct stat>> scenarios;
  for (const std::string& file : scenarioFiles) {
    struct stat info;
    if (::stat(file.c_str(), &info) == 0) scenarios.emplace_back(file, info);
  }
  // Every name is checked before any is removed, so a refused start leaves all files as they were.
  // With keepFiles 2 the names are trace, trace.1 and trace.2.
  for (std::size_t k = 0; k <= keepFiles; ++k) {
    const std::string file = k == 0 ? trace : trace + "." + std::to_string(k);
    struct stat info;
    if (::stat(file.c_str(), &info) != 0) continue;
    for (const auto& [scenario, seen] : scenarios) {
      if (seen.st_dev == info.st_dev && seen.st_ino == info.st_ino) {
        throw std::runtime_error(file + " is the scenario " + scenario);
      }
    }
  }
  if (append) return;
  for (std::size_t k = 0; k <= keepFiles; ++k) {
    const std::string file = k == 0 ? trace : trace + "." + std::to_string(k);
    // symlink_status looks at the name itself, so a symbolic link stays even when it leads to a
    // plain file.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(file))) {
      std::filesystem::remove(file);
    }
  }
}

AgentRun::AgentRun(const QRBTraceRecorderOptions& options)
    : traceRecorder(options), cache(new QRBEnvCache), updater(new QRBEnvCacheUpdater(cache)) {
  // Before any thread starts: the registry is filled first, then only read.
  Replay::registerAlertFactories();
  configEvents.typedSide().subscribe(updater, 0);
  statusEvents.typedSide().subscribe(updater, 0);
  alertEvents.typedSide().subscribe(updater, 0);
  for (QRBDispatcher<QRBEvent>* generic :
       {&configEvents.genericSide(), &statusEvents.genericSide(), &alertEvents.genericSide(),
        &startupEvents.genericSide(), &restartEvents.genericSide(), &auditEvents.genericSide()}) {
    recording.push_back(traceRecorder.attach(*generic));
  }
}

// Members go in reverse order of declaration: the recording subscriptions first, while the
// dispatchers and the recorder they join still exist.
AgentRun::~AgentRun() = default;

void AgentRun::publish(const boost::shared_ptr<QRBEventData>& record) {
  const QRBEventData* payload = record.get();
  const QRBEvent event(record);
  if (dynamic_cast<const QRBEnvConfigEvent*>(payload) != nullptr) {
    // One mutex for three dispatchers, because the same updater listens to all of them. It is held
    // during the delivery and is not recursive, so a receiver must not publish such a record from
    // within one.
    const std::lock_guard<std::mutex> guard(cacheDeliveries);
    configEvents.handleEvent(event);
  } else if (dynamic_cast<const QRBEnvStatusEvent*>(payload) != nullptr) {
    const std::lock_guard<std::mutex> guard(cacheDeliveries);
    statusEvents.handleEvent(event);
  } else if (dynamic_cast<const QRBAlertData*>(payload) != nullptr) {
    const std::lock_guard<std::mutex> guard(cacheDeliveries);
    alertEvents.handleEvent(event);
  } else if (dynamic_cast<const QRBStartupEvent*>(payload) != nullptr) {
    startupEvents.handleEvent(event);
  } else if (dynamic_cast<const QRBRestartEvent*>(payload) != nullptr) {
    restartEvents.handleEvent(event);
  } else {
    // Audit events, and any record without a module of its own: the generic
    // side records it; no typed receiver wants it.
    auditEvents.handleEvent(event);
  }
}

void AgentRun::housekeeping(int events, const QRBEID& host) {
  for (int i = 0; i < events; ++i) {
    // With 5 events the kinds are startup, restart, audit, startup, restart; event 2 is the audit,
    // with kOperators[2] and the note "housekeeping 2".
    const char* name = kOperators[i % 3];
    switch (i % 3) {
      case 0:
        publish(boost::make_shared<QRBStartupEvent>(host));
        break;
      case 1:
        publish(boost::make_shared<QRBRestartEvent>(host, name));
        break;
      default: {
        auto audit = boost::make_shared<QRBAuditEvent>();
        audit->user = name;
        audit->note = "housekeeping " + std::to_string(i);
        audit->operation = QRBAuditEvent::OperationLogonFailed;
        audit->eid = host;
        publish(audit);
      }
    }
    std::this_thread::yield();
  }
}

void AgentRun::play(const std::vector<Scenario>& scenarios, const PlayOptions& options) {
  // Sized before any thread starts, so each player writes only its own element and needs no lock;
  // the joins make the results visible here.
  std::vector<std::exception_ptr> failures(scenarios.size());
  auto playOne = [&](std::size_t i) {
    try {
      for (const auto& record : scenarios[i].events) {
        publish(record);
        if (options.pace.count() > 0) std::this_thread::sleep_for(options.pace);
      }
    } catch (...) {
      // An exception that left the thread's function would end the process. Caught here, it ends
      // only this scenario, and the others play on.
      failures[i] = std::current_exception();
    }
  };
  std::exception_ptr housekeepingFailure;
  std::thread agentModule([&] {
    try {
      housekeeping(options.housekeepingEvents, options.host);
    } catch (...) {
      housekeepingFailure = std::current_exception();
    }
  });
  std::vector<std::thread> players;
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    players.emplace_back(playOne, i);
    // Joining at once makes the next scenario wait for this one, even if this one failed.
    if (!options.concurrent) players.back().join();
  }
  for (std::thread& player : players) {
    if (player.joinable()) player.join();
  }
  agentModule.join();
  // The lowest scenario index wins, not the earliest failure: if 0 and 2 failed, only 0's
  // exception is rethrown. A housekeeping failure surfaces only when no scenario failed.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  if (housekeepingFailure) std::rethrow_exception(housekeepingFailure);
}

std::vector<QRBEnv> AgentRun::environments() const { return cache->getEnvs(); }

}  // namespace Sim
}  // namespace QRB
