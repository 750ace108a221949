/*
 * Keeps the program's prose as unwrapped constants and renders it two ways: plain text wrapped for
 * a terminal, and roff source for the manual page. The help functions pass the constants through
 * wrap, directly or through paragraph, optionLines and footer. manPage passes them through roff,
 * with roffOption and roffVerbatim adding the markup around the escaped text. Option entries are
 * not stored here but fetched group by group from optionsHelp, so both renderings show the same
 * names and descriptions. Usage lines and the synopsis, by contrast, are written out separately in
 * each function and have to be kept in step by hand.
 */
#include "qrbreplay/cli/ToolHelp.h"

#include <cstddef>
#include <vector>

#include "QRBLibCore/QRBVersion.h"
#include "qrbreplay/cli/ReplayTool.h"
#include "qrbreplay/cli/ToolCommandLine.h"

namespace QRB {
namespace Replay {
namespace {

// The texts, unwrapped: the help wraps them, the manual page fills them.
const char* const kName = "replay traces of agent messages through QRBLibCore";

// Like the other paragraphs here, this goes through both wrap and roff, so it holds neither
// newlines nor markup: wrap breaks only at spaces and would count a newline as part of a word's
// width, and roff would escape a font change into visible text.
const char* const kDescription =
    "Replays a trace of agent messages through QRBLibCore: each line's record is built by the "
    "parser factory registered under its type key, dispatched through the logged event "
    "dispatcher of its record type, and kept in an environment cache by a QRBEnvCacheUpdater. "
    "Prints the library's log entries as they happen, then the cache.";
const char* const kTrace =
    "TRACE is a file of trace lines; standard input when there is none, or \"-\". Several "
    "files are one agent's (the files a recorder rotated, in any order), replayed oldest first "
    "as one trace, LINE counting across them as if they were one file; files whose lines name "
    "two hosts are refused (qrbreplay group compares hosts).";
// Shown by helpText, groupHelpText and manPage alike, so an edit here reaches three outputs.
const char* const kGroup =
    "qrbreplay group replays the recordings of the agents of a group, each TRACE being what "
    "one agent recorded. A file's host is the \"host\" of its lines (a file whose lines name "
    "none is a host named by the file), a host's files are read oldest first, and a file with "
    "the lines of several hosts is split by host. Each host replays into a cache of its own, "
    "as the replay does, the hosts in parallel, and the caches are compared in the time order "
    "of all hosts' lines merged: parent, status, transition, the five alert types, the "
    "configuration and its content (config), the virtual configuration (vconfig), and whether "
    "the host holds the environment at all (present). The report gives each host, each field "
    "that differs at the end with each host's value and the time since which the values have "
    "differed, and the disagreements that lasted longer than --settle and ended. group also "
    "takes --format (table or json), --keep-going, --max-line-bytes and --time-precision, as "
    "the replay does, and --explain EID: instead of the report, the story of the environment "
    "on every host, in the merged time order, each entry labelled by its host, then each "
    "host's record of it at the end side by side (the exit code is the report's); its refused "
    "lines are reported as the replay reports them, and without "
    "--keep-going a refused line stops its host's replay while the others go on. "
    "--timeline FILE draws the group: under each environment a lane per host (the first 16), "
    "its band coloured by the parent that host's cache gives it, and a dashed box over each "
    "disagreement of the report; a name ending in .html gives the viewer page, whose list of "
    "disagreements takes the view to each.";
// The letters H, N and M in the formula are the placeholders of the usage line in
// generateHelpText; renaming one means renaming the other.
const char* const kGenerate =
    "qrbreplay generate writes a synthetic trace in which environments start, change status, "
    "raise alerts, stop and move between hosts. Every line replays, and the same options "
    "always give the same trace, of 2*(H+N)+M lines.";
// Ends in a colon because footer and manPage both put kTraceExample directly after it.
const char* const kTraceFormat =
    "Trace format (JSON Lines), one agent message per line, for example:";
const char* const kTraceMembers =
    "\"type\" is the record's registry key; \"message\" its element in the message text form. "
    "Optional: \"time\", when the agent delivered the event, in UTC (RFC 3339, "
    "\"2026-12-25T23:51:07.123456789Z\"), and \"host\", the EID of the host that recorded the "
    "line. Blank lines and lines starting with '#' are skipped.";
const char* const kOutput =
    "Output: \"#LINE log   FUNCTION: TEXT\" for each log entry, \"#LINE event TEXT\" for each "
    "event (--events), with the line's time after LINE when it has one, then the cache sorted "
    "by EID; an empty EID is written \"-\" in text lines. The JSON forms carry the library's "
    "texts as they are.";

// One row of the exit code list, which footer and manPage print in table order.
struct ExitStatus {
  int code;
  const char* meaning;
};
// The code column follows the constants, but digits inside the prose do not: "gives 1" below and
// "or 2" in kClosedPipe are typed out, and must be edited if those constants change.
const ExitStatus kExitStatuses[] = {
    {kExitOk, "Every line replayed, or the trace was generated."},
    {kExitRefused,
     "A line was refused, reported as \"FILE:LINE: reason\" on standard error; the replay "
     "stops there unless --keep-going, and the report shows the cache as it stood before "
     "that line."},
    {kExitUsage,
     "A usage or I/O error, with a one-line reason on standard error, or out of memory."},
    {kExitDisagree,
     "qrbreplay group: the hosts disagree at the end, and every line replayed (a refused line "
     "makes the comparison partial, and gives 1)."},
};
const char* const kClosedPipe =
    "A reader that closes standard output or error early (| head) ends the run quietly, with "
    "the status of the lines replayed so far. When the run writes a file too (--timeline), "
    "the replay goes on to the end of the trace, writing nothing more to the closed stream, "
    "and writes the file: the status is then that of the whole trace, or 2 when the file "
    "cannot be written. Warnings (\"qrbreplay: warning: ...\") leave the status as it is.";
// Has to read well in two places: footer puts "Files: " in front of it, while manPage sets it
// under a tag that spells the same file name pattern a second time.
const char* const kTemporaries =
    "An output file (--timeline, generate -o) is written as .NAME.PID.N.tmp beside it, NAME "
    "being its name, PID the process's and N a number from 0, and renamed over it once "
    "complete. SIGINT, SIGTERM and SIGHUP remove that file; only a run killed by SIGKILL "
    "leaves it behind, and it may then be deleted.";
// Used by manPage alone, as the body under the kExamplesFolder entry.
const char* const kExamplesText =
    "Example traces, such as migration.jsonl (an environment that moves from host A to host "
    "B), host-down.jsonl and alerts.jsonl, to replay, explain and draw.";

// An entry of the page's EXAMPLES section; the plain help does not show these. The command is set
// verbatim and must stay on one line, since roff protects only the first character of a text from
// being read as a request.
struct Example {
  const char* command;
  const char* meaning;
};
// The first command spells out the folder that kExamplesFolder names, so moving the example traces
// means changing both.
const Example kExamples[] = {
    {"qrbreplay --events /usr/share/doc/qrbreplay/examples/migration.jsonl",
     "Replays the migration example, with each event's rendering and the library's log "
     "entries, then prints the cache."},
    {"qrbreplay --quiet --format json trace.jsonl > cache.json",
     "The cache at the end of a trace, as one JSON document."},
    {"qrbreplay --explain e0000000-0000-4000-8000-000000000001 trace.jsonl",
     "Every line that touched one environment, and its record at the end."},
    {"qrbreplay --quiet --timeline replay.svg trace.jsonl",
     "Draws the replay as a standalone SVG picture."},
    {"qrbreplay --quiet --timeline replay.html trace.jsonl",
     "Writes the replay as one page to open in a browser: zoom into an interval, filter by "
     "environment or host, and click a mark for its trace line, host, time, record and what "
     "the journal did there."},
    {"qrbreplay generate --envs 1000 --hosts 16 --events 1000000 -o big.jsonl",
     "Writes a synthetic trace of 1,000 environments on 16 hosts and a million events."},
    {"qrbreplay --quiet agent.jsonl*",
     "Replays the files a recorder rotated (agent.jsonl, agent.jsonl.1, ...), oldest first."},
    {"qrbreplay group host-a/agent.jsonl* host-b/agent.jsonl* host-c/agent.jsonl*",
     "Replays what the three agents of a group recorded, and tells where their caches "
     "disagree, and since when; exit code 3 when they do."},
};

// The help.

constexpr std::size_t kHelpWidth = 80;
// The column where option descriptions start. Names up to 23 wide share the line with their
// description, which leaves at least two spaces between them.
constexpr std::size_t kHelpColumn = 25;

// `text` wrapped at word breaks to kHelpWidth, every line but the first
// indented by `indent`; the first continues a line already `used` wide.
std::string wrap(const std::string& text, std::size_t indent, std::size_t used) {
  // Greedy filling: column is the width of the line being built, counting its indent, and words
  // are taken one at a time. It starts at used, because the caller has already written that much
  // of the first line.
  std::string out;
  std::size_t column = used;
  std::size_t at = 0;
  while (at < text.size()) {
    // Only single spaces separate words. Two in a row give an empty word, which still adds its
    // space in mid-line; one space at the end of the text is dropped.
    const std::size_t space = text.find(' ', at);
    const std::string word =
        text.substr(at, space == std::string::npos ? std::string::npos : space - at);
    at = space == std::string::npos ? text.size() : space + 1;
    // The 1 is the space before the word. At column 70 a word of 9 letters ends exactly at 80 and
    // stays, while one of 10 goes to the next line. The test against indent keeps a word wider
    // than the whole line from being preceded by an empty line: it stands alone and runs over the
    // width.
    if (column > indent && column + 1 + word.size() > kHelpWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (column > indent) {
      // Reached only in mid-line; the first word after an indent gets no space, so the
      // descriptions line up.
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
  }
  // The newline comes even for an empty text, so an option without a description still ends its
  // line.
  return out + "\n";
}

std::string paragraph(const std::string& text) { return wrap(text, 0, 0); }

// The short name gets its dash here, while longName is appended as stored and has to carry its
// own. For example 'o', "--out" and "FILE" give "-o, --out FILE".
std::string optionNames(const OptionHelp& option) {
  std::string names = option.shortName != 0 ? std::string("-") + option.shortName + ", " : "";
  names += option.longName;
  if (!option.argument.empty()) names += " " + option.argument;
  return names;
}

std::string optionLines(OptionGroup group) {
  std::string out;
  for (const OptionHelp& option : optionsHelp(group)) {
    // Six spaces stand for the usual two plus the four of "-o, ", so long names line up whether or
    // not there is a short one.
    const std::string names = (option.shortName != 0 ? "  " : "      ") + optionNames(option);
    // Names 23 wide are padded to 25 and share the line; at 24 the gap would shrink to one space,
    // so the description moves to a line of its own, at the same column.
    out += names.size() + 2 > kHelpColumn ? names + "\n" + std::string(kHelpColumn, ' ')
                                          : names + std::string(kHelpColumn - names.size(), ' ');
    // The padding is already written, so used equals indent and wrap begins without a space.
    out += wrap(option.description, kHelpColumn, kHelpColumn);
  }
  return out;
}

// The single entry that the help of group and generate takes from the kOther group, where helpText
// lists the whole group. It is picked by position, so the help option has to stay first in that
// group. Its names must also fit in kHelpColumn, because the padding is computed without the line
// break that optionLines has.
std::string helpOption() {
  const std::vector<OptionHelp> others = optionsHelp(OptionGroup::kOther);
  const std::string names = "  " + optionNames(others.front());
  return names + std::string(kHelpColumn - names.size(), ' ') +
         wrap(others.front().description, kHelpColumn, kHelpColumn);
}

std::string footer() {
  // The example line bypasses paragraph on purpose: wrapped, it would no longer be one line of
  // JSON to copy into a trace.
  std::string out = paragraph(kTraceFormat) + "  " + kTraceExample + "\n" +
                    paragraph(kTraceMembers) + "\n" + paragraph(kOutput) + "\nExit codes:\n";
  for (const ExitStatus& status : kExitStatuses) {
    // Two spaces, one digit and two spaces make the 5 columns passed to wrap; a code of two digits
    // would need 6.
    out += "  " + std::to_string(status.code) + "  " + wrap(status.meaning, 5, 5);
  }
  // The prefix is joined before wrapping so that its width counts towards the first line.
  return out + paragraph(kClosedPipe) + "\n" + wrap(std::string("Files: ") + kTemporaries, 0, 0);
}

// The manual page.

// A text as roff reads it in a filled paragraph: backslashes and dashes
// escaped (a '-' as \- stays the character a shell needs), and a line that
// starts with a control character made plain.
std::string roff(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      // A bare backslash would start a roff escape and swallow what follows it; \e prints one.
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // \& has no width and only keeps the character after it from being first on the line; without it
  // roff would take the text for a request and not print it. Only the start of the text is looked
  // at, which is why the texts passed in are single lines.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// The roff counterpart of optionNames: bold for what is typed as it stands, italic for the
// argument's placeholder. Each piece is escaped by itself before the font changes go around it,
// since escaping the finished tag would turn \fB into printed characters. .TP takes the next line
// as the tag and what follows as the indented body.
std::string roffOption(const OptionHelp& option) {
  std::string tag;
  if (option.shortName != 0) tag += "\\fB" + roff(std::string("-") + option.shortName) + "\\fR, ";
  tag += "\\fB" + roff(option.longName) + "\\fR";
  if (!option.argument.empty()) tag += " \\fI" + roff(option.argument) + "\\fR";
  return ".TP\n" + tag + "\n" + roff(option.description) + "\n";
}

std::string roffOptions(OptionGroup group) {
  std::string out;
  for (const OptionHelp& option : optionsHelp(group)) out += roffOption(option);
  return out;
}

// Set as it is, indented, without filling.
std::string roffVerbatim(const std::string& text) {
  // .nf stops filling but not the reading of escapes, so the text is still escaped. .fi and .RE
  // must close what .nf and .RS opened, or the rest of the page stays unfilled and indented.
  return ".RS\n.nf\n" + roff(text) + "\n.fi\n.RE\n";
}

}  // namespace

// Each paragraph and option list already ends its last line, so every extra "\n" here makes a
// blank line between blocks.
std::string helpText() {
  return "Usage: qrbreplay [OPTIONS] [TRACE...]\n"
         "       qrbreplay group [OPTIONS] TRACE...\n"
         "       qrbreplay generate [OPTIONS]\n"
         "       qrbreplay --help | --version\n"
         "\n" +
         paragraph(kDescription) + "\n" + paragraph(kTrace) + "\nOptions:\n" +
         optionLines(OptionGroup::kReplay) + optionLines(OptionGroup::kOther) + "\n" +
         paragraph(kGroup) + "\nOptions of group:\n" + optionLines(OptionGroup::kGroup) + "\n" +
         paragraph(kGenerate) + "\nOptions of generate:\n" + optionLines(OptionGroup::kGenerate) +
         "\n" + footer();
}

std::string groupHelpText() {
  return "Usage: qrbreplay group [OPTIONS] TRACE...\n"
         "\n" +
         paragraph(kGroup) + "\nOptions of group:\n" + optionLines(OptionGroup::kGroup) +
         helpOption() + "\n" + footer();
}

// Unlike the other usage lines, this one names the options one by one; an option added to the
// kGenerate group has to be added here too.
std::string generateHelpText() {
  return "Usage: qrbreplay generate [--envs N] [--hosts H] [--events M] [--seed S] [-o FILE]\n"
         "\n" +
         paragraph(kGenerate) + "\n" + optionLines(OptionGroup::kGenerate) + helpOption() + "\n" +
         footer();
}

std::string versionText() { return std::string("qrbreplay ") + QRBLIBCORE_VERSION_STRING + "\n"; }

// The date is quoted so that an empty one still fills its field; unquoted, the version would slide
// into its place. It is not escaped, so it must not contain a double quote.
std::string manPage(const std::string& date) {
  std::string out = ".TH QRBREPLAY 1 \"" + date + "\" \"QRBLibCore " + QRBLIBCORE_VERSION_STRING +
                    "\" \"User Commands\"\n";
  // Ragged right, no hyphens: option names and EIDs stay whole.
  out += ".ad l\n.nh\n";
  // Tools such as whatis and apropos index a page by this line and expect the form "name \-
  // description".
  out += ".SH NAME\nqrbreplay \\- " + roff(kName) + "\n";
  // Markup written by hand, so the dashes are escaped here rather than by roff. The four forms
  // repeat the usage lines of helpText.
  out +=
      ".SH SYNOPSIS\n"
      ".B qrbreplay\n[\\fIOPTION\\fR]... [\\fITRACE\\fR]...\n.br\n"
      ".B qrbreplay group\n[\\fIOPTION\\fR]... \\fITRACE\\fR...\n.br\n"
      ".B qrbreplay generate\n[\\fIOPTION\\fR]...\n.br\n"
      ".B qrbreplay\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n";
  // A request counts only at the start of a line, and roff adds no newline, so each text is
  // followed by one before the next .PP or .SS.
  out += ".SH DESCRIPTION\n" + roff(kDescription) + "\n.PP\n" + roff(kTrace) + "\n.PP\n" +
         roff(kGroup) + "\n.PP\n" + roff(kGenerate) + "\n";
  out += ".SS \"Trace format\"\n" + roff(kTraceFormat) + "\n.PP\n" + roffVerbatim(kTraceExample) +
         ".PP\n" + roff(kTraceMembers) + "\n";
  out += ".SS Output\n" + roff(kOutput) + "\n";
  // A new OptionGroup shows up only once it gets a line here and one in helpText.
  out += ".SH OPTIONS\n.SS \"Replay options\"\n" + roffOptions(OptionGroup::kReplay) +
         ".SS \"Group options\"\n" + roffOptions(OptionGroup::kGroup) +
         ".SS \"Generate options\"\n" + roffOptions(OptionGroup::kGenerate) +
         ".SS \"Other options\"\n" + roffOptions(OptionGroup::kOther);
  out += ".SH \"EXIT STATUS\"\n";
  for (const ExitStatus& status : kExitStatuses) {
    out += ".TP\n.B " + std::to_string(status.code) + "\n" + roff(status.meaning) + "\n";
  }
  out += ".PP\n" + roff(kClosedPipe) + "\n";
  // The leading dot of the file name is harmless because it is an argument of .I and not the start
  // of a line.
  out += ".SH FILES\n.TP\n.I .NAME.PID.N.tmp\n" + roff(kTemporaries) + "\n.TP\n.I " +
         roff(std::string(kExamplesFolder) + "/") + "\n" + roff(kExamplesText) + "\n";
  out += ".SH EXAMPLES\n";
  // .SH already begins a paragraph, so .PP separates the examples only from the second one on.
  for (std::size_t i = 0; i < sizeof kExamples / sizeof kExamples[0]; ++i) {
    out += (i == 0 ? "" : ".PP\n") + roff(kExamples[i].meaning) + "\n.PP\n" +
           roffVerbatim(kExamples[i].command);
  }
  // .BR sets its arguments in bold and roman by turns with no space between, which gives jq(1).
  out +=
      ".SH \"SEE ALSO\"\n.BR jq (1)\nreads the JSON reports. The QRBLibCore README tells how an "
      "agent records a trace with QRBTraceRecorder.\n";
  return out;
}

}  // namespace Replay
}  // namespace QRB
