// agent-sim: plays a small agent run and records it, as an agent on a host
// would, into a trace that qrbreplay replays and explains anywhere.
//
//   agent-sim --trace agent.jsonl examples/migration.jsonl examples/host-down.jsonl
//   qrbreplay --quiet --explain e0000000-0000-4000-8000-000000000001 agent.jsonl
//
// It prints what it played, what the recorder did (recorded, skipped, lost)
// and the live cache, the table qrbreplay prints after replaying the trace.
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
#include "QRBCommon/QRBLog.h"
#include "QRBTrace/QRBPrintable.h"
#include "SimCommandLine.h"
#include "qrbreplay/replay/CacheReport.h"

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
    // The table qrbreplay prints, without its summary of a replay.
    std::ostringstream table;
    QRB::Replay::printCacheTable(run.environments(), QRB::Replay::ReplaySummary{}, table);
    const std::string text = table.str();
    const std::size_t summaryAt = text.rfind('\n', text.size() - 2);
    std::cout << "agent-sim: the live cache\n"
              << text.substr(0, summaryAt == std::string::npos ? text.size() : summaryAt + 1)
              << std::flush;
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
