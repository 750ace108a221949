/*
 * Turns the arguments into a CommandLine: an action with its filled-in request, or an error text.
 * split() first sorts the arguments into options and operands by the option table, without judging
 * any value; then the check function of the chosen command reads the values into its request and
 * tests how the options combine. The first error ends the work at either stage. The same table,
 * with describe(), supplies the option lists of the help, so parsing and help agree on names and
 * arguments.
 */
#include "qrbreplay/cli/ToolCommandLine.h"

#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>

#include "QRBTrace/QRBPrintable.h"
#include "QRBTrace/QRBTraceReader.h"
#include "qrbreplay/cli/ReplayTool.h"
#include "qrbreplay/timeline/Timeline.h"

namespace QRB {
namespace Replay {
namespace {

constexpr std::uint64_t kMaxMaxLineBytes = std::uint64_t(1) << 40;
constexpr std::uint64_t kMaxEnvs = 1000000;
constexpr std::uint64_t kMaxHosts = 100000;
constexpr std::uint64_t kMaxEvents = 100000000;
constexpr std::uint64_t kMaxJobs = 1024;
// Seeds end at the largest int64_t, 9223372036854775807, though parseDecimal itself could read
// values up to the largest uint64_t.
constexpr std::uint64_t kMaxSeed =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

enum class Command { kReplay, kGenerate, kGroup };

// The commands an option belongs to.
enum : unsigned { kOfReplay = 1, kOfGenerate = 2, kOfGroup = 4 };
// A Command is one value, while an option's `commands` is a set of bits; this gives the bit to
// test against that set.
unsigned bitOf(Command command) {
  return command == Command::kReplay     ? kOfReplay
         : command == Command::kGenerate ? kOfGenerate
                                         : kOfGroup;
}

// kEvents and kGenerateEvents are both spelled "--events": a flag of the replay and a count for
// generate. Only the `commands` bits of their rows tell them apart, so two rows may share a name
// only when their bits do not overlap.
enum class OptionId {
  kQuiet,
  kEvents,
  kFormat,
  kKeepGoing,
  kMaxLineBytes,
  kTimePrecision,
  kExplain,
  kTimeline,
  kTimelineEnv,
  kTimelineHost,
  kJobs,
  kSettle,
  kEnvs,
  kHosts,
  kGenerateEvents,
  kSeed,
  kOutput,
  kHelp,
  kVersion,
};

// One row of the option table. Parsing passes rows around by pointer and compares them by address,
// so a row must not be copied on the way. A new option needs a row here, a text in describe() and
// a case in the check function of each command it belongs to.
struct OptionSpec {
  OptionId id;
  char shortName;  // 0: none
  const char* longName;
  const char* argument;  // nullptr: a flag
  unsigned commands;     // kOfReplay, kOfGenerate, kOfGroup
  bool repeatable;
};

// --help and --version belong to every command; the help lists them last.
const OptionSpec kOptions[] = {
    {OptionId::kQuiet, 'q', "--quiet", nullptr, kOfReplay, false},
    {OptionId::kEvents, 'e', "--events", nullptr, kOfReplay, false},
    {OptionId::kFormat, 'f', "--format", "FORMAT", kOfReplay | kOfGroup, false},
    {OptionId::kKeepGoing, 'k', "--keep-going", nullptr, kOfReplay | kOfGroup, false},
    {OptionId::kMaxLineBytes, 0, "--max-line-bytes", "N", kOfReplay | kOfGroup, false},
    {OptionId::kTimePrecision, 0, "--time-precision", "UNIT", kOfReplay | kOfGroup, false},
    {OptionId::kExplain, 0, "--explain", "EID", kOfReplay | kOfGroup, false},
    {OptionId::kTimeline, 0, "--timeline", "FILE", kOfReplay | kOfGroup, false},
    {OptionId::kTimelineEnv, 0, "--timeline-env", "EID", kOfReplay, true},
    {OptionId::kTimelineHost, 0, "--timeline-host", "EID", kOfReplay, true},
    {OptionId::kJobs, 'j', "--jobs", "N", kOfGroup, false},
    {OptionId::kSettle, 0, "--settle", "DURATION", kOfGroup, false},
    {OptionId::kEnvs, 0, "--envs", "N", kOfGenerate, false},
    {OptionId::kHosts, 0, "--hosts", "H", kOfGenerate, false},
    {OptionId::kGenerateEvents, 0, "--events", "M", kOfGenerate, false},
    {OptionId::kSeed, 0, "--seed", "S", kOfGenerate, false},
    {OptionId::kOutput, 'o', "--output", "FILE", kOfGenerate, false},
};
// This row and the next stand outside kOptions: the lookups try them before looking at any command
// bits, and they never enter Parsed::options, so their `commands` value decides nothing.
const OptionSpec kHelpOption = {OptionId::kHelp, 'h', "--help", nullptr, kOfReplay, false};
const OptionSpec kVersionOption = {OptionId::kVersion, 0, "--version", nullptr, kOfReplay, false};

// Names must match in full; "--form" does not find "--format". The result depends on the command:
// "--events" gives the flag for the replay, the valued option for generate, and null for group.
const OptionSpec* findLong(Command command, const std::string& name) {
  if (name == kHelpOption.longName) return &kHelpOption;
  if (name == kVersionOption.longName) return &kVersionOption;
  for (const OptionSpec& option : kOptions) {
    if ((option.commands & bitOf(command)) != 0 && name == option.longName) return &option;
  }
  return nullptr;
}

// --version has no short form, so only --help is tried before the table.
const OptionSpec* findShort(Command command, char name) {
  if (name == kHelpOption.shortName) return &kHelpOption;
  for (const OptionSpec& option : kOptions) {
    if ((option.commands & bitOf(command)) != 0 && option.shortName == name) return &option;
  }
  return nullptr;
}

// Echoes at most 80 bytes of an argument, so that a huge one cannot swamp the error line.
std::string quoted(const std::string& text) { return printableQuoted(text, 80); }

// One text serves both kinds of refusal, a word that is no number and a number out of range, since
// parseDecimal does not tell them apart.
std::string numberError(const char* option, const std::string& text, std::uint64_t min,
                        std::uint64_t max) {
  return std::string(option) + ": " + quoted(text) + " is not a number from " +
         std::to_string(min) + " to " + std::to_string(max);
}

// A valid EID other than the empty one, or the reason it is not.
std::optional<std::string> eidError(const char* option, const std::string& text, QRBEID& eid) {
  if (!QRBEID::fromString(text, eid))
    return std::string(option) + ": " + quoted(text) + " is not an EID";
  if (!eid.isValid()) {
    return std::string(option) + ": " + quoted(text) +
           " is the empty EID, which names no environment";
  }
  return std::nullopt;
}

// The value of the word `text` names among `words`, or the reason it names
// none: "--format: \"xml\" is not table, json or jsonl".
template <class T>
std::optional<std::string> chosen(const char* option, const std::string& text,
                                  std::initializer_list<std::pair<const char*, T>> words,
                                  T& value) {
  // The list of words is built while searching and is used only when none matches; `value` then
  // keeps what it had.
  std::string list;
  std::size_t left = words.size();
  for (const auto& [word, meaning] : words) {
    if (text == word) {
      value = meaning;
      return std::nullopt;
    }
    list += word;
    --left;
    // `left` counts the words still to come. With three words it is 2 after "table", which adds ",
    // ", then 1 after "json", which adds " or ", then 0 after "jsonl", which adds nothing.
    list += left > 1 ? ", " : left == 1 ? " or " : "";
  }
  return std::string(option) + ": " + quoted(text) + " is not " + list;
}

// A page's name: ".html" at the end, in any case.
bool endsWithHtml(const std::string& name) {
  const std::string suffix = ".html";
  if (name.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const char c = name[name.size() - suffix.size() + i];
    // Only the ASCII letters A to Z are lowered, whatever the locale: "run.HTML" is a page,
    // "run.htm" is not.
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != suffix[i]) return false;
  }
  return true;
}

// `option` points into the static table, so it stays valid for the whole run; `value` is empty for
// a flag.
struct Given {
  const OptionSpec* option;
  std::string value;
};

// The options and operands of one command line, before their values are
// checked.
struct Parsed {
  // split() sets at most one of `error` and `exitOption`, because it stops at whichever comes
  // first. `command` is the one in force at that moment.
  Command command = Command::kReplay;
  std::vector<Given> options;
  std::vector<std::string> operands;
  std::string error;
  std::optional<OptionId> exitOption;  // --help or --version
};

// False tells split() to stop, either because help or the version was asked for or because `error`
// has been set.
bool addOption(Parsed& parsed, const OptionSpec* option, std::string value) {
  if (option->id == OptionId::kHelp || option->id == OptionId::kVersion) {
    parsed.exitOption = option->id;
    return false;
  }
  // Only options with a value are refused the second time, since the two values could differ. A
  // repeated flag, as in "-q -q", is harmless and is simply recorded twice.
  if (option->argument != nullptr && !option->repeatable) {
    for (const Given& given : parsed.options) {
      if (given.option == option) {
        parsed.error = std::string(option->longName) + " is given twice";
        return false;
      }
    }
  }
  parsed.options.push_back(Given{option, std::move(value)});
  return true;
}

const char* commandName(Command command) {
  return command == Command::kReplay     ? "the replay"
         : command == Command::kGenerate ? "generate"
                                         : "group";
}

// Called when `name` is not an option of `command`; looks for it in the other commands so that the
// message can say where it belongs. "qrbreplay --jobs 2" is told that --jobs is an option of
// group, not of the replay.
std::string unknownOption(Command command, const std::string& name) {
  for (const Command other : {Command::kReplay, Command::kGenerate, Command::kGroup}) {
    if (other == command) continue;
    // A dash and one other character is a short name, anything else a long one. The answer uses
    // the long name in both cases.
    const OptionSpec* elsewhere = name.size() == 2 && name[0] == '-' && name[1] != '-'
                                      ? findShort(other, name[1])
                                      : findLong(other, name);
    if (elsewhere == nullptr) continue;
    if (other == Command::kGenerate) {
      // This text appends `argument`, which is null for a flag. It holds because each generate row
      // in the table takes a value; a flag added there would need a wording of its own.
      return std::string(elsewhere->longName) + " is an option of generate (qrbreplay " +
             "generate " + elsewhere->longName + " " + elsewhere->argument + ")";
    }
    return std::string(elsewhere->longName) + " is an option of " + commandName(other) +
           ", not of " + commandName(command);
  }
  return "unknown option " + quoted(name);
}

// Splits the arguments into options and operands; stops at the first error,
// or at --help or --version.
Parsed split(const std::vector<std::string>& args) {
  Parsed parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Shorter than two characters covers both "-" and the empty argument: they count as operands
    // here, and the check functions decide what they mean. After "--" everything is an operand.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      // Only the first operand can be a command word, and only before "--". In "a.jsonl group" the
      // second word is a file name, as it is in "-- group", and in "group group" the second one
      // names a trace.
      if (!optionsEnded && parsed.command == Command::kReplay && parsed.operands.empty() &&
          (arg == "generate" || arg == "group")) {
        const Command command = arg == "generate" ? Command::kGenerate : Command::kGroup;
        // Options ahead of the command word were looked up as the replay's, so each must also
        // belong to the command now chosen. "--keep-going group a.jsonl" passes; "--quiet group
        // a.jsonl" is refused, as --quiet is the replay's alone.
        for (const Given& given : parsed.options) {
          if ((given.option->commands & bitOf(command)) == 0) {
            parsed.error = unknownOption(command, given.option->longName);
            return parsed;
          }
        }
        parsed.command = command;
      } else {
        parsed.operands.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg[1] == '-') {
      const std::size_t equals = arg.find('=');
      // Without "=" `equals` is npos, and substr then takes the whole argument as the name.
      const std::string name = arg.substr(0, equals);
      const OptionSpec* option = findLong(parsed.command, name);
      if (option == nullptr) {
        parsed.error = unknownOption(parsed.command, name);
        return parsed;
      }
      std::string value;
      // A flag refuses "=" even with nothing behind it: "--quiet=" is an error, not the same as
      // "--quiet".
      if (option->argument == nullptr) {
        if (equals != std::string::npos) {
          parsed.error = name + " takes no value";
          return parsed;
        }
      } else if (equals != std::string::npos) {
        // The value may be empty here, as in "--timeline="; the check functions refuse it where an
        // empty value makes no sense.
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, so "--explain --quiet" reads
        // "--quiet" as the EID, which is refused later. Advancing i keeps it from being read again
        // as an option.
        value = args[++i];
      } else {
        parsed.error = name + " needs a value (" + name + " " + option->argument + ")";
        return parsed;
      }
      if (!addOption(parsed, option, std::move(value))) return parsed;
      continue;
    }
    // Short options, perhaps grouped; a valued one takes the rest of the
    // group or the next argument.
    for (std::size_t at = 1; at < arg.size(); ++at) {
      const OptionSpec* option = findShort(parsed.command, arg[at]);
      if (option == nullptr) {
        parsed.error = unknownOption(parsed.command, std::string("-") + arg[at]);
        return parsed;
      }
      std::string value;
      if (option->argument != nullptr) {
        if (at + 1 < arg.size()) {
          // The rest is taken as it stands, with no "=" removed: "-f=json" gives the value
          // "=json".
          value = arg.substr(at + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          parsed.error = std::string(option->longName) + " needs a value (-" +
                         std::string(1, option->shortName) + " " + option->argument + ")";
          return parsed;
        }
        // The value has used up the group, so its letters must not be read as options; this ends
        // the inner loop.
        at = arg.size();
      }
      if (!addOption(parsed, option, std::move(value))) return parsed;
    }
  }
  return parsed;
}

// --keep-going, --format, --max-line-bytes and --time-precision, which the
// replay and the group share (the group's --format without jsonl): false
// when `given` is another option, else true with `error` set when it is
// refused.
template <class Request>
bool takeShared(const Given& given, Request& request, bool jsonLines, std::string& error) {
  const char* name = given.option->longName;
  std::uint64_t number = 0;
  std::optional<std::string> refused;
  // --explain and --timeline are handled here too. Both request types therefore need keepGoing,
  // format, maxLineBytes, timePrecision, explain, explained, timeline and timelinePage under these
  // names.
  switch (given.option->id) {
    case OptionId::kKeepGoing:
      request.keepGoing = true;
      break;
    case OptionId::kFormat:
      // Without jsonl among the words, the group refuses it and its error lists just "table or
      // json".
      refused = jsonLines ? chosen(name, given.value,
                                   {{"table", ReportFormat::kTable},
                                    {"json", ReportFormat::kJson},
                                    {"jsonl", ReportFormat::kJsonLines}},
                                   request.format)
                          : chosen(name, given.value,
                                   {{"table", ReportFormat::kTable}, {"json", ReportFormat::kJson}},
                                   request.format);
      break;
    case OptionId::kMaxLineBytes:
      if (parseDecimal(given.value, 1, kMaxMaxLineBytes, number)) {
        request.maxLineBytes = static_cast<std::size_t>(number);
      } else {
        refused = numberError(name, given.value, 1, kMaxMaxLineBytes);
      }
      break;
    case OptionId::kTimePrecision:
      refused = chosen(name, given.value,
                       {{"s", TimePrecision::kSeconds},
                        {"ms", TimePrecision::kMilliseconds},
                        {"us", TimePrecision::kMicroseconds},
                        {"ns", TimePrecision::kNanoseconds}},
                       request.timePrecision);
      break;
    case OptionId::kExplain:
      refused = eidError(name, given.value, request.explained);
      // Set only for an EID that was accepted, so `explained` is meaningful whenever `explain` is
      // true.
      request.explain = !refused;
      break;
    case OptionId::kTimeline:
      if (given.value.empty()) {
        refused = std::string(name) + ": the file name is empty";
      } else {
        request.timeline = given.value;
        request.timelinePage = endsWithHtml(given.value);
      }
      break;
    default:
      return false;
  }
  // A refused value still returns true, because the option was recognised; callers must look at
  // `error` before they go on.
  if (refused) error = *refused;
  return true;
}

// Fills `request` and returns the error, or an empty string when all is well. After an error the
// request may be partly filled and is not to be used.
std::string checkReplay(const Parsed& parsed, ReplayRequest& request) {
  // Set before the options are read, so that --max-line-bytes can replace the default.
  request.maxLineBytes = kDefaultMaxTraceLineBytes;
  for (const std::string& operand : parsed.operands) {
    if (operand.empty()) return "the TRACE file name is empty (\"-\" reads standard input)";
    if (operand == "-" && parsed.operands.size() > 1) {
      return "\"-\" (standard input) is a TRACE of its own: it cannot be read with files";
    }
  }
  // A lone "-" leaves `traces` empty, exactly as no operand does, so the replay has a single way
  // to be told to read standard input.
  if (!(parsed.operands.size() == 1 && parsed.operands[0] == "-")) {
    request.traces = parsed.operands;
  }
  bool timelineFilter = false;
  for (const Given& given : parsed.options) {
    const char* name = given.option->longName;
    QRBEID eid;
    std::string error;
    // The shared options are tried first; those that takeShared does not know fall through to the
    // switch below.
    if (takeShared(given, request, true, error)) {
      if (!error.empty()) return error;
      continue;
    }
    switch (given.option->id) {
      case OptionId::kQuiet:
        request.quiet = true;
        break;
      case OptionId::kEvents:
        request.events = true;
        break;
      case OptionId::kTimelineEnv:
      case OptionId::kTimelineHost:
        if (auto error = eidError(name, given.value, eid)) return *error;
        (given.option->id == OptionId::kTimelineEnv ? request.timelineEnvs : request.timelineHosts)
            .push_back(eid);
        timelineFilter = true;
        break;
      // Not reached for options that split() accepted: each replay row of the table is handled
      // either above or in takeShared.
      default:
        break;
    }
  }
  // The combinations are tested after the loop because options may come in any order. This test
  // also has to precede the line that lets --explain set `quiet`: otherwise "--explain EID
  // --events" would be told about a --quiet that nobody gave.
  if (request.quiet && request.events) return "--quiet and --events exclude each other";
  if (request.format == ReportFormat::kJson && request.events) {
    return "--events: --format json prints only the report; --format jsonl prints the events "
           "and log entries as JSON lines";
  }
  if (request.explain && request.events) {
    return "--events: --explain tells the story of one environment, with every event about it";
  }
  // The story is written as the replay goes: the log lines would mix with it.
  if (request.explain) request.quiet = true;
  // timelineFilter remembers that a filter was seen, since --timeline may come before or after it.
  if (timelineFilter && request.timeline.empty()) {
    return "--timeline-env and --timeline-host choose the lanes of --timeline FILE, which is "
           "missing";
  }
  return std::string();
}

// Same contract as checkReplay, with an empty string for success. Unlike the replay, a group needs
// at least one operand, and "-" is refused even when it stands alone.
std::string checkGroup(const Parsed& parsed, GroupRequest& request) {
  request.maxLineBytes = kDefaultMaxTraceLineBytes;
  if (parsed.operands.empty()) return "group needs the TRACE files of its hosts";
  for (const std::string& operand : parsed.operands) {
    if (operand.empty()) return "a TRACE file name is empty";
    if (operand == "-") {
      return "group reads files, not standard input (\"-\"): it reads each file twice, once "
             "for its hosts and times and once to replay it";
    }
  }
  request.traces = parsed.operands;
  for (const Given& given : parsed.options) {
    const char* name = given.option->longName;
    std::uint64_t number = 0;
    std::string error;
    // `false` leaves jsonl out of the formats that --format accepts.
    if (takeShared(given, request, false, error)) {
      if (!error.empty()) return error;
      continue;
    }
    switch (given.option->id) {
      case OptionId::kJobs:
        if (!parseDecimal(given.value, 1, kMaxJobs, number)) {
          return numberError(name, given.value, 1, kMaxJobs);
        }
        request.jobs = static_cast<std::size_t>(number);
        break;
      case OptionId::kSettle:
        // On failure `settle` is left alone, so the request's own default holds unless a valid
        // duration is given.
        if (!parseDuration(given.value, request.settle)) {
          return std::string(name) + ": " + quoted(given.value) +
                 " is not a duration: digits and a unit, ns, us, ms, s, m or h (such as 5s or "
                 "500ms), at most " +
                 std::to_string(kMaxSettleSeconds / 3600) + "h";
        }
        break;
      default:
        break;
    }
  }
  return std::string();
}

std::string checkGenerate(const Parsed& parsed, GenerateRequest& request) {
  // Only the first unexpected operand is named. In "generate out.jsonl" the file name is refused,
  // since the output is chosen with -o.
  if (!parsed.operands.empty()) {
    return "generate reads no trace: " + quoted(parsed.operands[0]) + " is not expected";
  }
  for (const Given& given : parsed.options) {
    const char* name = given.option->longName;
    std::uint64_t number = 0;
    // Returns an empty string when the value is in range, and then `number` holds it; otherwise
    // the error text. The cases below store `number` only after the empty result, so a refused
    // value never reaches the options.
    const auto range = [&](std::uint64_t min, std::uint64_t max) {
      return parseDecimal(given.value, min, max, number) ? std::string()
                                                         : numberError(name, given.value, min, max);
    };
    std::string error;
    switch (given.option->id) {
      case OptionId::kEnvs:
        if ((error = range(1, kMaxEnvs)).empty()) request.options.envs = number;
        break;
      case OptionId::kHosts:
        if ((error = range(1, kMaxHosts)).empty()) request.options.hosts = number;
        break;
      case OptionId::kGenerateEvents:
        // Unlike environments and hosts, events may be 0: the trace is then just the start-up.
        if ((error = range(0, kMaxEvents)).empty()) request.options.events = number;
        break;
      case OptionId::kSeed:
        if ((error = range(0, kMaxSeed)).empty()) request.options.seed = number;
        break;
      case OptionId::kOutput:
        if (given.value.empty())
          return "--output: the file name is empty (\"-\" is standard output)";
        // Standard output is an empty name in the request. An empty name on the command line was
        // refused just above, so the two cannot be confused.
        request.output = given.value == "-" ? std::string() : given.value;
        break;
      default:
        break;
    }
    if (!error.empty()) return error;
  }
  return std::string();
}

// What an option does, its range and its default, in words.
std::string describe(OptionId id) {
  // The defaults quoted in the help are read from a fresh GeneratorOptions, so a change there
  // reaches the help without an edit here.
  const GeneratorOptions defaults;
  // The switch has no default label, which lets compilers that warn about unhandled enumerators
  // point at an option that still lacks its text.
  switch (id) {
    case OptionId::kQuiet:
      return "Print neither log entries nor events, only the report.";
    case OptionId::kEvents:
      return "Also print each event's rendering (its toInfo).";
    case OptionId::kFormat:
      return "table, json or jsonl; table when not given. table: text lines, then the "
             "cache as a table; json: only the report, as one JSON document; jsonl: each "
             "log entry, event and refused line as a JSON object on a line of its own, "
             "then the report as one.";
    case OptionId::kKeepGoing:
      return "Report each refused line and go on with the next; without it the replay "
             "stops at the first (the exit code is 1 either way).";
    case OptionId::kMaxLineBytes:
      return "Refuse a line as soon as more than N bytes of it are read, and without "
             "reading the rest: N from 1 to " +
             std::to_string(kMaxMaxLineBytes) + " (2^40); " +
             std::to_string(kDefaultMaxTraceLineBytes) + " (64 MiB) when not given.";
    case OptionId::kTimePrecision:
      return "Show the times of text lines to the second, millisecond, microsecond or "
             "nanosecond: UNIT s, ms, us or ns; us when not given. Once the trace has "
             "spanned more than one day, the date comes before the clock.";
    case OptionId::kExplain:
      return "Tell the story of the environment EID instead of printing the cache: every "
             "line that touched it, as the replay goes, then its record at the end. "
             "Implies --quiet.";
    case OptionId::kTimeline:
      return "Also draw the replay into FILE: a lane per environment, coloured by its "
             "parent host, for the first " +
             std::to_string(kMaxTimelineLanes) +
             " environments that enter the cache. A name ending in .html gives a page to open "
             "in a browser, self-contained (it fetches nothing): zoom and pan, filter by "
             "environment or host, and click a mark for its trace line, host, time to the "
             "nanosecond, record and what the journal did there; at most 16 MB, lanes that do "
             "not fit summarised, which the page says. Any other name gives a standalone SVG "
             "picture.";
    case OptionId::kTimelineEnv:
      return "Draw only the lane of this environment, whenever it entered the cache; may "
             "be repeated. One that names no environment of the trace is a warning.";
    case OptionId::kTimelineHost:
      return "Draw only the lanes of this host and of the environments under it or moving "
             "to it; may be repeated. One that names no host of the trace is a warning.";
    case OptionId::kJobs:
      // No count of this machine's cores here: the manual page is written
      // from this text at build time.
      return "Replay the hosts on up to N threads, 1 to " + std::to_string(kMaxJobs) +
             "; the cores this process may run on when not given. From 6, the comparison "
             "takes one more thread for every 3.";
    case OptionId::kSettle:
      return "List a disagreement that ended under resolved disagreements when it lasted "
             "longer than DURATION (digits and a unit: ns, us, ms, s, m or h); 5s when not "
             "given.";
    case OptionId::kEnvs:
      return "N environments, 1 to " + std::to_string(kMaxEnvs) + "; " +
             std::to_string(defaults.envs) + " when not given.";
    case OptionId::kHosts:
      return "H hosts, 1 to " + std::to_string(kMaxHosts) + "; " + std::to_string(defaults.hosts) +
             " when not given.";
    case OptionId::kGenerateEvents:
      return "M events after the start-up of hosts and environments, 0 to " +
             std::to_string(kMaxEvents) + "; " + std::to_string(defaults.events) +
             " when not given.";
    case OptionId::kSeed:
      return "The seed, 0 to " + std::to_string(kMaxSeed) + "; " + std::to_string(defaults.seed) +
             " when not given.";
    case OptionId::kOutput:
      return "Write the trace to FILE instead of standard output (\"-\" is standard "
             "output).";
    case OptionId::kHelp:
      return "Print this help and exit (\"qrbreplay help\" too).";
    case OptionId::kVersion:
      return "Print the version of the QRBLibCore package it belongs to, and exit.";
  }
  return std::string();
}

// A flag's null `argument` becomes an empty string, because OptionHelp is given text and not a
// pointer that may be null.
OptionHelp helpOf(const OptionSpec& option) {
  return OptionHelp{option.shortName, option.longName,
                    option.argument != nullptr ? option.argument : "", describe(option.id)};
}

}  // namespace

// Returns the options in the order of their table rows, so moving a row moves its place in the
// help.
std::vector<OptionHelp> optionsHelp(OptionGroup group) {
  std::vector<OptionHelp> list;
  if (group == OptionGroup::kOther) {
    list.push_back(helpOf(kHelpOption));
    list.push_back(helpOf(kVersionOption));
    return list;
  }
  // The group's own options; those it shares with the replay are the
  // replay's (the help says which).
  const unsigned commands = group == OptionGroup::kGenerate ? kOfGenerate
                            : group == OptionGroup::kGroup  ? kOfGroup
                                                            : kOfReplay;
  for (const OptionSpec& option : kOptions) {
    // For the group the bits must be exactly kOfGroup. --format has 1 | 4 = 5, which is not 4, so
    // it is listed with the replay alone (5 & 1 is not 0), while --jobs, with 4, is listed with
    // the group.
    const bool own = group == OptionGroup::kGroup ? option.commands == kOfGroup
                                                  : (option.commands & commands) != 0;
    if (own) list.push_back(helpOf(option));
  }
  return list;
}

// Reads one whole number and one unit: "500ms" gives 500000000. Neither fractions, blanks nor a
// bare number pass, as the text after the digits must equal a unit: "1.5s" leaves ".5s".
// `nanoseconds` is written only on success.
bool parseDuration(const std::string& text, std::int64_t& nanoseconds) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string unit = text.substr(digits);
  const struct {
    const char* name;
    std::uint64_t nanoseconds;
  } units[] = {{"ns", 1},
               {"us", 1000},
               {"ms", 1000000},
               {"s", 1000000000},
               {"m", std::uint64_t(60) * 1000000000},
               {"h", std::uint64_t(3600) * 1000000000}};
  for (const auto& u : units) {
    if (unit != u.name) continue;
    // The limit is converted to the unit before the count is read, so the multiplication below can
    // neither pass the maximum nor overflow. For "h" it is kMaxSettleSeconds / 3600.
    const std::uint64_t most = kMaxSettleSeconds * std::uint64_t(1000000000) / u.nanoseconds;
    std::uint64_t count = 0;
    // A unit with no digits, such as "s", fails here because parseDecimal refuses an empty text.
    // "0s" is accepted.
    if (!parseDecimal(text.substr(0, digits), 0, most, count)) return false;
    nanoseconds = static_cast<std::int64_t>(count * u.nanoseconds);
    return true;
  }
  return false;
}

// Takes decimal digits alone: a sign, a blank or "0x" is refused, while leading zeros are allowed
// ("007" is 7). `value` is written only when true is returned.
bool parseDecimal(const std::string& text, std::uint64_t min, std::uint64_t max,
                  std::uint64_t& value) {
  if (text.empty()) return false;
  std::uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying whether result * 10 + digit still fits. With result
    // 1844674407370955161 a digit of 5 gives exactly the largest uint64_t and passes; for 6 the
    // bound drops to 1844674407370955160 and the number is refused.
    if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    result = result * 10 + digit;
  }
  if (result < min || result > max) return false;
  value = result;
  return true;
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  // "help" counts only as the sole argument; in "help a.jsonl" it is an ordinary TRACE name.
  if (args.size() == 1 && args[0] == "help") {
    line.action = CommandLine::kHelp;
    return line;
  }
  const Parsed parsed = split(args);
  // Help and version come before any check of values or combinations, so "--jobs x" in "group
  // --jobs x --help" does not get in the way. An unknown option ahead of --help still does, as
  // split() stops there first.
  if (parsed.exitOption) {
    // The help depends on the command seen so far: "generate --help" shows generate's, "--help
    // generate" the general one. The version is the same for all.
    line.action = *parsed.exitOption == OptionId::kVersion ? CommandLine::kVersion
                  : parsed.command == Command::kGenerate   ? CommandLine::kGenerateHelp
                  : parsed.command == Command::kGroup      ? CommandLine::kGroupHelp
                                                           : CommandLine::kHelp;
    return line;
  }
  line.error = parsed.error;
  if (line.error.empty()) {
    line.error = parsed.command == Command::kGenerate ? checkGenerate(parsed, line.generate)
                 : parsed.command == Command::kGroup  ? checkGroup(parsed, line.group)
                                                      : checkReplay(parsed, line.replay);
  }
  // The action is set only after this point, so on an error it stays as a new CommandLine has it.
  if (!line.error.empty()) return line;
  line.action = parsed.command == Command::kGenerate ? CommandLine::kGenerate
                : parsed.command == Command::kGroup  ? CommandLine::kGroup
                                                     : CommandLine::kReplay;
  return line;
}

}  // namespace Replay
}  // namespace QRB
