// The qrbreplay command line: what a run asks for, and the help that
// describes it.
//
//   QRB::Replay::CommandLine line = QRB::Replay::parseCommandLine({"--quiet", "t.jsonl"});
//   if (line.action == QRB::Replay::CommandLine::kUsageError) fail(line.error);
//
// Grammar (arguments after the program's name):
//   [OPTION...] [TRACE...]         replay; TRACE "-" (alone) or none is standard input
//   group [OPTION...] TRACE...     replay a group's hosts and compare them
//   generate [OPTION...]           write a synthetic trace
//   help, --help, -h               the help; "generate --help" that of generate
//   --version
// Options are "--name VALUE" or "--name=VALUE"; short ones ("-q", "-f json",
// "-fjson") may be grouped ("-qk"). "--" ends the options, so a trace may
// start with '-'. A trace named "generate", "group" or "help" is "./generate". Every
// number is decimal digits only, within the option's range: no sign, no
// "0x", no exponent. A valued option given twice is an error, except those
// that may be repeated (--timeline-env, --timeline-host); so is an option of
// one command given to another (before the command's name, too: "--format
// json group" takes it, "--quiet group" does not).
//
// Usage errors are one line without the "qrbreplay: " prefix, in the tool's
// wording: "--envs: \"0x10\" is not a number from 1 to 1000000", "unknown
// option --frobnicate". Texts of the command line in them are quoted
// printably.
//
// Free of shared state; any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "qrbreplay/generate/TraceGenerator.h"
#include "qrbreplay/replay/CacheReport.h"
#include "qrbreplay/replay/LineTime.h"

namespace QRB {
namespace Replay {

struct ReplayRequest {
  // One host's files, replayed oldest first as one trace; none: standard input.
  std::vector<std::string> traces;
  bool quiet = false;
  bool events = false;
  bool keepGoing = false;
  ReportFormat format = ReportFormat::kTable;
  std::size_t maxLineBytes = 0;  // set by parseCommandLine
  TimePrecision timePrecision = TimePrecision::kMicroseconds;
  bool explain = false;
  QRBEID explained;
  std::string timeline;  // empty: no picture
  bool timelinePage = false;  // the name ends in ".html": the viewer page, not the SVG
  std::vector<QRBEID> timelineEnvs;
  std::vector<QRBEID> timelineHosts;
};

struct GroupRequest {
  std::vector<std::string> traces;  // one or more
  bool keepGoing = false;
  ReportFormat format = ReportFormat::kTable;  // table or json
  std::size_t maxLineBytes = 0;                // set by parseCommandLine
  TimePrecision timePrecision = TimePrecision::kMicroseconds;
  std::size_t jobs = 0;                                // 0: the cores (defaultJobs)
  std::int64_t settle = std::int64_t(5) * 1000000000;  // nanoseconds
  bool explain = false;  // the story of `explained` instead of the report
  QRBEID explained;
  std::string timeline;  // empty: no picture
  bool timelinePage = false;  // the name ends in ".html"
};

struct GenerateRequest {
  GeneratorOptions options;
  std::string output;  // empty: standard output
};

struct CommandLine {
  enum Action {
    kReplay,
    kGroup,
    kGenerate,
    kHelp,
    kGroupHelp,
    kGenerateHelp,
    kVersion,
    kUsageError
  };
  Action action = kUsageError;
  std::string error;
  ReplayRequest replay;
  GroupRequest group;
  GenerateRequest generate;
};

CommandLine parseCommandLine(const std::vector<std::string>& args);

// Decimal digits only, from `min` to `max`; false for anything else.
bool parseDecimal(const std::string& text, std::uint64_t min, std::uint64_t max,
                  std::uint64_t& value);

// --settle: decimal digits and a unit, "ns", "us", "ms", "s", "m" or "h" (a
// unit is needed, also after 0), at most kMaxSettleSeconds.
constexpr std::uint64_t kMaxSettleSeconds = std::uint64_t(100) * 24 * 3600;
bool parseDuration(const std::string& text, std::int64_t& nanoseconds);

// What --help and the manual page say of each option (ToolHelp.h), in the
// order the help lists them: those of the replay, those of generate, and
// --help and --version, which belong to both.
struct OptionHelp {
  char shortName;  // 0: none
  std::string longName;
  std::string argument;  // empty for a flag
  std::string description;
};
// kGroup: the group's own options, besides those it shares with the replay
// (--format, --keep-going, --max-line-bytes, --time-precision).
enum class OptionGroup { kReplay, kGroup, kGenerate, kOther };
std::vector<OptionHelp> optionsHelp(OptionGroup group);

}  // namespace Replay
}  // namespace QRB
