// qrbreplay's command line as a user meets it: usage errors, help, version,
// and the outputs that cannot be written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "ProcessRunner.h"
#include "QRBLibCore/QRBVersion.h"
#include "ToolTestSupport.h"
#include "qrbreplay/cli/ReplayTool.h"

namespace {

using namespace QRBTest;
using testing::HasSubstr;
using testing::Not;

// The tool run with `args`, its standard output piped into `reader` (a
// shell command, such as head), its standard error into the file `err`; the
// tool's own exit status, which the pipe hides from the shell.
std::string pipedTool(const std::vector<std::string>& args, const std::string& reader,
                      const std::string& err) {
  // The status travels through a file because the exit status of a pipeline is that of its last
  // command, here the reader. Creating the file empty first gives the shell a path to overwrite.
  const std::string status = writeTempFile("", ".status");
  // In sh -c the words after the command become $0, $1 and so on: $0 is the tool, $1 the stderr
  // file, $2 the status file, and args start at $3. With args {"--events", big} and "head -c 10"
  // the command reads ("$0" "$3" "$4" 2>"$1"; echo $? >"$2") | head -c 10 >/dev/null.
  std::string command = "(\"$0\"";
  // Arguments go in as quoted parameters, not as text, so the shell neither splits nor expands
  // them. The unbraced form reaches only $9, since "$10" means $1 followed by a 0, so args may
  // hold at most seven entries.
  for (std::size_t i = 0; i < args.size(); ++i) command += " \"$" + std::to_string(i + 3) + "\"";
  // The subshell joins the tool and the echo into one side of the pipe, so the echo still runs
  // after the tool has met a closed pipe. The reader goes in unquoted and is parsed as shell text.
  command += " 2>\"$1\"; echo $? >\"$2\") | " + reader + " >/dev/null";
  std::vector<std::string> shell = {"/bin/sh", "-c", command, kTool, err, status};
  shell.insert(shell.end(), args.begin(), args.end());
  const ProcessResult r = runProcess(shell);
  // This is the reader's status, so it shows that the pipeline itself ran; how the tool ended is
  // only in the returned text.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The text keeps the newline that echo adds, so callers compare with "0\n" rather than "0".
  return readFile(status);
}

// Each case must be refused before any report is printed, with one line that names its reason.
// Cases for ranges sit right at the edge: 1099511627777 is 2^40 + 1, 2401h is an hour past the
// limit, and seed 9223372036854775808 is one more than the largest seed the next test accepts.
TEST(ReplayUsage, UsageAndIoErrorsExitTwoWithOneLine) {
  const std::string dir = testing::TempDir();
  const std::string trace = example("migration");
  // Builds a status event that carries its host at the top level. The message is cut from
  // statusLine's text, from {"children to the end, and that tail also supplies the brace closing
  // the object opened here. If statusLine stopped writing "children" first, find would return npos
  // and substr would throw.
  const auto hostLine = [](const std::string& host) {
    return "{\"type\":\"env:status_event\",\"host\":\"" + host + "\",\"message\":" +
           statusLine(kWeb, host, 1).substr(statusLine(kWeb, host, 1).find("{\"children"));
  };
  // Both files describe the same environment, kWeb, and differ in the host, which is what the case
  // of two hosts needs to be refused for that reason alone.
  const std::string ofHostA = writeTempFile(hostLine(kHostA) + "\n", ".jsonl");
  const std::string ofHostB = writeTempFile(hostLine(kHostB) + "\n", ".jsonl");
  // The reason is a fragment of the expected message, long enough to tell one refusal from
  // another, so a case cannot pass by failing for a different cause where the fragment is
  // specific.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {"unknown option", {"--frobnicate", trace}, "--frobnicate"},
      {"unknown format", {"--format", "xml", trace}, "xml"},
      {"format without value", {trace, "--format"}, "--format"},
      {"quiet and events", {"--quiet", "--events", trace}, "--quiet and --events exclude"},
      {"grouped quiet and events", {"-qe", trace}, "--quiet and --events exclude"},
      {"files of two hosts", {ofHostA, ofHostB}, "qrbreplay group replays and compares"},
      {"standard input with a file", {trace, "-"}, "\"-\" (standard input) is a TRACE of its own"},
      {"several files, one not a regular file", {trace, "/dev/null"}, "is not a regular file"},
      {"group: no trace", {"group"}, "group needs the TRACE files of its hosts"},
      {"group: standard input", {"group", "-"}, "group reads files, not standard input"},
      {"group: a missing file",
       {"group", trace, "/nonexistent/trace.jsonl"},
       "cannot open /nonexistent/trace.jsonl: No such file or directory"},
      {"group: a directory", {"group", trace, dir}, "it is a directory"},
      {"group: not a regular file", {"group", "/dev/null"}, "/dev/null is not a regular file"},
      {"group: JSON lines", {"group", "--format", "jsonl", trace}, "is not table or json"},
      {"group: an option of the replay",
       {"group", "--events", trace},
       "--events is an option of the replay, not of group"},
      {"group: an option of the replay before it",
       {"--quiet", "group", trace},
       "--quiet is an option of the replay, not of group"},
      {"replay: an option of group", {"--jobs", "2", trace}, "--jobs is an option of group"},
      {"group: no jobs", {"group", "--jobs", "0", trace}, "--jobs: \"0\" is not a number from 1"},
      {"group: settle without a unit", {"group", "--settle", "5", trace}, "is not a duration"},
      {"group: settle of a day unit", {"group", "--settle", "1d", trace}, "is not a duration"},
      {"group: settle past its range", {"group", "--settle", "2401h", trace}, "at most 2400h"},
      {"group: settle with a sign", {"group", "--settle", "-5s", trace}, "is not a duration"},
      {"a flag with a value", {"--quiet=yes", trace}, "--quiet takes no value"},
      {"a short option unknown", {"-z", trace}, "unknown option \"-z\""},
      {"an option given twice",
       {"--format", "json", "-f", "table", trace},
       "--format is given twice"},
      {"an option of generate", {"--envs", "3", trace}, "--envs is an option of generate"},
      {"generate: a trace", {"generate", trace}, "generate reads no trace"},
      {"missing file",
       {"/nonexistent/trace.jsonl"},
       "cannot open /nonexistent/trace.jsonl: No such file or directory"},
      {"a directory", {dir}, "it is a directory"},
      {"generate: no hosts",
       {"generate", "--hosts", "0"},
       "--hosts: \"0\" is not a number from 1 to 100000"},
      {"generate: no envs", {"generate", "--envs", "0"}, "--envs: \"0\" is not a number from 1"},
      {"generate: not a number", {"generate", "--events", "many"}, "--events: \"many\" is not"},
      {"generate: negative", {"generate", "--events", "-3"}, "--events: \"-3\" is not"},
      // One rule for every number: decimal digits, nothing else.
      {"generate: hexadecimal", {"generate", "--envs", "0x10"}, "--envs: \"0x10\" is not"},
      {"generate: exponent", {"generate", "--events=1e3"}, "--events: \"1e3\" is not"},
      {"generate: plus sign", {"generate", "--hosts", "+2"}, "--hosts: \"+2\" is not"},
      {"generate: spaces", {"generate", "--hosts", " 2"}, "--hosts: \" 2\" is not"},
      {"hexadecimal line limit",
       {"--max-line-bytes", "0x100", trace},
       "--max-line-bytes: \"0x100\""},
      {"line limit past 2^40",
       {"--max-line-bytes", "1099511627777", trace},
       "--max-line-bytes: \"1099511627777\" is not a number from 1 to 1099511627776"},
      {"generate: replay option", {"generate", "--quiet"}, "--quiet"},
      {"generate: replay option before it",
       {"-q", "generate"},
       "--quiet is an option of the replay, not of generate"},
      {"generate: format before it", {"--format", "json", "generate"}, "--format"},
      {"generate: seed -1", {"generate", "--seed", "-1"}, "--seed: \"-1\" is not a number"},
      {"generate: seed 2^64-1", {"generate", "--seed", "18446744073709551615"}, "--seed"},
      {"generate: seed of 23 digits", {"generate", "--seed", "12345678901234567890123"}, "--seed"},
      {"generate: seed 2^63", {"generate", "--seed", "9223372036854775808"}, "--seed"},
      {"generate: seed not a number", {"generate", "--seed", "7x"}, "--seed"},
      {"generate: empty seed", {"generate", "--seed", ""}, "--seed"},
      {"generate: empty output name", {"generate", "-o", ""}, "--output: the file name is empty"},
      {"empty trace name", {""}, "the TRACE file name is empty"},
      {"empty timeline name", {"--timeline", "", trace}, "--timeline: the file name is empty"},
      {"explain: not an EID", {"--explain", "web", trace}, "--explain: \"web\" is not an EID"},
      {"explain with events", {"--explain", kWeb, "--events", trace}, "--events: --explain"},
      {"explain: the empty EID", {"--explain", kNone, trace}, "is the empty EID, which names no"},
      {"timeline lanes without a timeline",
       {"--timeline-env", kWeb, trace},
       "--timeline-env and --timeline-host choose the lanes of --timeline"},
      {"timeline lane: not an EID",
       {"--timeline", "t.svg", "--timeline-host", "a", trace},
       "--timeline-host: \"a\" is not an EID"},
      {"events with a JSON report", {"--events", "--format", "json", trace}, "--format jsonl"},
      {"line limit 0", {"--max-line-bytes", "0", trace}, "--max-line-bytes: \"0\" is not a number"},
      {"line limit not a number", {"--max-line-bytes", "big", trace}, "--max-line-bytes"},
      {"short format without value", {trace, "-f"}, "--format needs a value (-f FORMAT)"},
      {"timeline that cannot be written",
       {"--timeline", "/nonexistent/dir/t.svg", trace},
       "cannot write /nonexistent/dir/t.svg: No such file or directory"},
      {"timeline over the trace", {"--timeline", trace, trace}, "is the trace itself"},
      {"control characters in a file name",
       {"/nonexistent/\x1b]0;X\x07"},
       "cannot open /nonexistent/\\x1b]0;X\\x07: No such file or directory"},
      {"generate: unwritable output",
       {"generate", "-o", "/nonexistent/dir/trace.jsonl"},
       "cannot write /nonexistent/dir/trace.jsonl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = tool(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "") << "no report after a usage error";
    // rfind with start position 0 can match only at the beginning, so this is a prefix test that
    // does not search the rest of the text.
    EXPECT_EQ(r.err.rfind("qrbreplay: ", 0), 0u) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.reason));
    // Counting newlines catches both a second diagnostic and a message without its line end.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // This matters most for the file name holding ESC and BEL: the message must show them as the
    // visible text \x1b and \x07, so that a name cannot send control sequences to the terminal.
    EXPECT_TRUE(isPrintable(r.err)) << r.err;
  }
}

// Covers both ends of the accepted range, 0 and 2^63 - 1. A generator that ignored the seed, or
// treated 0 as "not given" and fell back to the default of 1, would produce equal traces and fail.
TEST(ReplayUsage, SeedsAcrossTheWholeRangeGiveTheirOwnTraces) {
  std::vector<std::string> traces;
  for (const char* seed : {"0", "1", "9223372036854775807"}) {
    SCOPED_TRACE(seed);
    const ProcessResult r = tool({"generate", "--events", "20", "--seed", seed});
    // ASSERT leaves the test at the first failed run, so the indexing after the loop is reached
    // only with three traces stored.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    traces.push_back(r.out);
  }
  EXPECT_NE(traces[0], traces[1]);
  EXPECT_NE(traces[1], traces[2]);
  EXPECT_NE(traces[0], traces[2]);
}

// Short outputs such as the version are tried as well as long ones: a buffered write may fail only
// when it is flushed at the end, and that failure has to reach the exit code too.
TEST(ReplayUsage, OutputThatCannotBeWrittenExitsTwo) {
  ProcessOptions full;
  // On Linux /dev/full opens normally and fails every write with ENOSPC, so the error arises while
  // writing and not at the opening, as it does for the unwritable paths in the usage cases.
  full.stdoutPath = "/dev/full";
  // The last field is the name the message must give the target: "the output" for standard output,
  // the path itself for a file given with -o.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string what;
  } cases[] = {
      {"replay", {example("migration")}, "the output"},
      {"generate", {"generate", "--events", "50"}, "the output"},
      {"help", {"--help"}, "the output"},
      {"help of generate", {"generate", "--help"}, "the output"},
      {"version", {"--version"}, "the output"},
      // Stops at the first line it cannot write, not after a million.
      {"generate to a file", {"generate", "--events", "1000000", "-o", "/dev/full"}, "/dev/full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = tool(c.args, full);
    EXPECT_EQ(r.exitCode, 2);
    // The whole of standard error is compared, so a second message about the same failure would
    // also fail the case.
    EXPECT_EQ(r.err, "qrbreplay: cannot write " + c.what + ": No space left on device\n");
  }
}

// Diagnostics that cannot be written still show in the exit code; a reader
// that closes the pipe early (| head) ends the run quietly, with the status of
// what was replayed, not by SIGPIPE.
TEST(ReplayUsage, LostDiagnosticsAndClosedPipes) {
  // The bad line comes first, so there is a diagnostic to lose however far the replay then goes.
  const std::string refusedFirst =
      writeTempFile("not json\n" + readFile(example("migration")), ".jsonl");
  // Only standard error goes to /dev/full; standard output stays captured. exec replaces the shell
  // with the tool, so the exit code seen here is the tool's own.
  const ProcessResult lost =
      runProcess({"/bin/sh", "-c", "exec \"$0\" --quiet \"$1\" 2>/dev/full", kTool, refusedFirst});
  // The lost message raises the status to 2, the code of an output error; the refused line in the
  // piped cases below, whose message does arrive, ends in 1 under --keep-going.
  EXPECT_EQ(lost.exitCode, 2) << "a refused line whose report was lost";
  EXPECT_THAT(lost.out, HasSubstr("1 line refused")) << "the report still comes";

  // The trace is long because an output that fits into the pipe's buffer could be written whole
  // before the reader leaves, and the closed pipe would go unnoticed.
  const ProcessResult gen = tool({"generate", "--envs", "50", "--events", "3000"});
  ASSERT_EQ(gen.exitCode, 0);
  const std::string big = writeTempFile(gen.out, ".jsonl");
  const std::string bigRefused = writeTempFile("not json\n" + gen.out, ".jsonl");
  // The err field is a prefix. Where it is empty it matches any text, and only the check against
  // "cannot write" constrains standard error.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"replay", {"--events", big}, 0, ""},
      {"replay after a refused line",
       {"--events", "--keep-going", bigRefused},
       1,
       bigRefused + ":1: not valid JSON"},
      {"generate", {"generate", "--events", "100000"}, 0, ""},
      {"generate to a pipe by name",
       {"generate", "--events", "100000", "-o", "/dev/stdout"},
       0,
       ""},
      {"help", {"--help"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file for each case, so that no message from an earlier run can satisfy or spoil the
    // checks.
    const std::string err = writeTempFile("", ".err");
    // head takes ten bytes and exits, and the tool's later writes then meet a closed pipe. A shell
    // reports death by a signal as 128 plus its number, and SIGPIPE is 13, hence 141.
    EXPECT_EQ(pipedTool(c.args, "head -c 10", err), std::to_string(c.status) + "\n")
        << "141 is death by SIGPIPE";
    EXPECT_THAT(readFile(err), testing::StartsWith(c.err));
    // A closed pipe is not treated like a full device: the same failed write that must be reported
    // for /dev/full has to stay silent here.
    EXPECT_THAT(readFile(err), Not(HasSubstr("cannot write")));
  }
}

// A reader of standard output that leaves early (| head -2) costs nothing
// of the file the run writes: the replay goes on to the end of the trace,
// the picture is written whole, and the status is that of the whole trace.
TEST(ReplayUsage, AClosedOutputStillGetsThePictureWritten) {
  const ProcessResult gen = tool({"generate", "--envs", "50", "--events", "20000"});
  ASSERT_EQ(gen.exitCode, 0);
  // The expected count is taken from the trace itself, so the test does not depend on how many
  // lines the generator writes for 20000 events.
  const std::size_t lines = linesOf(gen.out).size();
  const std::string big = writeTempFile(gen.out, ".jsonl");
  // Here the bad line is last, unlike in the test above. Status 1 can then only come from a replay
  // that read to the end, long after head has left.
  const std::string bigRefused = writeTempFile(gen.out + "not json\n", ".jsonl");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string trace;
    // Refused lines count as trace lines in the picture, so the trace with the bad line expects
    // lines + 1.
    std::size_t lines;
    int status;
  } cases[] = {
      {"events", {"--events"}, big, lines, 0},
      {"the story", {"--explain", kHostA}, big, lines, 0},
      {"a refused line at the end", {"--events", "--keep-going"}, bigRefused, lines + 1, 1},
      {"jsonl", {"--format", "jsonl"}, big, lines, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file already holds "old", so the checks below also show that the earlier content was
    // replaced: a picture that was never written would leave "old" and fail both.
    const std::string svg = writeTempFile("old", ".svg");
    std::vector<std::string> args = {"--timeline", svg};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The trace goes last, after the timeline and the options of the case, so that an option
    // taking a value, such as --explain, is followed by its own value.
    args.push_back(c.trace);
    // Standard error is discarded because this test judges only the status and the picture.
    EXPECT_EQ(pipedTool(args, "head -2", "/dev/null"), std::to_string(c.status) + "\n");
    const std::string picture = readFile(svg);
    // The leading ">" ties the number to the start of its text in the SVG. Without it an expected
    // 500 would also match inside 20500.
    EXPECT_THAT(picture, HasSubstr(">" + std::to_string(c.lines) + " trace lines, "))
        << "the picture of the whole trace";
    // The closing tag at the very end shows that the picture was not cut short when standard
    // output closed.
    EXPECT_THAT(picture, testing::EndsWith("</svg>\n"));
  }
}

// Holds the help text to what users rely on: the options and exit codes are named, lines fit a
// terminal, and the trace example it prints can really be replayed.
TEST(ReplayUsage, HelpDocumentsOptionsFormatAndExitCodes) {
  const ProcessResult r = tool({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  for (const char* word :
       {"--events", "--quiet", "--format", "jsonl", "--keep-going", "--max-line-bytes", "--explain",
        "--timeline", "--version", "generate", "Trace format", "\"type\"", "\"message\"",
        "Exit codes", "--time-precision UNIT", "Options of generate:",
        // What a run killed by SIGKILL leaves, and that it may go.
        ".NAME.PID.N.tmp", "a run killed by SIGKILL leaves it behind", "may then be deleted"}) {
    EXPECT_THAT(r.out, HasSubstr(word));
  }
  // Wrapped for a terminal, but for the trace example, which is one line.
  const std::string example = QRB::Replay::kTraceExample;
  const std::vector<std::string> lines = linesOf(r.out);
  // Without this an empty help text would pass the loop below, which would then have no line to
  // check.
  ASSERT_GE(lines.size(), 3u);
  for (const std::string& line : lines) {
    // Only the example, indented by exactly two spaces, may be longer. Any other line passes at 80
    // bytes and fails at 81.
    if (line != "  " + example) {
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
  // Ranges and defaults in words, no parser internals.
  for (const char* words :
       {"1099511627776 (2^40); 67108864 (64 MiB) when", "1 to 1000000; 10 when not",
        "1 to 100000; 3 when not given", "0 to 100000000; 100 when not given",
        "0 to 9223372036854775807; 1 when not given", "table when not given", "may be repeated"}) {
    EXPECT_THAT(r.out, HasSubstr(words));
  }
  // The default of the line limit shows the difference: "67108864 (64 MiB) when" is required
  // above, while the bare "=67108864" is refused here.
  for (const char* internal : {"UINT", "TEXT:{", "TEXT=", "Excludes", "=67108864", "[1 - "}) {
    EXPECT_THAT(r.out, Not(HasSubstr(internal)));
  }

  // Its trace example is the README's, and replays.
  EXPECT_THAT(r.out, HasSubstr("  " + example + "\n"));
  // In the README the example must fill a line by itself without the indent of the help text, so a
  // changed kTraceExample fails here until the README follows.
  EXPECT_THAT(readFile(kReadme), HasSubstr("\n" + example + "\n"));
  // The two config lines come first so that the trace already has kHostA and kWeb when the example
  // is replayed. In this test example is the string declared above, which hides the helper
  // function of that name.
  const std::string trace = writeTempFile(
      joinLines({configLine(kHostA, kNone), configLine(kWeb, kHostA), example}), ".jsonl");
  const ProcessResult replayed = tool({"--quiet", trace});
  // Exit code 0 means the example was accepted, as a refused line would end the run with a nonzero
  // status.
  EXPECT_EQ(replayed.exitCode, 0) << replayed.err;

  EXPECT_EQ(tool({"help"}).out, r.out) << "qrbreplay help is qrbreplay --help";
  const ProcessResult version = tool({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // Compared in full against the library's version macro, so the tool cannot print a number of its
  // own or any extra text.
  EXPECT_EQ(version.out, std::string("qrbreplay ") + QRBLIBCORE_VERSION_STRING + "\n");
  // The subcommand answers --help itself and still exits with 0, though its options are refused
  // when given to the replay.
  const ProcessResult gen = tool({"generate", "--help"});
  EXPECT_EQ(gen.exitCode, 0);
  for (const char* word : {"--envs", "--hosts", "--events", "--seed", "--output"}) {
    EXPECT_THAT(gen.out, HasSubstr(word));
  }
}

}  // namespace
