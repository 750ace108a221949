/*
 * Turns a command line into either a replay of a trace or the writing of a synthetic one, and
 * returns the process exit code. Arguments are parsed and checked first, then control goes to one
 * of the two jobs. A replay opens its files before reading, passes lines one at a time from the
 * reader to the replayer while optional recorders observe, and prints the final report once the
 * loop ends. The timeline file is committed last, after the report has been written successfully.
 * Failures are reported on the error stream and become exit codes, including standard exceptions
 * that reach the outermost function.
 */
#include "qrbreplay/ReplayTool.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "QRBLibCore/QRBVersion.h"
#include "QRBMessage/QRBPrintable.h"
#include "qrbreplay/CacheReport.h"
#include "qrbreplay/Explain.h"
#include "qrbreplay/OutputFile.h"
#include "qrbreplay/Replayer.h"
#include "qrbreplay/Timeline.h"
#include "qrbreplay/TraceGenerator.h"
#include "qrbreplay/TraceReader.h"

namespace QRB {
namespace Replay {
namespace {

// Wrapped by hand: the help formatter prints a description as it is.
const char* const kDescription =
    "Replays a trace of agent messages through QRBLibCore: each line's record is\n"
    "built by the parser factory registered under its type key, dispatched through\n"
    "the logged event dispatcher of its record type, and kept in an environment\n"
    "cache by a QRBEnvCacheUpdater. Prints the library's log entries as they\n"
    "happen, then the cache.";

std::string footer() {
  return std::string(
             "Trace format (JSON Lines), one agent message per line, for example:\n"
             "  ") +
         kTraceExample +
         "\n"
         "\"type\" is the record's registry key; \"message\" its element in the message text\n"
         "form. Blank lines and lines starting with '#' are skipped.\n"
         "\n"
         "Output: \"#LINE log   FUNCTION: TEXT\" for each log entry, \"#LINE event TEXT\" for\n"
         "each event (--events), then the cache sorted by EID. --format json prints only\n"
         "the cache, as one JSON document (it implies --quiet); --format jsonl prints each\n"
         "log entry and event as a JSON object on its own line, then the cache as one.\n"
         "--explain EID prints the story of one environment instead of the cache.\n"
         "\n"
         "Exit codes: 0 ok; 1 a line was refused (\"FILE:LINE: reason\" on standard error;\n"
         "the replay stops there unless --keep-going, and the cache is printed as it\n"
         "stood before that line); 2 usage or I/O error.";
}

constexpr std::size_t kProgressEvery = 1000;
// 9223372036854775807, a number of 19 digits; parseSeed takes its length limit from that.
constexpr std::uint64_t kMaxSeed = std::numeric_limits<std::int64_t>::max();
// Needs a size_t of more than 40 bits; with a narrower one the shift is not a constant expression
// and this does not compile.
constexpr std::size_t kMaxMaxLineBytes = std::size_t(1) << 40;

// One line on a terminal's standard error that shows how far the replay got.
class ProgressLine {
 public:
  // Keeps references, so both streams must outlive the object. When not enabled, update() writes
  // nothing, and so clear() has nothing to erase.
  ProgressLine(std::ostream& out_, std::ostream& err_, bool enabled_)
      : out(out_), err(err_), enabled(enabled_) {}
  // Erases the line on early returns and exceptions too, so the shell prompt does not land behind
  // it.
  ~ProgressLine() { clear(); }

  void update(std::size_t lines, std::size_t refused) {
    // Acts only on line numbers that are multiples of 1000, which keeps terminal writes rare in a
    // long replay.
    if (!enabled || lines % kProgressEvery != 0) return;
    // Output still buffered goes out first; otherwise it could appear later, on top of the
    // progress text, when both streams share a terminal.
    out.flush();
    err << "\rqrbreplay: " << lines << " lines replayed";
    if (refused > 0) err << ", " << refused << " refused";
    // The carriage return above starts over at the left edge; this sequence erases what a longer
    // earlier text left to the right.
    err << "\033[K" << std::flush;
    shown = true;
  }
  void clear() {
    // Costs nothing when no progress text is on screen, so it can be called before any output.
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

// File names and option values come from the command line; like everything
// from the input, they are quoted printably.
std::string shownName(const std::string& name) { return printableText(name, 200); }

// Returns the exit code along with printing, so a caller can report and leave in one statement.
// I/O errors use it as well, since they share exit code 2 with usage errors.
int usageError(std::ostream& err, const std::string& reason) {
  err << "qrbreplay: " << reason << '\n';
  return kExitUsage;
}

// The reason a stream failed, from the errno its failing call left.
std::string writeFailure(const std::string& what, int error) {
  // An errno of 0 means no cause is known, and the message then ends after the name.
  return "cannot write " + what + (error != 0 ? std::string(": ") + std::strerror(error) : "");
}

// Opens a trace file; the reason on failure.
bool openTrace(const std::string& path, std::ifstream& file, std::string& reason) {
  // Asked before opening because on Linux a directory can be opened for reading and fails only at
  // the first read, which would give a less clear message.
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    reason = "cannot open " + shownName(path) + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    reason = "cannot read " + shownName(path) + ": it is a directory";
    return false;
  }
  file.open(path, std::ios::in | std::ios::binary);
  if (!file) {
    reason = "cannot open " + shownName(path) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// The standard streams, when they are files an output must not replace.
std::vector<ProtectedFile> protectedStreams(const ToolStreams& streams) {
  std::vector<ProtectedFile> files = protectedFd(streams.inFd, "the standard input");
  const std::vector<ProtectedFile> out = protectedFd(streams.outFd, "the standard output");
  files.insert(files.end(), out.begin(), out.end());
  return files;
}

// The Given flags tell an option passed with an empty value from one that was left out: --timeline
// "" is an error, no --timeline is not. They are set from the option counts after parsing; the
// other initial values are the defaults.
struct ReplayArgs {
  std::string trace;
  bool traceGiven = false;
  bool quiet = false;
  bool events = false;
  bool keepGoing = false;
  std::string format = "table";
  std::size_t maxLineBytes = kDefaultMaxLineBytes;
  std::string explain;
  bool explainGiven = false;
  std::string timeline;
  bool timelineGiven = false;
};

// The parser admits only "table", "json" and "jsonl", so the last return stands for "table".
ReportFormat reportFormat(const std::string& name) {
  if (name == "json") return ReportFormat::kJson;
  if (name == "jsonl") return ReportFormat::kJsonLines;
  return ReportFormat::kTable;
}

// Checks the arguments and opens the files before the first line is read, so mistakes there cost
// no replay time. Returns kExitUsage for bad arguments and I/O errors, kExitRefused if a line was
// refused, else kExitOk.
int replay(const ReplayArgs& args, const ToolStreams& streams) {
  if (args.traceGiven && args.trace.empty()) {
    return usageError(streams.err, "the TRACE file name is empty (\"-\" reads standard input)");
  }
  if (args.timelineGiven && args.timeline.empty()) {
    return usageError(streams.err, "--timeline: the file name is empty");
  }
  const ReportFormat format = reportFormat(args.format);
  if (format == ReportFormat::kJson && args.events) {
    return usageError(streams.err,
                      "--events: --format json prints only the cache; --format jsonl prints "
                      "the events and log entries as JSON lines");
  }
  // Holds a parsed EID only when --explain was given, and is read only in that case.
  QRBEID explained;
  if (args.explainGiven && !QRBEID::fromString(args.explain, explained)) {
    return usageError(streams.err,
                      "--explain: " + printableQuoted(args.explain) + " is not an EID");
  }

  std::ifstream file;
  std::istream* in = &streams.in;
  std::string name = "<stdin>";
  if (args.traceGiven && args.trace != "-") {
    std::string reason;
    if (!openTrace(args.trace, file, reason)) return usageError(streams.err, reason);
    in = &file;
    // The printable form of the path, used in messages and in the timeline's title; opening the
    // file uses the raw argument.
    name = shownName(args.trace);
  }
  // Opened before the replay, so that a long replay does not end in a
  // timeline that cannot be written; but never over the trace itself.
  std::unique_ptr<OutputFile> timelineFile;
  // The timeline must not replace a file behind standard input or output, nor the trace. The
  // address comparison below tells whether a named trace is being read; with standard input there
  // is no path to add.
  if (args.timelineGiven) {
    std::vector<ProtectedFile> inputs = protectedStreams(streams);
    if (in == &file) {
      const std::vector<ProtectedFile> trace = protectedPath(args.trace, "the trace itself");
      inputs.insert(inputs.end(), trace.begin(), trace.end());
    }
    timelineFile = std::make_unique<OutputFile>(args.timeline, std::move(inputs));
    std::string reason;
    if (!timelineFile->open(reason)) return usageError(streams.err, "--timeline: " + reason);
  }

  ReplayOptions options;
  // A JSON report is the whole of standard output.
  options.printLog = !args.quiet && format != ReportFormat::kJson;
  // Needs no test against the JSON format, because that combination was turned away above; --quiet
  // with --events is turned away by the parser.
  options.printEvents = args.events;
  options.format = format == ReportFormat::kJsonLines ? LineFormat::kJsonLines : LineFormat::kText;
  // Declared before the replayer, whose callback below captures it by reference, so it is
  // destroyed after the replayer.
  ProgressLine progress(streams.out, streams.err, streams.errIsTerminal);
  Replayer replayer(streams.out, options);
  // Only when both streams are terminals can output run into the progress line. With output
  // redirected to a file, the line may stay on screen while entries are written.
  if (streams.errIsTerminal && streams.outIsTerminal) {
    replayer.setBeforeOutput([&progress] { progress.clear(); });
  }
  // This function owns the recorder and the replayer gets a plain pointer, so the recorder has to
  // live until the last line is replayed. The same holds for the timeline below.
  std::unique_ptr<StoryRecorder> story;
  if (args.explainGiven) {
    story = std::make_unique<StoryRecorder>(explained);
    replayer.addObserver(story.get());
  }
  std::unique_ptr<TimelineRecorder> timeline;
  if (args.timelineGiven) {
    timeline = std::make_unique<TimelineRecorder>();
    replayer.addObserver(timeline.get());
  }

  ReplaySummary summary;
  TraceReader reader(*in, args.maxLineBytes);
  std::string line;
  int outError = 0;
  // Four things end the loop: the end of the trace, a read error, a refused line without
  // --keep-going, and a failed output. A read error returns at once without a report; a refusal
  // still leads to the report below.
  for (;;) {
    const TraceReader::Status status = reader.next(line);
    if (status == TraceReader::kEnd) break;
    if (status == TraceReader::kError) {
      progress.clear();
      return usageError(streams.err, "cannot read " + name + ": " + std::strerror(errno));
    }
    const std::size_t number = reader.lineNumber();
    std::string reason;
    bool refused = false;
    if (status == TraceReader::kTooLong) {
      reason = "the line is longer than " + std::to_string(args.maxLineBytes) +
               " bytes (--max-line-bytes); it was not read";
      // The line's text was not kept, so there is nothing to replay, but the replayer is still
      // told its number. The reason is composed here, whereas replayLine supplies its own.
      replayer.refuseLine(number);
      refused = true;
    } else {
      refused = replayer.replayLine(line, number, reason) == Replayer::kRefused;
    }
    if (refused) {
      ++summary.refused;
      // Cleared first, so the message starts on an empty line of the terminal.
      progress.clear();
      streams.err << name << ':' << number << ": " << reason << '\n';
      if (!args.keepGoing) break;
    }
    // Once output fails, for example on a full disk, replaying further would produce nothing
    // visible. The error number is copied because later calls can change errno.
    if (!streams.out) {
      outError = errno;
      break;
    }
    // Refused lines reach this point too under --keep-going, so progress moves on through them.
    progress.update(number, summary.refused);
  }
  progress.clear();

  // Events are counted by the replayer, refusals by the loop above; the report needs both, so this
  // comes before printing.
  summary.events = replayer.eventsReplayed();
  if (streams.out) {
    // A story takes the place of the cache report in all three formats; printStory picks the
    // layout itself.
    if (story) {
      printStory(*story, replayer.envCache(), summary, streams.out, format);
    } else if (format == ReportFormat::kTable) {
      printCacheTable(replayer.environments(), summary, streams.out);
    } else {
      printCacheJson(replayer.environments(), summary, streams.out,
                     format == ReportFormat::kJsonLines);
    }
    // Pushes buffered text out now, so that a write error shows up while it can still change the
    // exit code.
    streams.out.flush();
    if (!streams.out) outError = errno;
  }
  // Takes precedence over refused lines, and returns before the timeline is written or committed.
  if (!streams.out) return usageError(streams.err, writeFailure("the output", outError));
  if (timeline) {
    // The file's own name: the picture of a trace does not depend on where
    // the trace lies.
    const std::size_t slash = name.find_last_of('/');
    // "runs/day1.jsonl" is titled "day1.jsonl", while "<stdin>" has no slash and stays whole. The
    // line number passed is that of the last line read, whether or not it was an event.
    timeline->writeSvg(timelineFile->stream(),
                       slash == std::string::npos ? name : name.substr(slash + 1),
                       reader.lineNumber());
    std::string reason;
    // A failure here yields exit code 2 even if lines were refused.
    if (!timelineFile->commit(reason)) return usageError(streams.err, reason);
  }
  // Under --keep-going the trace was read to its end, yet one refused line is enough for exit code
  // 1.
  return summary.refused > 0 ? kExitRefused : kExitOk;
}

// A seed: decimal digits only, 0 to 2^63-1.
bool parseSeed(const std::string& text, std::uint64_t& seed) {
  // Nineteen digits give at most 9999999999999999999, which is below 2^64, so the sum in the loop
  // cannot overflow. Leading zeros count towards the length: a 1 with nineteen zeros before it is
  // refused.
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Catches nineteen-digit values above the limit, such as 9223372036854775808. The caller's seed
  // is assigned only after this check and keeps its old value on failure.
  if (value > kMaxSeed) return false;
  seed = value;
  return true;
}

// Writes a trace to a file or, without --output or with "-", to standard output. The options must
// have passed the parser's range checks and parseSeed, as nothing is checked again here.
int generate(const GeneratorOptions& options, const std::string& output, bool outputGiven,
             const ToolStreams& streams) {
  if (outputGiven && output.empty()) {
    return usageError(streams.err, "--output: the file name is empty (\"-\" is standard output)");
  }
  std::unique_ptr<OutputFile> file;
  std::ostream* out = &streams.out;
  if (outputGiven && output != "-") {
    // The standard streams are passed as protected, so that --output cannot replace a file the
    // shell has redirected to or from.
    file = std::make_unique<OutputFile>(output, protectedStreams(streams));
    std::string reason;
    if (!file->open(reason)) return usageError(streams.err, "--output: " + reason);
    out = &file->stream();
  }
  // Reports no result itself; write errors come to light afterwards, through commit() for a file
  // and through the flush for standard output.
  generateTrace(options, *out);
  if (file) {
    std::string reason;
    if (!file->commit(reason)) return usageError(streams.err, reason);
    return kExitOk;
  }
  out->flush();
  if (!*out) return usageError(streams.err, writeFailure("the output", errno));
  return kExitOk;
}

// Declares the options, parses, and hands over to generate() or replay(). The parser writes
// directly into args, generator, seed and output, which therefore have to exist until parsing is
// done.
int run(int argc, const char* const* argv, const ToolStreams& streams) {
  // "qrbreplay help" is "qrbreplay --help" (a trace named help is ./help).
  std::vector<const char*> arguments(argv, argv + argc);
  // Only when it is the sole argument, so "help" followed by anything else is parsed as usual.
  if (argc == 2 && std::strcmp(argv[1], "help") == 0) arguments[1] = "--help";

  CLI::App app(kDescription, "qrbreplay");
  app.footer(footer());
  app.set_version_flag("--version", std::string("qrbreplay ") + QRBLIBCORE_VERSION_STRING,
                       "Print the version (of the QRBLibCore package it belongs to) and exit");

  ReplayArgs args;
  CLI::Option* trace =
      app.add_option("TRACE", args.trace, "Trace file; standard input when absent or \"-\"");
  CLI::Option* quiet = app.add_flag("-q,--quiet", args.quiet,
                                    "Print neither log entries nor events, only the cache");
  CLI::Option* events =
      app.add_flag("-e,--events", args.events, "Also print each event's rendering (toInfo)");
  // Giving both is a parse error, reported like any other below.
  quiet->excludes(events);
  CLI::Option* format =
      app.add_option("-f,--format", args.format,
                     "table, json (the cache as JSON, nothing else on standard output) or jsonl "
                     "(log entries and events as JSON lines, then the cache)")
          ->check(CLI::IsMember({"table", "json", "jsonl"}))
          ->capture_default_str();
  CLI::Option* keepGoing =
      app.add_flag("-k,--keep-going", args.keepGoing,
                   "Report and skip refused lines instead of stopping at the first (exit code 1 "
                   "still tells that lines were refused)");
  CLI::Option* maxLine =
      app.add_option("--max-line-bytes", args.maxLineBytes,
                     "Refuse lines longer than this, unread (1 to 2^40; default 64 MiB)")
          ->check(CLI::Range(std::size_t(1), kMaxMaxLineBytes))
          ->capture_default_str();
  CLI::Option* explain =
      app.add_option("--explain", args.explain,
                     "After the replay, tell the story of the environment EID: every line that "
                     "touched it, then its final record (instead of the cache)");
  CLI::Option* timeline = app.add_option(
      "--timeline", args.timeline,
      "Also draw the replay as an SVG picture in FILE: a lane per environment, coloured by "
      "its parent host");
  explain->type_name("EID");
  timeline->type_name("FILE.svg");

  GeneratorOptions generator;
  // Taken as text so that parseSeed alone decides what a seed looks like. It starts as the
  // generator's default in digits, so leaving the option out parses back to that default.
  std::string seed = std::to_string(generator.seed);
  std::string output;
  // The line count in the description works out like this: 2 hosts, 3 environments and 10 events
  // give 2*(2+3)+10 = 20 lines.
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
  gen->add_option("--seed", seed,
                  "Seed, 0 to 9223372036854775807; the same options give the same trace")
      ->capture_default_str();
  CLI::Option* outputOption =
      gen->add_option("-o,--output", output, "Write to this file instead of standard output");

  try {
    app.parse(static_cast<int>(arguments.size()), arguments.data());
  } catch (const CLI::ParseError& e) {
    // CLI11 also signals --help and --version by throwing, with a success code; exit() then prints
    // the requested text. Real mistakes skip CLI11's own exit codes and return kExitUsage with a
    // one-line message.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return app.exit(e, streams.out, streams.err);
    }
    return usageError(streams.err, printableText(e.what(), 400) + " (see --help)");
  }
  // Counts are meaningful only after parsing, and they register an option even if its value is
  // empty or equals the default.
  args.traceGiven = trace->count() > 0;
  args.explainGiven = explain->count() > 0;
  args.timelineGiven = timeline->count() > 0;

  if (gen->parsed()) {
    // Options of the replay given before "generate" would be ignored.
    for (const CLI::Option* option :
         {trace, quiet, events, format, keepGoing, maxLine, explain, timeline}) {
      // With "--quiet generate" the count of quiet is 1, so the command stops here. A new replay
      // option has to be added to the list above, or it would be silently ignored before
      // "generate".
      if (option->count() > 0) {
        return usageError(streams.err, option->get_name() +
                                           " is an option of the replay, not of generate (see "
                                           "--help)");
      }
    }
    // Checked only for generate, and before any output file is opened.
    if (!parseSeed(seed, generator.seed)) {
      return usageError(streams.err, "--seed: " + printableQuoted(seed) +
                                         " is not a number from 0 to 9223372036854775807");
    }
    return generate(generator, output, outputOption->count() > 0, streams);
  }
  return replay(args, streams);
}

}  // namespace

// Turns standard exceptions from parsing, replaying or generating, such as a failed allocation,
// into a message and exit code 2. Exceptions of other types pass through to the caller.
int runReplayTool(int argc, const char* const* argv, const ToolStreams& streams) {
  try {
    return run(argc, argv, streams);
  } catch (const std::exception& e) {
    return usageError(streams.err, "unexpected failure: " + printableText(e.what(), 400));
  }
}

}  // namespace Replay
}  // namespace QRB
