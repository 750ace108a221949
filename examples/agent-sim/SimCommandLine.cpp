/*
 * Turns the arguments into a SimOptions, or into an exit code once the help or a refusal has been
 * printed. Numbers, EIDs and the --drop pair stay as text while CLI11 parses, each with a
 * validator that refuses bad input; they are converted only after the parse has succeeded. Rules
 * that span several options are checked between those two steps and throw CLI11's own error type,
 * so a single handler reports both kinds of refusal. The result starts as kExit and becomes kRun
 * only at the very end.
 */
#include "SimCommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <utility>

#include "QRBTrace/QRBPrintable.h"
#include "qrbreplay/cli/ToolCommandLine.h"

namespace QRB {
namespace Sim {
namespace {

// The same EID as groupHost(0), so a single agent runs on the host that the first agent of a group
// would have.
const char* const kDefaultHost = "aaaaaaaa-0000-4000-8000-00000000000a";

// A number's text, checked by qrbreplay's rule as it is parsed, and read the
// same way after (CLI11 would read "010" as octal).
struct Number {
  // The default is stored as text too, so the help can show it and value() reads it just like a
  // number from the command line.
  Number(std::uint64_t value, std::uint64_t min_, std::uint64_t max_)
      : text(std::to_string(value)), min(min_), max(max_) {}
  // Call it only once the parse has succeeded: the outcome of parseDecimal is not looked at here,
  // because the text is then either the default or one the validator in addNumber accepted.
  std::uint64_t value() const {
    std::uint64_t result = 0;
    Replay::parseDecimal(text, min, max, result);
    return result;
  }
  std::string text;
  std::uint64_t min;
  std::uint64_t max;
};

// CLI11 keeps a reference to number.text, so the Number must outlive the app's parse. withDefault
// is false where the initial value would mislead in the help.
void addNumber(CLI::App& app, const char* name, Number& number, const std::string& help,
               bool withDefault = true) {
  const std::uint64_t min = number.min;
  const std::uint64_t max = number.max;
  const std::string range = std::to_string(min) + " to " + std::to_string(max);
  CLI::Option* option = app.add_option(name, number.text, help + " (" + range + ")");
  // A validator returns an empty string to accept and a message to refuse. This one holds copies
  // of the range, since it runs during the parse, after this function has returned.
  option->type_name("N")->check(CLI::Validator(
      [min, max, range](std::string& text) {
        std::uint64_t ignored = 0;
        return Replay::parseDecimal(text, min, max, ignored)
                   ? std::string()
                   : printableQuoted(text) + " is not a number from " + range;
      },
      ""));
  if (withDefault) option->capture_default_str();
}

CLI::Validator fileName() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return text.empty() ? "the file name is empty" : "";
      },
      "");
}

// Converting the EID back and comparing it with the input refuses any spelling that fromString
// reads but toString would write differently. The later conversions rely on this check and ignore
// fromString's result.
CLI::Validator canonicalEid() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        QRBEID eid;
        if (QRBEID::fromString(text, eid) && eid.isValid() && eid.toString() == text) return "";
        return printableQuoted(text) + " is not an EID in its canonical text";
      },
      "");
}

}  // namespace

SimCommandLine parseSimCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err) {
  SimCommandLine line;
  SimOptions& options = line.options;
  std::string host = kDefaultHost;
  // The initial values come from SimOptions, so a default is changed there and the help follows.
  // These locals are declared before the app because its options write into them.
  Number pace(static_cast<std::uint64_t>(options.pace.count()), 0, kMaxPaceMilliseconds);
  Number housekeeping(static_cast<std::uint64_t>(options.housekeeping), 0, kMaxHousekeeping);
  Number maxFileBytes(options.maxFileBytes, 0, kMaxFileBytes);
  Number keepFiles(options.keepFiles, 0, kMaxKeepFiles);
  // The 1 is only a placeholder within the range: without --hosts, options.hosts stays 0, which
  // means a single agent. That is also why the help shows no default for this option.
  Number hosts(1, 1, kMaxGroupAgents);
  Number seed(options.seed, 0, kMaxSeed);
  std::string drop;

  CLI::App app(
      "Plays the example traces as the modules of one agent would publish them, with "
      "a cache updater subscribed, and records every event into a trace.",
      "agent-sim");
  app.add_option("SCENARIO", options.scenarios, "trace files whose events the modules publish")
      ->required()
      ->check(CLI::ExistingFile);
  app.add_option("-t,--trace", options.trace, "the trace file to record into")
      ->type_name("FILE")
      ->check(fileName())
      ->capture_default_str();
  app.add_option("--host", host, "the EID of the agent's host, written on every line")
      ->type_name("EID")
      ->check(canonicalEid())
      ->capture_default_str();
  app.add_flag("--concurrent", options.concurrent,
               "play the scenarios at once, each on its own thread (default: one after the "
               "other)");
  addNumber(app, "--pace-ms", pace, "pause between two events of a scenario");
  addNumber(app, "--housekeeping", housekeeping,
            "startup, restart and audit events published meanwhile on another thread");
  addNumber(app, "--max-file-bytes", maxFileBytes, "rotate the trace past this size, 0 never");
  addNumber(app, "--keep-files", keepFiles, "rotated trace files kept");
  addNumber(app, "--hosts", hosts,
            "play a group of this many agents, each receiving every event in an order of its "
            "own and recording into TRACE-HOST (the host's first eight digits before the "
            "extension)",
            false);
  addNumber(app, "--seed", seed, "with --hosts: the seed of each agent's order of events");
  app.add_option("--drop", drop,
                 "with --hosts: the agent of host HOST misses the Nth event the group publishes "
                 "(the Nth record of the scenarios, from 1)")
      ->type_name("HOST:N")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // The first colon splits the pair, as a canonical EID contains none:
            // "cccccccc-0000-4000-8000-00000000000c:11" gives that EID and 11. The validator only
            // judges the text; the values are read again once the size of the group is known.
            const std::size_t colon = text.find(':');
            QRBEID eid;
            std::uint64_t n = 0;
            if (colon != std::string::npos && QRBEID::fromString(text.substr(0, colon), eid) &&
                eid.isValid() && eid.toString() == text.substr(0, colon) &&
                Replay::parseDecimal(text.substr(colon + 1), 1, kMaxSeed, n)) {
              return "";
            }
            return printableQuoted(text) +
                   " is not HOST:N, an agent's EID in its canonical text and a number from 1";
          },
          ""));
  app.add_flag("--log", options.log, "print the library's log entries to standard error");
  app.add_flag("--append", options.append,
               "append to the trace, as an agent does when it starts again (default: record "
               "afresh, removing the trace and its rotated files first)");
  // CLI11 takes "--name=" for a name without its value and would take the
  // next argument for it (perhaps a scenario, then recorded over): an empty
  // value is given as one, for the option to refuse.
  std::vector<std::string> args;
  // Cleared at "--", after which arguments are operands, so a scenario whose name looks like
  // "--x=" is passed on as it is.
  bool beforeOperands = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") beforeOperands = false;
    // Matches only when the sole '=' is the last character: "--trace=" becomes "--trace" and an
    // empty argument, which fileName refuses, while "--trace=a=" keeps its value "a=". The
    // shortest match has four characters, as in "--a=".
    if (beforeOperands && arg.size() > 3 && arg.compare(0, 2, "--") == 0 && arg.back() == '=' &&
        arg.find('=') == arg.size() - 1) {
      args.push_back(arg.substr(0, arg.size() - 1));
      args.emplace_back();
    } else {
      args.push_back(arg);
    }
  }
  std::reverse(args.begin(), args.end());  // as CLI11 takes them
  try {
    app.parse(args);
    // Asks whether the option was given, as its value cannot tell: hosts holds 1 both by default
    // and after "--hosts 1", and the latter is a group of one.
    const bool group = app.count("--hosts") > 0;
    if (!group) {
      for (const char* name : {"--drop", "--seed"}) {
        if (app.count(name) > 0) throw CLI::ValidationError(name, "it needs --hosts");
      }
    } else {
      if (app.count("--host") > 0) {
        throw CLI::ValidationError("--host", "the agents of --hosts have hosts of their own");
      }
      if (options.concurrent) {
        throw CLI::ValidationError("--concurrent", "--hosts plays the scenarios in turn");
      }
      options.hosts = static_cast<std::size_t>(hosts.value());
      options.seed = seed.value();
      // Empty means --drop was not given, since its validator refuses an empty text. The colon is
      // therefore present below.
      if (!drop.empty()) {
        const std::size_t colon = drop.find(':');
        Drop dropped;
        QRBEID::fromString(drop.substr(0, colon), dropped.host);
        Replay::parseDecimal(drop.substr(colon + 1), 1, kMaxSeed, dropped.event);
        bool ofGroup = false;
        // Needs options.hosts, set above. With --hosts 3 the group ends at cccccccc-..., so a drop
        // for dddddddd-... is refused here. The event number is not compared with the scenarios,
        // which have not been read yet.
        for (std::size_t i = 0; i < options.hosts; ++i) ofGroup |= groupHost(i) == dropped.host;
        if (!ofGroup) {
          throw CLI::ValidationError("--drop", printableQuoted(drop.substr(0, colon)) +
                                                   " is not the host of an agent of the group");
        }
        options.drop = dropped;
      }
    }
  } catch (const CLI::ParseError& e) {
    // --help is one too: printed, it ends the run as a success.
    const int code = app.exit(e, out, err);
    out.flush();
    // CLI11's various error codes all become 2. The flush comes first so that a failed write of
    // buffered help shows in the state of `out` and gives 2 as well.
    line.exitCode = code == 0 && out ? 0 : 2;
    return line;
  }
  // Reached only when every check has passed. With --hosts this still sets the default host, as
  // --host is refused there.
  QRBEID::fromString(host, options.host);
  options.pace = std::chrono::milliseconds(pace.value());
  // The cast loses nothing, as kMaxHousekeeping fits a 32-bit int; raising that limit must keep
  // this true.
  options.housekeeping = static_cast<int>(housekeeping.value());
  options.maxFileBytes = maxFileBytes.value();
  options.keepFiles = static_cast<std::size_t>(keepFiles.value());
  line.action = SimCommandLine::kRun;
  line.exitCode = 0;
  return line;
}

}  // namespace Sim
}  // namespace QRB
