// agent-sim's command line: what a run asks for, parsed and checked.
//
//   QRB::Sim::SimCommandLine line = QRB::Sim::parseSimCommandLine(argc, argv, std::cout,
//   std::cerr); if (line.action == QRB::Sim::SimCommandLine::kExit) return line.exitCode;
//   run(line.options);
//
// Options are "--name VALUE" or "--name=VALUE" (CLI11's grammar), then one or
// more SCENARIO files that must exist. Numbers follow qrbreplay's rule
// (qrbreplay/cli/ToolCommandLine.h, parseDecimal): decimal digits only,
// within the option's range, which the help states; no sign, no "0x", no
// exponent, and a leading zero is not octal. --trace must name a file, and
// --host must be an EID other than the empty one, in its canonical text
// (lower-case). --hosts N plays a group of N agents (GroupSim.h), each
// recording into a trace of its own; with it, --seed S orders each agent's
// events, and --drop HOST:N (HOST an agent's EID, N from 1) makes one agent
// miss one event; --host and --concurrent do not go with it, and --drop and
// --seed need it. A refusal is one line on `err`, "--keep-files: \"-1\" is not
// a number from 0 to 1000", then CLI11's hint; --help goes to `out`.
//
// An option of its own is a field of SimOptions and a line of
// parseSimCommandLine, with a range for a number.
//
// Free of shared state; any thread may call it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "GroupSim.h"
#include "QRBFunctionalityCore/QRBEID.h"

namespace QRB {
namespace Sim {

struct SimOptions {
  std::string trace = "agent-sim.jsonl";
  QRBEID host;  // set by the parser: aaaaaaaa-0000-4000-8000-00000000000a unless --host
  // --hosts: a group of this many agents (GroupSim.h); 0: one agent.
  std::size_t hosts = 0;
  std::uint64_t seed = 0;
  // --drop HOST:N: the agent of HOST misses the Nth event the group publishes.
  std::optional<Drop> drop;
  std::vector<std::string> scenarios;
  bool concurrent = false;
  std::chrono::milliseconds pace{5};
  int housekeeping = 6;
  std::uint64_t maxFileBytes = std::uint64_t(64) << 20;
  std::size_t keepFiles = 4;
  bool log = false;
  bool append = false;
};

// The ranges the help states.
constexpr std::uint64_t kMaxPaceMilliseconds = 10000;
constexpr std::uint64_t kMaxHousekeeping = 1000000;
constexpr std::uint64_t kMaxFileBytes = std::uint64_t(1) << 40;  // 1 TiB
constexpr std::uint64_t kMaxKeepFiles = 1000;
constexpr std::uint64_t kMaxGroupAgents = 1000;
constexpr std::uint64_t kMaxSeed = (std::uint64_t(1) << 63) - 1;

struct SimCommandLine {
  enum Action { kRun, kExit };
  Action action = kExit;
  // For kExit: 0 after the help, 2 after a usage error (or a help that could
  // not be written).
  int exitCode = 2;
  SimOptions options;
};

SimCommandLine parseSimCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err);

}  // namespace Sim
}  // namespace QRB
