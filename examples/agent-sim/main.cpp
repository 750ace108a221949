// agent-sim: plays a small agent run and records it, as an agent on a host
// would, into a trace that qrbreplay replays and explains anywhere.
//
//   agent-sim --trace agent.jsonl examples/migration.jsonl examples/host-down.jsonl
//   qrbreplay --quiet --explain e0000000-0000-4000-8000-000000000001 agent.jsonl
//   agent-sim --hosts 3 --trace group.jsonl examples/migration.jsonl    # a group (GroupSim.h)
//   qrbreplay group group-*.jsonl
//
// It prints what it played, what the recorder did (recorded, skipped, lost)
// and the live cache, the table qrbreplay prints after replaying the trace;
// for a group, what each agent recorded and each one's live cache.
// A trace there is replaced, with its rotated files, unless --append; the
// trace and its rotated files are never one of the scenarios.
// The command line is SimCommandLine.h's. Exit codes: 0 every event
// recorded; 1 an event was skipped or lost; 2 a usage error, a scenario that
// cannot be read (or holds a record its reader refuses, worded as qrbreplay
// words it), or a trace that cannot be opened (a pipe without a reader
// included) or that is a scenario.
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "AgentSim.h"
#include "GroupSim.h"
#include "QRBCommon/QRBLog.h"
#include "QRBTrace/QRBPrintable.h"
#include "SimCommandLine.h"
#include "qrbreplay/replay/CacheReport.h"
#include "qrbreplay/replay/Replayer.h"

namespace {

// The table qrbreplay prints, without its summary of a replay.
void printLiveCache(const std::vector<QRB::QRBEnv>& environments) {
  std::ostringstream table;
  QRB::Replay::printCacheTable(environments, QRB::Replay::ReplaySummary{}, table);
  const std::string text = table.str();
  const std::size_t summaryAt = text.rfind('\n', text.size() - 2);
  std::cout << text.substr(0, summaryAt == std::string::npos ? text.size() : summaryAt + 1);
}

// A group of agents (--hosts): each records into a trace of its own.
int playGroup(const QRB::Sim::SimOptions& sim) {
  QRB::Sim::GroupSimOptions options;
  options.hosts = sim.hosts;
  options.trace = sim.trace;
  options.seed = sim.seed;
  options.pace = sim.pace;
  options.drop = sim.drop;
  options.maxFileBytes = sim.maxFileBytes;
  options.keepFiles = sim.keepFiles;
  options.housekeeping = sim.housekeeping;
  std::vector<std::string> traces;
  for (std::size_t i = 0; i < sim.hosts; ++i) {
    traces.push_back(QRB::Sim::agentTrace(sim.trace, QRB::Sim::groupHost(i)));
  }
  for (const std::string& trace : traces) {
    QRB::Sim::startTrace(trace, sim.keepFiles, sim.scenarios, sim.append);
  }
  std::vector<QRB::Sim::Scenario> scenarios;
  for (const std::string& file : sim.scenarios) scenarios.push_back(QRB::Sim::loadScenario(file));
  QRB::Sim::GroupRun group(options);
  group.play(scenarios);
  std::cout << "agent-sim: a group of " << group.agents() << " agents played " << scenarios.size()
            << (scenarios.size() == 1 ? " scenario (" : " scenarios (") << group.published()
            << " events), each agent in an order of its own (seed " << sim.seed << ")\n";
  if (sim.drop) {
    std::size_t k = 0;
    for (const QRB::Sim::Scenario& scenario : scenarios) {
      for (const auto& record : scenario.events) {
        if (++k != sim.drop->event) continue;
        std::cout << "agent-sim: host " << sim.drop->host.toString() << " missed event " << k
                  << ": " << QRB::printableText(QRB::Replay::renderRecord(*record), QRB::kNoCut)
                  << " (from " << QRB::Sim::senderOf(*record).toString() << ")\n";
      }
    }
    if (sim.drop->event > group.published()) {
      std::cout << "agent-sim: host " << sim.drop->host.toString() << " missed no event: the "
                << "group published " << group.published() << "\n";
    }
  }
  bool whole = true;
  for (std::size_t i = 0; i < group.agents(); ++i) {
    const int flushed = group.agent(i).recorder().flush();
    const QRB::QRBTraceRecorderStats stats = group.agent(i).recorder().stats();
    whole = whole && flushed == 0 && stats.skipped == 0 && stats.lost == 0;
    std::cout << "agent-sim: host " << group.host(i).toString() << " recorded " << stats.recorded
              << " lines into " << QRB::printableText(group.trace(i), QRB::kNoCut) << " ("
              << stats.skipped << " skipped, " << stats.lost << " lost)\n";
  }
  for (std::size_t i = 0; i < group.agents(); ++i) {
    std::cout << "agent-sim: the live cache of host " << group.host(i).toString() << "\n";
    printLiveCache(group.agent(i).environments());
  }
  std::cout << std::flush;
  if (!std::cout) {
    std::cerr << "agent-sim: cannot write the output\n";
    return 2;
  }
  return whole ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const QRB::Sim::SimCommandLine line =
      QRB::Sim::parseSimCommandLine(argc, argv, std::cout, std::cerr);
  if (line.action == QRB::Sim::SimCommandLine::kExit) return line.exitCode;
  const QRB::Sim::SimOptions& sim = line.options;
  // The log entries are the agent's own business; the trace holds the events.
  if (!sim.log) QRB::setLogSink([](const QRB::LogEntry&) {});

  QRB::QRBTraceRecorderOptions options;
  options.path = sim.trace;
  options.maxFileBytes = sim.maxFileBytes;
  options.keepFiles = sim.keepFiles;
  options.host = sim.host;
  try {
    if (sim.hosts > 0) return playGroup(sim);
    QRB::Sim::startTrace(sim.trace, sim.keepFiles, sim.scenarios, sim.append);
    std::vector<QRB::Sim::Scenario> scenarios;
    std::size_t events = 0;
    for (const std::string& file : sim.scenarios) {
      scenarios.push_back(QRB::Sim::loadScenario(file));
      events += scenarios.back().events.size();
    }
    QRB::Sim::AgentRun run(options);
    QRB::Sim::PlayOptions play;
    play.concurrent = sim.concurrent;
    play.pace = sim.pace;
    play.housekeepingEvents = sim.housekeeping;
    play.host = options.host;
    run.play(scenarios, play);
    const int flushed = run.recorder().flush();
    const QRB::QRBTraceRecorderStats stats = run.recorder().stats();
    std::cout << "agent-sim: played " << scenarios.size() << " scenarios (" << events
              << " events) and " << sim.housekeeping << " housekeeping events on host "
              << options.host.toString() << "\n"
              << "agent-sim: recorded " << stats.recorded << " lines into "
              << QRB::printableText(sim.trace, QRB::kNoCut) << " (" << stats.skipped << " skipped, "
              << stats.lost << " lost)\n";
    std::cout << "agent-sim: the live cache\n";
    printLiveCache(run.environments());
    std::cout << std::flush;
    if (!std::cout) {
      std::cerr << "agent-sim: cannot write the output\n";
      return 2;
    }
    return flushed == 0 && stats.skipped == 0 && stats.lost == 0 ? 0 : 1;
  } catch (const QRB::Sim::ScenarioError& e) {
    // Printable already, and worded as qrbreplay words the same line.
    std::cerr << "agent-sim: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "agent-sim: " << QRB::printableText(e.what(), QRB::kNoCut) << "\n";
    return 2;
  }
}
