#include "qrbreplay/ReplayTool.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <string>

#include "qrbreplay/CacheReport.h"
#include "qrbreplay/Replayer.h"
#include "qrbreplay/TraceGenerator.h"

namespace QRB {
namespace Replay {
namespace {

const char* const kDescription =
    "Replays a trace of agent messages through QRBLibCore: each line's record is built by the "
    "parser factory registered under its type key, dispatched through the logged event "
    "dispatcher of its record type, and kept in an environment cache by a QRBEnvCacheUpdater. "
    "Prints the library's log entries as they happen, then the cache.";

const char* const kFooter =
    "Trace format (JSON Lines), one agent message per line:\n"
    "  {\"type\": \"env:status_event\", \"message\": {\"ns\": 280, \"type\": 188, ...}}\n"
    "\"type\" is the record's registry key; \"message\" its element in the message text form.\n"
    "Blank lines and lines starting with '#' are skipped.\n"
    "\n"
    "Output: \"#LINE log   FUNCTION: TEXT\" for each log entry, \"#LINE event TEXT\" for each\n"
    "event (--events), then the cache sorted by EID.\n"
    "\n"
    "Exit codes: 0 ok; 1 a line was refused (\"FILE:LINE: reason\" on standard error; the\n"
    "replay stops there unless --keep-going, and the cache is printed as it stood before\n"
    "that line); 2 usage or I/O error.";

constexpr std::size_t kProgressEvery = 1000;

// One line on a terminal's standard error that shows how far the replay got.
class ProgressLine {
 public:
  ProgressLine(std::ostream& out_, std::ostream& err_, bool enabled_)
      : out(out_), err(err_), enabled(enabled_) {}
  ~ProgressLine() { clear(); }

  void update(std::size_t lines, std::size_t refused) {
    if (!enabled || lines % kProgressEvery != 0) return;
    out.flush();
    err << "\rqrbreplay: " << lines << " lines replayed";
    if (refused > 0) err << ", " << refused << " refused";
    err << "\033[K" << std::flush;
    shown = true;
  }
  void clear() {
    if (!shown) return;
    err << "\r\033[K" << std::flush;
    shown = false;
  }

 private:
  std::ostream& out;
  std::ostream& err;
  bool enabled;
  bool shown = false;
};

std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

int usageError(std::ostream& err, const std::string& reason) {
  err << "qrbreplay: " << oneLine(reason) << '\n';
  return kExitUsage;
}

// Opens a trace file; the reason on failure.
bool openTrace(const std::string& path, std::ifstream& file, std::string& reason) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    reason = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    reason = "cannot read " + path + ": it is a directory";
    return false;
  }
  file.open(path, std::ios::in | std::ios::binary);
  if (!file) {
    reason = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

struct ReplayArgs {
  std::string trace;
  bool quiet = false;
  bool events = false;
  bool keepGoing = false;
  std::string format = "table";
};

int replay(const ReplayArgs& args, const ToolStreams& streams) {
  std::ifstream file;
  std::istream* in = &streams.in;
  std::string name = "<stdin>";
  if (!args.trace.empty() && args.trace != "-") {
    std::string reason;
    if (!openTrace(args.trace, file, reason)) return usageError(streams.err, reason);
    in = &file;
    name = oneLine(args.trace);
  }

  ReplayOptions options;
  options.printLog = !args.quiet;
  options.printEvents = args.events;
  ProgressLine progress(streams.out, streams.err, streams.errIsTerminal);
  Replayer replayer(streams.out, options);
  if (streams.errIsTerminal && streams.outIsTerminal) {
    replayer.setBeforeOutput([&progress] { progress.clear(); });
  }

  ReplaySummary summary;
  std::string line;
  std::size_t lineNumber = 0;
  while (std::getline(*in, line)) {
    ++lineNumber;
    std::string reason;
    if (replayer.replayLine(line, lineNumber, reason) == Replayer::kRefused) {
      ++summary.refused;
      progress.clear();
      streams.err << name << ':' << lineNumber << ": " << oneLine(reason) << '\n';
      if (!args.keepGoing) break;
    }
    if (!streams.out) break;
    progress.update(lineNumber, summary.refused);
  }
  progress.clear();
  if (in->bad()) return usageError(streams.err, "cannot read " + name + ": read error");

  summary.events = replayer.eventsReplayed();
  if (args.format == "json") {
    printCacheJson(replayer.environments(), summary, streams.out);
  } else {
    printCacheTable(replayer.environments(), summary, streams.out);
  }
  streams.out.flush();
  if (!streams.out) return usageError(streams.err, "cannot write the output");
  return summary.refused > 0 ? kExitRefused : kExitOk;
}

int generate(const GeneratorOptions& options, const std::string& output,
             const ToolStreams& streams) {
  std::ofstream file;
  std::ostream* out = &streams.out;
  if (!output.empty() && output != "-") {
    file.open(output, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file)
      return usageError(streams.err, "cannot write " + output + ": " + std::strerror(errno));
    out = &file;
  }
  generateTrace(options, *out);
  out->flush();
  if (!*out) {
    return usageError(
        streams.err,
        "cannot write " + (output.empty() || output == "-" ? std::string("the output") : output));
  }
  return kExitOk;
}

int run(int argc, const char* const* argv, const ToolStreams& streams) {
  CLI::App app(kDescription, "qrbreplay");
  app.footer(kFooter);

  ReplayArgs args;
  app.add_option("TRACE", args.trace, "Trace file; standard input when absent or \"-\"");
  CLI::Option* quiet = app.add_flag("-q,--quiet", args.quiet,
                                    "Print neither log entries nor events, only the cache");
  CLI::Option* events =
      app.add_flag("-e,--events", args.events, "Also print each event's rendering (toInfo)");
  quiet->excludes(events);
  app.add_option("-f,--format", args.format, "Format of the final cache: table or json")
      ->check(CLI::IsMember({"table", "json"}))
      ->capture_default_str();
  app.add_flag("-k,--keep-going", args.keepGoing,
               "Report and skip refused lines instead of stopping at the first (exit code 1 "
               "still tells that lines were refused)");

  GeneratorOptions generator;
  std::string output;
  CLI::App* gen = app.add_subcommand(
      "generate",
      "Write a synthetic trace in which environments start, change status, raise alerts and "
      "move between hosts; it replays without a refused line. It has 2*(H+N)+M lines.");
  gen->add_option("--envs", generator.envs, "Number of environments (N)")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  gen->add_option("--hosts", generator.hosts, "Number of hosts (H)")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  gen->add_option("--events", generator.events,
                  "Events after the start-up of hosts and environments (M)")
      ->check(CLI::Range(0, 100000000))
      ->capture_default_str();
  gen->add_option("--seed", generator.seed, "Seed; the same options give the same trace")
      ->capture_default_str();
  gen->add_option("-o,--output", output, "Write to this file instead of standard output");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return app.exit(e, streams.out, streams.err);
    }
    return usageError(streams.err, std::string(e.what()) + " (see --help)");
  }

  if (gen->parsed()) return generate(generator, output, streams);
  return replay(args, streams);
}

}  // namespace

int runReplayTool(int argc, const char* const* argv, const ToolStreams& streams) {
  try {
    return run(argc, argv, streams);
  } catch (const std::exception& e) {
    return usageError(streams.err, std::string("unexpected failure: ") + e.what());
  }
}

}  // namespace Replay
}  // namespace QRB
