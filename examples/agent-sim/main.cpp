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
// Exit codes: 0 every event recorded; 1 an event was skipped or lost; 2 a
// usage error, a scenario that cannot be read, or a trace that cannot be
// opened or that is a scenario.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "AgentSim.h"
#include "QRBCommon/QRBLog.h"
#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBTrace/QRBPrintable.h"
#include "qrbreplay/replay/CacheReport.h"

int main(int argc, char** argv) {
  std::string trace = "agent-sim.jsonl";
  std::string host = "aaaaaaaa-0000-4000-8000-00000000000a";
  std::vector<std::string> scenarioFiles;
  bool concurrent = false;
  int paceMilliseconds = 5;
  int housekeeping = 6;
  std::uint64_t maxFileBytes = std::uint64_t(64) << 20;
  std::size_t keepFiles = 4;
  bool showLog = false;
  bool append = false;

  CLI::App app(
      "Plays the example traces as the modules of one agent would publish them, with "
      "a cache updater subscribed, and records every event into a trace.",
      "agent-sim");
  app.add_option("SCENARIO", scenarioFiles, "trace files whose events the modules publish")
      ->required()
      ->check(CLI::ExistingFile);
  app.add_option("-t,--trace", trace, "the trace file to record into")->capture_default_str();
  app.add_option("--host", host, "the EID of the agent's host, written on every line")
      ->capture_default_str();
  app.add_flag("--concurrent", concurrent,
               "play the scenarios at once, each on its own thread (default: one after the "
               "other)");
  app.add_option("--pace-ms", paceMilliseconds, "pause between two events of a scenario")
      ->check(CLI::Range(0, 10000))
      ->capture_default_str();
  app.add_option("--housekeeping", housekeeping,
                 "startup, restart and audit events published meanwhile on another thread")
      ->check(CLI::Range(0, 1000000))
      ->capture_default_str();
  app.add_option("--max-file-bytes", maxFileBytes, "rotate the trace past this size (0: never)")
      ->capture_default_str();
  app.add_option("--keep-files", keepFiles, "rotated trace files kept")
      ->check(CLI::Range(0, 1000))
      ->capture_default_str();
  app.add_flag("--log", showLog, "print the library's log entries to standard error");
  app.add_flag("--append", append,
               "append to the trace, as an agent does when it starts again (default: record "
               "afresh, removing the trace and its rotated files first)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help is one too: printed, it ends the run as a success.
    const int code = app.exit(e);
    std::cout.flush();
    return code == 0 && std::cout ? 0 : 2;
  }
  // The log entries are the agent's own business; the trace holds the events.
  if (!showLog) QRB::setLogSink([](const QRB::LogEntry&) {});

  QRB::QRBTraceRecorderOptions options;
  options.path = trace;
  options.maxFileBytes = maxFileBytes;
  options.keepFiles = keepFiles;
  if (!QRB::QRBEID::fromString(host, options.host) || !options.host.isValid()) {
    std::cerr << "agent-sim: --host " << QRB::printableQuoted(host)
              << " is not an EID in its canonical text\n";
    return 2;
  }
  try {
    QRB::Sim::startTrace(trace, keepFiles, scenarioFiles, append);
    std::vector<QRB::Sim::Scenario> scenarios;
    std::size_t events = 0;
    for (const std::string& file : scenarioFiles) {
      scenarios.push_back(QRB::Sim::loadScenario(file));
      events += scenarios.back().events.size();
    }
    QRB::Sim::AgentRun run(options);
    QRB::Sim::PlayOptions play;
    play.concurrent = concurrent;
    play.pace = std::chrono::milliseconds(paceMilliseconds);
    play.housekeepingEvents = housekeeping;
    play.host = options.host;
    run.play(scenarios, play);
    const int flushed = run.recorder().flush();
    const QRB::QRBTraceRecorderStats stats = run.recorder().stats();
    std::cout << "agent-sim: played " << scenarios.size() << " scenarios (" << events
              << " events) and " << housekeeping << " housekeeping events on host "
              << options.host.toString() << "\n"
              << "agent-sim: recorded " << stats.recorded << " lines into "
              << QRB::printableText(trace, QRB::kNoCut) << " (" << stats.skipped << " skipped, "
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
  } catch (const std::exception& e) {
    std::cerr << "agent-sim: " << QRB::printableText(e.what(), QRB::kNoCut) << "\n";
    return 2;
  }
}
