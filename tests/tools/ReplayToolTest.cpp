// qrbreplay as a user runs it: a process given a trace, checked by its exit
// code, standard output and standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessRunner.h"
#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBTrace/QRBTraceLine.h"
#include "ToolTestSupport.h"
#include "qrbreplay/replay/CacheReport.h"

namespace {

using namespace QRBTest;
using testing::HasSubstr;
using testing::Not;
using Json = nlohmann::json;

// The "environments" of a JSON report, by EID.
std::map<std::string, Json> envsOf(const ProcessResult& result) {
  // An output that isn't JSON yields an empty map after one recorded failure. The check is EXPECT
  // because ASSERT returns without a value, which a function returning a map can't do.
  std::map<std::string, Json> envs;
  // The last argument turns off exceptions, so malformed text comes back as a discarded value. The
  // parse covers the whole text, so anything printed before or after the report fails here too.
  const Json report = Json::parse(result.out, nullptr, false);
  EXPECT_FALSE(report.is_discarded()) << result.out;
  if (report.is_discarded()) return envs;
  // The map orders environments by EID, so callers can compare two runs with == whatever order the
  // report lists them in. If an EID were listed twice, the later entry would replace the earlier
  // one.
  for (const Json& env : report.at("environments")) envs[env.at("eid")] = env;
  return envs;
}

// Lines of the output that are log entries, without their "#N log   " prefix.
std::vector<std::string> logTexts(const std::string& out) {
  std::vector<std::string> texts;
  for (const std::string& line : linesOf(out)) {
    const std::size_t at = line.find(" log   ");
    if (!line.empty() && line[0] == '#' && at != std::string::npos) {
      // The separator " log   " is seven characters long, hence the 7. In "#6 log   QRB::x" it is
      // found at 2, and the text starts at 9.
      texts.push_back(line.substr(at + 7));
    }
  }
  return texts;
}

// Output lines of one kind ("log" or "event"): "#<line> <kind> ...".
std::size_t countKind(const std::string& out, const std::string& kind) {
  std::size_t count = 0;
  for (const std::string& line : linesOf(out)) {
    if (line.empty() || line[0] != '#') continue;
    // The search starts after the '#', so digits is the position just past the line number. For
    // "#27 event ..." it is 3, and the seven characters from there must be " event ". A result of
    // 1 means that no digit follows the '#'.
    const std::size_t digits = line.find_first_not_of("0123456789", 1);
    if (digits > 1 && digits != std::string::npos &&
        line.compare(digits, kind.size() + 2, " " + kind + " ") == 0) {
      ++count;
    }
  }
  return count;
}

// The expected entries follow one migration. Host B's report on web is held in the journal while
// host A is still the parent, A then reports paused, and A's absent event restores web under B.
// After that, an event from B updates the cached entry directly.
TEST(ReplayExamples, MigrationJournalsTheNewHostUntilTheOldOneReportsTheEnvGone) {
  const ProcessResult r = tool({"--events", example("migration")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const std::vector<std::string> log = logTexts(r.out);
  const std::vector<std::string> journal = {
      "QRB::Details::QRBFloatsJournal::log: Received config event from another host of env " +
          kWeb + " (float parent " + kHostB + ", cur parent " + kHostA + ", event from " + kHostB +
          ")",
      "QRB::Details::QRBFloatsJournal::log: Updating status of floating env " + kWeb +
          " (float parent " + kHostB + ", event from " + kHostB +
          ", new status is 1, transition 0)",
      "QRB::QRBEnvCacheUpdater::handleEvent: Updating status of env " + kWeb + " (cur parent " +
          kHostA + ", event from " + kHostA + ", new status is 3, transition 0)",
      "QRB::Details::Transition::save: Restoring env " + kWeb +
          " from floating cache, origin is unknown (old parent is " + kHostA + ", new parent is " +
          kHostB + ")",
      "QRB::QRBEnvCacheUpdater::handleEvent: Updating status of env " + kWeb + " (cur parent " +
          kHostB + ", event from " + kHostB + ", new status is 2, transition 0)",
  };
  // std::search looks for the five entries as one unbroken run, so an extra log entry between two
  // of them fails the test just as a missing or swapped one does. Entries before and after the run
  // don't matter.
  auto at = std::search(log.begin(), log.end(), journal.begin(), journal.end());
  EXPECT_NE(at, log.end()) << "the journal's entries, in order, in:\n" << r.out;

  // The rendering of each event comes before the log entries it causes.
  EXPECT_THAT(r.out, HasSubstr("#27 event Environment " + kWeb +
                               " status changed from 3 paused(0) to 5 absent(0)\n#27 log   "
                               "QRB::Details::Transition::save: Restoring env " +
                               kWeb));

  // The table: web under host B, db still under host A.
  const std::vector<std::string> lines = linesOf(r.out);
  // Returns the table row of an EID, or an empty string when there is none. The empty string
  // matches neither pattern below, so a missing row shows up as a failed match.
  const auto row = [&](const std::string& eid) {
    for (const std::string& line : lines) {
      // rfind with position 0 tests only the start of the line, which makes this a prefix check.
      // Log and event lines that mention the EID start with '#' and so are passed over.
      if (line.rfind(eid + " ", 0) == 0) return line;
    }
    return std::string();
  };
  // MatchesRegex has to match the whole row. The pattern pins parent, status and transition, and
  // the closing .* leaves the alert and config columns open.
  EXPECT_THAT(row(kWeb), testing::MatchesRegex(kWeb + " +" + kHostB + " +running +0 .*"));
  EXPECT_THAT(row(kDb), testing::MatchesRegex(kDb + " +" + kHostA + " +running +0 .*"));
  // The summary is the last line of the text output. The four environments are both hosts, web and
  // db, because hosts are cached as environments too.
  EXPECT_EQ(lines.back(), "4 environments, 14 events replayed, 0 lines refused");
}

TEST(ReplayExamples, FinalCacheOfEachExample) {
  const struct {
    const char* example;
    // A null parent stands for a host, or for an environment whose parent isn't known, as with
    // kLate. The maps are compared whole, so an environment too many fails as surely as a wrong
    // parent.
    std::map<std::string, Json> parents;  // every cached EID and its parent
  } cases[] = {
      {"migration", {{kHostA, nullptr}, {kHostB, nullptr}, {kWeb, kHostB}, {kDb, kHostA}}},
      // Host A is gone; web's move completed; job's move to A was dropped; db
      // still names A.
      {"host-down", {{kHostB, nullptr}, {kWeb, kHostB}, {kDb, kHostA}, {kJob, kHostB}}},
      {"alerts", {{kHostA, nullptr}, {kWeb, kHostA}, {kLate, nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.example);
    const ProcessResult r = tool({"--quiet", "--format", "json", example(c.example)});
    // ASSERT inside the loop ends the whole test, so the cases after a failing one don't run.
    // SCOPED_TRACE tells which example it was.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto envs = envsOf(r);
    std::map<std::string, Json> parents;
    for (const auto& env : envs) parents[env.first] = env.second.at("parent");
    EXPECT_EQ(parents, c.parents);
  }
}

TEST(ReplayExamples, AlertsAreKeptPerReason) {
  const ProcessResult r = tool({"--quiet", "--format", "json", example("alerts")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto envs = envsOf(r);
  ASSERT_EQ(envs.count(kWeb), 1u);
  const Json& web = envs.at(kWeb);
  // The alerts object is compared as a whole, so a reason that is missing, added or overwritten by
  // another reason's alert fails. A reason without an alert is present as "none" and not left out.
  EXPECT_EQ(web.at("alerts"), Json::parse(R"({"generic": "critical", "server_group": "warning",
                                              "cpu": "none", "memory": "info",
                                              "disk": "warning"})"));
  EXPECT_EQ(web.at("status_name"), "paused") << "a status change keeps the alerts";
  // The cache holds kLate although no status or config is known for it. It must still be listed,
  // with status 0 and config false, so that its alert isn't lost.
  ASSERT_EQ(envs.count(kLate), 1u);
  const Json& late = envs.at(kLate);
  EXPECT_EQ(late.at("alerts").at("generic"), "info");
  EXPECT_EQ(late.at("status"), 0);
  EXPECT_EQ(late.at("status_name"), "unknown");
  EXPECT_EQ(late.at("config"), false);
  const Json report = Json::parse(r.out);
  EXPECT_EQ(report.at("events"), 14);
  EXPECT_EQ(report.at("refused"), 0);
}

TEST(ReplayOutput, TableColumnsAreAlignedAndRowsSortedByEid) {
  const ProcessResult r = tool({"--quiet", example("alerts")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = linesOf(r.out);
  // The --quiet option leaves the header, one row for each of the three environments and the
  // summary, which makes five lines. The loop below relies on this layout.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  const std::vector<std::string> headers = {"EID",     "PARENT", "STATUS", "TRANSITION",
                                            "GENERIC", "GROUP",  "CPU",    "MEMORY",
                                            "DISK",    "CONFIG", "VCONFIG"};
  std::vector<std::size_t> starts;
  // A column starts where its header is first found. "CONFIG" is also part of "VCONFIG", so the
  // lookup gives the right column only because CONFIG comes first in the header line. A missing
  // header gives npos, which fails either the order check or the ASSERT_LT below.
  for (const std::string& h : headers) starts.push_back(lines[0].find(h));
  EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end())) << lines[0];

  std::vector<std::string> eids;
  // Row 0 is the header and the last line is the summary. The condition i + 1 < size leaves both
  // out, so with five lines i runs from 1 to 3.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const std::string& line = lines[i];
    // The EID column is left out because it has nothing to its left, while the check below reads
    // the two characters before a column.
    for (std::size_t c = 1; c < starts.size(); ++c) {
      ASSERT_LT(starts[c], line.size());
      // A cell must begin exactly under its header, with at least two blanks before it. If a
      // header starts at 40, position 40 holds text and positions 38 and 39 are blanks. A cell too
      // wide for its column would run into those blanks.
      EXPECT_NE(line[starts[c]], ' ') << "column " << headers[c] << " starts a cell";
      EXPECT_EQ(line.substr(starts[c] - 2, 2), "  ") << "column " << headers[c];
    }
    eids.push_back(line.substr(0, line.find(' ')));
  }
  // The order is that of the EID texts and not of the trace, so changing one of these constants in
  // the test support can change the expected order.
  EXPECT_EQ(eids, (std::vector<std::string>{kHostA, kWeb, kLate}));
  // In the pattern each + repeats the blank before it and the - is a literal dash. The table shows
  // the CPU alert as a dash where the JSON report says "none".
  EXPECT_THAT(lines[2], testing::MatchesRegex(kWeb + " +" + kHostA +
                                              " +paused +0 +critical +warning +- +info +warning "
                                              "+yes +no"));
  // Here a dash also stands for the parent that isn't known, which the JSON report gives as null.
  // The status is spelled out as "unknown" and gets no dash.
  EXPECT_THAT(lines[3], testing::MatchesRegex(kLate + " +- +unknown +0 +info +- +- +- +- +no +no"));
}

TEST(ReplayOutput, LogAndEventLinesFollowTheOptions) {
  const struct {
    // Log entries are on unless --quiet is given, and events are off unless --events or -e is
    // given. The short and long forms are both listed so that each spelling is exercised.
    std::vector<std::string> options;
    bool log;
    bool events;
  } cases[] = {
      {{}, true, false},
      {{"--events"}, true, true},
      {{"-e"}, true, true},
      {{"--quiet"}, false, false},
      {{"-q", "--format", "json"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> args = c.options;
    args.push_back(example("migration"));
    const ProcessResult r = tool(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "") << "the library's log goes to standard output, never to stderr";
    // Only the presence of log entries is checked, since their number depends on what each event
    // causes. The number of events is fixed by the trace, so that one is exact.
    EXPECT_EQ(countKind(r.out, "log") > 0, c.log);
    EXPECT_EQ(countKind(r.out, "event") > 0, c.events);
    if (c.events) {
      EXPECT_EQ(countKind(r.out, "event"), 14u) << "one per event";
    }
    EXPECT_THAT(r.out, HasSubstr(kWeb)) << "the cache is printed in every mode";
  }
}

// A JSON report is the whole of standard output, whatever else happens; JSON
// lines carry every entry and event, then the report.
TEST(ReplayOutput, JsonIsValidOnStandardOutputAndJsonLinesCarryEveryEntry) {
  const std::string withRefusal = writeTempFile(
      readFile(example("migration")) + "not json\n" + statusLine(kDb, kHostA, 2, 1) + "\n",
      ".jsonl");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--format", "json", example("migration")},
        std::vector<std::string>{"--format", "json", "--keep-going", withRefusal},
        std::vector<std::string>{"--format", "json", withRefusal}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const ProcessResult r = tool(args);
    const Json report = Json::parse(r.out, nullptr, false);
    // The parser rejects trailing text, so a stray log line or a second document on standard
    // output would fail here.
    ASSERT_FALSE(report.is_discarded()) << r.out;
    EXPECT_TRUE(report.contains("environments"));
    EXPECT_EQ(report.at("kind"), "cache");
    // The refused lines are in the report, so a reader needs no stderr.
    const Json& refused = report.at("refused_lines");
    // The runs on withRefusal must each list one refused line, with or without --keep-going,
    // because the only bad line is where the stopping run ends. The unchanged example must give an
    // empty list and not leave it out.
    ASSERT_EQ(refused.size(), args.back() == withRefusal ? 1u : 0u);
    EXPECT_EQ(report.at("refused"), refused.size());
    if (!refused.empty()) {
      // The bad line is appended to the example, so 32 means that the example has 31 lines. A line
      // added to the example moves this number and the one in the JSON lines check below.
      EXPECT_EQ(refused[0].at("line"), 32);
      // Standard error must repeat the report's reason word for word after the file name and line
      // number. Since the whole text is compared, nothing else may be written there.
      EXPECT_EQ(r.err, withRefusal + ":32: " + refused[0].at("reason").get<std::string>() + "\n");
    }
  }
  const ProcessResult refusedLines = tool({"--format", "jsonl", "--keep-going", withRefusal});
  EXPECT_EQ(refusedLines.exitCode, 1);
  // The leading line feed ties the object to the start of a line, and the members appear in
  // alphabetical order, as the JSON library writes them. The byte offset counts from zero: "not
  // json" starts like null, so the byte at 1 is the first wrong one.
  EXPECT_THAT(refusedLines.out,
              HasSubstr("\n{\"function\":null,\"kind\":\"refused\",\"line\":32,\"text\":"
                        "\"not valid JSON at byte 1: "));

  const ProcessResult lines = tool({"--format", "jsonl", "--events", example("migration")});
  ASSERT_EQ(lines.exitCode, 0) << lines.err;
  const ProcessResult text = tool({"--events", example("migration")});
  const std::vector<std::string> objects = linesOf(lines.out);
  // The text form of the same trace supplies the expected count, one object for each log entry and
  // event. The extra one is the cache report, which comes last.
  ASSERT_EQ(objects.size(), countKind(text.out, "log") + countKind(text.out, "event") + 1);
  std::size_t previous = 0;
  // The last object is the report, which has other members, so the loop stops before it.
  for (std::size_t i = 0; i + 1 < objects.size(); ++i) {
    SCOPED_TRACE(objects[i]);
    const Json object = Json::parse(objects[i], nullptr, false);
    ASSERT_TRUE(object.is_object());
    // The five members are those of expectedFirst below. Members without a value are written as
    // null and not dropped, so the size is the same for log entries and events.
    EXPECT_EQ(object.size(), 5u);
    EXPECT_TRUE(object.at("time").is_null()) << "the example's lines have no time";
    const std::string kind = object.at("kind");
    EXPECT_TRUE(kind == "log" || kind == "event");
    // An event isn't logged by a library function, so its function is null. A log entry must have
    // one, and the comparison checks both directions at once.
    EXPECT_EQ(object.at("function").is_null(), kind == "event");
    EXPECT_TRUE(object.at("text").is_string());
    const std::size_t line = object.at("line");
    // The order isn't strict because one trace line can yield an event and several log entries,
    // all with the same number.
    EXPECT_GE(line, previous) << "in trace order";
    previous = line;
  }
  // objects[0] belongs to an earlier entry. The two that follow show one trace line as a pair,
  // first the event and then the log entry it caused.
  const Json first = Json::parse(objects[1]);
  Json expectedFirst = Json::object();
  expectedFirst["line"] = 6;
  expectedFirst["kind"] = "event";
  expectedFirst["function"] = nullptr;
  expectedFirst["text"] =
      "Environment " + kHostA + " status changed from 0 unknown(0) to 1 running(0)";
  expectedFirst["time"] = nullptr;
  EXPECT_EQ(first, expectedFirst);
  EXPECT_EQ(Json::parse(objects[2]).at("text"), "Updating status of env " + kHostA +
                                                    " (cur parent " + kNone + ", event from " +
                                                    kNone + ", new status is 1, transition 0)")
      << "JSON texts are the library's, without the table's dashes";
  const Json report = Json::parse(objects.back());
  EXPECT_EQ(report.at("kind"), "cache");
  EXPECT_EQ(report.at("environments").size(), 4u);
}

TEST(ReplayOutput, TextLinesShowEmptyEidsAsDashesAndStatusesByName) {
  const ProcessResult r = tool({"--events", example("migration")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("#6 log   QRB::QRBEnvCacheUpdater::handleEvent: Updating status of "
                               "env " +
                               kHostA +
                               " (cur parent -, event from -, new status is 1, "
                               "transition 0)\n"));
  // kNone is the EID that stands for no environment. It must not appear anywhere in the text
  // output, neither in the log entries nor in the table.
  EXPECT_THAT(r.out, Not(HasSubstr(kNone)));
  EXPECT_THAT(r.out, HasSubstr("#30 event Environment " + kWeb +
                               " status changed from 1 running(0) to 2 stopped(0)\n"));
  // The third argument of statusLine is the new status and the fourth the previous one, so this
  // line goes from -4 to 17. Neither has a name, and neither is refused.
  const std::string odd = writeTempFile(
      joinLines({configLine(kWeb, kHostA), statusLine(kWeb, kHostA, 17, -4)}), ".jsonl");
  EXPECT_THAT(tool({"--events", odd}).out, HasSubstr("from -4(0) to 17(0)"))
      << "a number without a name stands as it is";
}

// The README's table of names is the one the tool uses.
TEST(ReplayOutput, TheReadmeListsEveryStatusAndAlertTypeName) {
  const std::string readme = readFile(kReadme);
  const std::size_t table = readme.find("<!-- status-and-alert-names -->");
  ASSERT_NE(table, std::string::npos);
  // The rows run from the marker to the next blank line. This keeps the checks below from matching
  // a similar row elsewhere in the README.
  const std::string rows = readme.substr(table, readme.find("\n\n", table) - table);
  for (int status = 0; status <= 5; ++status) {
    SCOPED_TRACE(status);
    // For status 1 the row searched for is "| 1 | running |". No line feed is required after it,
    // so further cells may follow, whereas an alert type's name has to end its row.
    const std::string row =
        "| " + std::to_string(status) + " | " + QRB::Replay::statusName(status) + " |";
    EXPECT_THAT(rows, HasSubstr(row));
  }
  for (int type = 0; type <= 3; ++type) {
    SCOPED_TRACE(type);
    EXPECT_THAT(rows, HasSubstr("| " + std::to_string(type) + " | " +
                                QRB::QRBAlertData::typeName(type) + " |\n"));
  }
  // A status without a name is returned as its number. Together with the check on alert type 4
  // this pins the ends of both loops, so a newly named status or alert type fails here until the
  // loops and the README include it.
  EXPECT_EQ(QRB::Replay::statusName(6), "6") << "the table lists every name there is";
  EXPECT_FALSE(QRB::QRBAlertData::isKnownType(4));
}

TEST(ReplayOutput, StandardInputCommentsAndWindowsLineEndings) {
  // The file is opened as binary so that the text passed on standard input is the file's bytes
  // unchanged.
  std::ifstream file(example("migration"), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  const ProcessResult fromFile = tool({"--format", "json", example("migration")});
  ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;

  std::string crlf;
  // The lines are rebuilt with a carriage return before each line feed. If it were taken as part
  // of the line, the output couldn't be expected to equal that of the plain file.
  for (const std::string& line : linesOf(text.str())) crlf += line + "\r\n";
  const struct {
    const char* name;
    std::string content;
    std::vector<std::string> args;
  } cases[] = {
      {"stdin without a file argument", text.str(), {"--format", "json"}},
      {"stdin as -", text.str(), {"--format", "json", "-"}},
      {"CRLF line endings", crlf, {"--format", "json", "-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options;
    options.stdinPath = writeTempFile(c.content, ".jsonl");
    const ProcessResult r = tool(c.args, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Equal output also means that the report doesn't depend on where the trace came from, be it a
    // named file, "-" or no argument.
    EXPECT_EQ(r.out, fromFile.out);
  }
}

// Lines around a bad one: two that build a cache, and one after it that
// changes the cache, so stopping and skipping give different results.
const std::vector<std::string> kBefore = {configLine(kHostA, kNone), configLine(kWeb, kHostA)};
// Moves web from status 1 to 3. It changes an environment that kBefore has already cached, so
// whether it was replayed can be read from the final report.
const std::string kAfter = statusLine(kWeb, kHostA, 3, 1);

// One malformed or refused trace line. The name only labels a failure, and the reason has to occur
// somewhere in the error message, so it can be just the telling part.
struct BadLine {
  const char* name;
  std::string line;
  std::string reason;  // part of the reported reason
};

// Wraps an empty element in the given number of nested elements. One level gives
// {"children":[[1,{}]]} as the message. Each level adds an object and two arrays, so 5000 levels
// are 15000 deep in JSON terms, and the tool must answer with an error instead of running out of
// stack.
std::string deepMessage(std::size_t levels) {
  std::string open, close;
  for (std::size_t i = 0; i < levels; ++i) {
    open += "{\"children\":[[1,";
    close += "]]}";
  }
  return "{\"type\":\"agent:alert\",\"message\":" + open + "{}" + close + "}";
}

std::vector<BadLine> badLines() {
  // The environment and host children that a complete status or config event needs. Rows that test
  // something else include them, so that the line is refused for the part under test and not for a
  // missing EID.
  const std::string eids = "[1866," + guid(kWeb) + "],[1870," + guid(kHostA) + "]";
  // Each row should be wrong in one way, since only the first reason found is reported. The row
  // with a NUL byte gives its length, 26, because a string built from the literal alone would end
  // at the NUL. The megabyte rows check that the echo in the message is cut: of 1048576 digits, 40
  // are shown and then "...".
  return {
      {"not JSON", "hello", "not valid JSON at byte 0"},
      {"cut short", "{\"type\":\"env:status_event\",\"message\":{", "not valid JSON at byte"},
      {"trailing text", configLine(kDb, kHostA) + " x", "not valid JSON"},
      {"invalid UTF-8", "{\"type\":\"env:status\xff\",\"message\":{}}", "not valid JSON"},
      {"NUL byte", std::string("{\"type\":\"a\0\",\"message\":{}}", 26), "not valid JSON"},
      {"a whole line, a NUL byte and garbage",
       configLine(kDb, kHostA) + std::string(1, '\0') + " this is not JSON {{{ ]]]",
       "not valid JSON at byte " + std::to_string(configLine(kDb, kHostA).size()) +
           ": unexpected NUL byte"},
      {"a number of a megabyte",
       "{\"type\":\"env:status_event\",\"message\":{\"values\":[[1," + std::string(1 << 20, '9') +
           "]]}}",
       "number overflow parsing '" + std::string(40, '9') + "...'"},
      {"an array", "[1,2]", "a trace line is a JSON object"},
      {"a text", "\"env:status_event\"", "a trace line is a JSON object"},
      {"no type", "{\"message\":{}}", "missing \"type\""},
      {"no message", "{\"type\":\"env:status_event\"}", "missing \"message\""},
      {"type is a number", "{\"type\":188,\"message\":{}}", "\"type\" must be a text"},
      {"type is an object", "{\"type\":{},\"message\":{}}", "\"type\" must be a text"},
      {"message is an array", "{\"type\":\"env:status_event\",\"message\":[]}",
       "\"message\" must be an element object"},
      {"message is null", "{\"message\":null,\"type\":\"env:status_event\"}",
       "\"message\" must be an element object"},
      {"unknown member", "{\"type\":\"env:status_event\",\"message\":{},\"when\":1}",
       "unknown member \"when\""},
      {"repeated member", "{\"type\":\"agent:alert\",\"type\":\"agent:alert\",\"message\":{}}",
       "repeated member \"type\""},
      {"unknown type key", "{\"type\":\"env:migration_event\",\"message\":{}}",
       "unknown type \"env:migration_event\" (known types: agent:alert, agent:audit_event, "
       "agent:resource_alert, agent:restart_event, agent:server_group_alert, "
       "agent:startup_event, env:config_event, env:status_event)"},
      {"type with a line break", "{\"type\":\"env:\\nstatus\",\"message\":{}}",
       "unknown type \"env:\\x0astatus\""},
      {"type with a terminal sequence", "{\"type\":\"\\u001b]0;pwned\\u0007\",\"message\":{}}",
       "unknown type \"\\x1b]0;pwned\\x07\""},
      {"message key with a terminal sequence",
       "{\"type\":\"agent:alert\",\"message\":{\"a\\u001b]0;X\\u0007b\":1}}",
       "at /message/a\\x1b]0;X\\x07b: unknown key \"a\\x1b]0;X\\x07b\""},
      {"member name with a terminal sequence", "{\"\\u001b[2J\":1,\"type\":\"x\",\"message\":{}}",
       "unknown member \"\\x1b[2J\""},
      {"an unterminated string of a megabyte",
       "{\"message\":{},\"type\":\"" + std::string(1 << 20, 'a'), "not valid JSON at byte"},
      {"a byte-order mark after the first line",
       std::string(QRB::kByteOrderMark) + "{\"type\":\"agent:alert\",\"message\":{}}",
       "not valid JSON at byte 0: a byte-order mark"},
      {"a number too large for any integer",
       "{\"type\":\"env:status_event\",\"message\":{\"values\":[[1," + std::string(100000, '9') +
           "]]}}",
       "number overflow"},
      {"message refused by the text form",
       "{\"type\":\"env:status_event\",\"message\":{\"values\":[[1312,1.5]]}}",
       "at /message/values/0/1: "},
      {"message with a repeated key",
       "{\"type\":\"env:status_event\",\"message\":{\"values\":[],\"values\":[]}}", "at /message"},
      {"message nested too deep", deepMessage(5000), "at /message/children/0/1"},
      {"message typed as another record",
       "{\"type\":\"env:status_event\",\"message\":{\"ns\":280,\"type\":187,\"children\":[" + eids +
           "]}}",
       "the message's annotation (\"ns\": 280, \"type\": 187) names \"env:config_event\", but "
       "the line names \"env:status_event\""},
      {"message typed with ids the vocabulary lacks",
       "{\"type\":\"env:status_event\",\"message\":{\"ns\":999999,\"type\":999999,\"children\":[" +
           eids + ",[1312," + status(1) + "],[1311," + status(1) + "]]}}",
       "the message's annotation (\"ns\": 999999, \"type\": 999999) names no record, but the "
       "line names \"env:status_event\""},
      {"message typed with a known namespace and an unknown type",
       "{\"type\":\"env:status_event\",\"message\":{\"ns\":280,\"type\":999999,\"children\":[" +
           eids + ",[1312," + status(1) + "],[1311," + status(1) + "]]}}",
       "(\"ns\": 280, \"type\": 999999) names no record"},
      {"message typed as a status, which is no record",
       "{\"type\":\"env:status_event\",\"message\":{\"ns\":280,\"type\":185}}",
       "(\"ns\": 280, \"type\": 185) names no record"},
      {"status event without its environment",
       "{\"type\":\"env:status_event\",\"message\":{\"children\":[[1870," + guid(kHostA) + "]]}}",
       "env:status_event: required child 1866 (environment) is missing"},
      {"status event without its new status",
       "{\"type\":\"env:status_event\",\"message\":{\"children\":[" + eids + ",[1311," + status(1) +
           "]]}}",
       "env:status_event: required child 1312 (new status) is missing"},
      {"status without its transition",
       "{\"type\":\"env:status_event\",\"message\":{\"children\":[" + eids +
           ",[1312,{\"values\":[[1313,1]]}]]}}",
       "env:status_event: required value 1314 (transition) is missing in child 1312 (new status)"},
      {"config event with a malformed EID",
       "{\"type\":\"env:config_event\",\"message\":{\"children\":[[1866," + guid("web") +
           "],[1870," + guid(kHostA) + "]]}}",
       "env:config_event: child 1866 (environment) is malformed: its value 1 is \"web\""},
      {"alert of an unknown type",
       "{\"type\":\"agent:alert\",\"message\":{\"values\":[[2300,9]],\"children\":[[1866," +
           guid(kWeb) + "]]}}",
       "agent:alert: value 2300 (alert type) is refused: 9"},
      {"resource alert without a counter",
       "{\"type\":\"agent:resource_alert\",\"message\":{\"values\":[[2300,1]],\"children\":[["
       "1866," +
           guid(kWeb) + "]]}}",
       "agent:resource_alert: required value 2301 (counter name) is missing"},
      {"resource alert with a number for its counter",
       "{\"type\":\"agent:resource_alert\",\"message\":{\"values\":[[2300,1],[2301,7]],"
       "\"children\":[[1866," +
           guid(kWeb) + "]]}}",
       "agent:resource_alert: value 2301 (counter name) is an integer, where a text is required"},
  };
}

TEST(ReplayBadInput, EveryBadLineIsReportedAndLeavesTheCacheAsItWas) {
  const std::string before = writeTempFile(joinLines(kBefore), ".jsonl");
  // Despite its name this holds the lines that remain once the bad one is skipped: kBefore and
  // then kAfter.
  std::vector<std::string> skipped = kBefore;
  skipped.push_back(kAfter);
  const std::string without = writeTempFile(joinLines(skipped), ".jsonl");
  const ProcessResult asBefore = tool({"--quiet", "--format", "json", before});
  const ProcessResult asWithout = tool({"--quiet", "--format", "json", without});
  ASSERT_EQ(asBefore.exitCode, 0);
  ASSERT_EQ(asWithout.exitCode, 0);
  // If both caches were equal, the comparisons below couldn't tell stopping from skipping and
  // would pass for either behaviour.
  ASSERT_NE(envsOf(asBefore), envsOf(asWithout)) << "the line after the bad one matters";

  for (const BadLine& bad : badLines()) {
    SCOPED_TRACE(bad.name);
    std::vector<std::string> lines = kBefore;
    lines.push_back(bad.line);
    lines.push_back(kAfter);
    const std::string trace = writeTempFile(joinLines(lines), ".jsonl");
    const std::string prefix = trace + ":3: ";

    const ProcessResult stopped = tool({"--quiet", "--format", "json", trace});
    EXPECT_EQ(stopped.exitCode, 1);
    // A signal other than 0 would mean that the process was killed, for instance by a stack
    // overflow on the deeply nested message, instead of ending by itself with exit code 1.
    EXPECT_EQ(stopped.signal, 0);
    // A result of 0 means that standard error begins with the prefix, because rfind with position
    // 0 looks nowhere else.
    EXPECT_EQ(stopped.err.rfind(prefix, 0), 0u) << stopped.err;
    EXPECT_THAT(stopped.err, HasSubstr(bad.reason));
    // One refused line gives one line of error text. A line break inside the input, as in the type
    // "env:\nstatus", must therefore be shown in escaped form.
    EXPECT_EQ(std::count(stopped.err.begin(), stopped.err.end(), '\n'), 1) << stopped.err;
    EXPECT_TRUE(isPrintable(stopped.err)) << stopped.err;
    // A path 64 elements deep is the longest part of a reason; echoes of the
    // input are cut to a few dozen bytes.
    EXPECT_LT(stopped.err.size(), 1200u) << "echoes of the input are cut short";
    EXPECT_EQ(envsOf(stopped), envsOf(asBefore)) << "the cache as it stood before the line";
    // The default of 0 stands in for a missing member, so a report without a count fails the
    // comparison.
    EXPECT_EQ(Json::parse(stopped.out, nullptr, false).value("refused", 0), 1);

    const ProcessResult skipping = tool({"--quiet", "--keep-going", "--format", "json", trace});
    EXPECT_EQ(skipping.exitCode, 1) << "refused lines still show in the exit code";
    // The message is the same in both modes, so --keep-going changes only what happens after the
    // line and not how it is reported.
    EXPECT_EQ(skipping.err, stopped.err);
    EXPECT_EQ(envsOf(skipping), envsOf(asWithout)) << "the bad line skipped, the rest replayed";
  }
}

// Lines longer than the limit are refused before they are parsed, and the
// replay goes on after them with --keep-going.
TEST(ReplayBadInput, LinesLongerThanTheLimitAreRefusedUnread) {
  const std::string fits = configLine(kWeb, kHostA);
  const std::size_t limit = fits.size();
  // The closing brace is replaced by a blank and a brace. The result is still valid JSON and
  // exactly one byte over the limit, so only its length can cause the refusal.
  const std::string longer = fits.substr(0, fits.size() - 1) + " }";
  const std::string trace = writeTempFile(
      joinLines({configLine(kHostA, kNone), fits, longer, configLine(kDb, kHostA)}), ".jsonl");
  const ProcessResult r = tool({"--quiet", "--keep-going", "--format", "json", "--max-line-bytes",
                                std::to_string(limit), trace});
  EXPECT_EQ(r.exitCode, 1);
  // Both numbers leave out the line feed: the limit is fits.size() and the skipped length is one
  // more.
  EXPECT_EQ(r.err, trace + ":3: the line is longer than " + std::to_string(limit) +
                       " bytes (--max-line-bytes); skipped its " + std::to_string(longer.size()) +
                       " bytes\n");
  const auto envs = envsOf(r);
  // The three are host A, web and db. Web comes from the line that has exactly the limit, and db
  // shows that reading resumed at the right place after the skipped line.
  EXPECT_EQ(envs.size(), 3u) << "the line of exactly the limit and the one after replayed";
  EXPECT_EQ(Json::parse(r.out).at("refused"), 1);

  // The default is 64 MiB: a line of 64 MiB and one byte is refused, however
  // it would parse, and the next line is read from where it ends.
  const std::string huge = "{\"type\":\"agent:alert\",\"message\":{\"values\":[[2300,1]]}}" +
                           std::string((std::size_t(64) << 20) + 1, ' ');
  // The valid line after the huge one is the probe: its environment is cached only if the reader
  // finds the line feed that ends the refused line.
  const std::string hugeTrace =
      writeTempFile(joinLines({huge, configLine(kHostA, kNone)}), ".jsonl");
  const ProcessResult big = tool({"--quiet", "--keep-going", "--format", "json", hugeTrace});
  EXPECT_EQ(big.exitCode, 1);
  // The limit in the message is 64 * 1024 * 1024 = 67108864.
  EXPECT_THAT(big.err, HasSubstr(hugeTrace + ":1: the line is longer than 67108864 bytes"));
  EXPECT_EQ(envsOf(big).size(), 1u);
}

// A line that never ends is refused once it passes the limit: the replay
// stops there (and with --keep-going the rest of a long line is skipped to
// its line feed, as above).
TEST(ReplayBadInput, AnEndlessLineIsRefusedAtTheLimit) {
  // /dev/zero supplies bytes without end and without a line feed. The tool has to give up at the
  // limit, since waiting for the end of the line would hang the test.
  const ProcessResult r = tool({"--quiet", "--max-line-bytes", "1", "/dev/zero"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "/dev/zero:1: the line is longer than 1 bytes (--max-line-bytes); the rest of it "
            "was not read\n");
  // The report is still printed after the refusal, and the summary says "1 line" in the singular.
  EXPECT_THAT(r.out, HasSubstr("0 events replayed, 1 line refused"));
}

// An editor's byte-order mark at the start of a trace is skipped, whichever
// member comes first; anywhere else it is text, and the line is refused.
TEST(ReplayBadInput, AByteOrderMarkCountsOnlyAtTheStart) {
  const std::string bom = QRB::kByteOrderMark;
  const std::string alertMessage =
      "{\"values\":[[2300,2]],\"children\":[[1866," + guid(kWeb) + "]]}";
  const std::string typeFirst = "{\"type\":\"agent:alert\",\"message\":" + alertMessage + "}";
  const std::string messageFirst = "{\"message\":" + alertMessage + ",\"type\":\"agent:alert\"}";
  // Both member orders are tried because a type that comes first can be known while the message is
  // read, and one that comes last can't. The mark has to be handled alike in both.
  for (const std::string& line : {typeFirst, messageFirst}) {
    SCOPED_TRACE(line);
    const ProcessResult plain =
        tool({"--quiet", "--format", "json", writeTempFile(line + "\n", ".jsonl")});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const ProcessResult marked =
        tool({"--quiet", "--format", "json", writeTempFile(bom + line + "\n", ".jsonl")});
    EXPECT_EQ(marked.exitCode, 0) << marked.err;
    // The outputs are compared whole, so the mark may not leave a trace in the report, such as a
    // refused line.
    EXPECT_EQ(marked.out, plain.out);

    const std::string second = writeTempFile(line + "\n" + bom + line + "\n", ".jsonl");
    const ProcessResult refused = tool({"--quiet", "--format", "json", second});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err, HasSubstr(":2: not valid JSON at byte 0: a byte-order mark"));
  }
  // The mark has to be removed before the line is tested for a leading '#', or this comment would
  // be taken for a trace line and refused.
  const ProcessResult comment =
      tool({"--quiet",
            writeTempFile(bom + "# a comment\n" + configLine(kWeb, kHostA) + "\n", ".jsonl")});
  EXPECT_EQ(comment.exitCode, 0) << comment.err;
  // Nor does it count toward the first line's --max-line-bytes.
  const std::string fits = configLine(kWeb, kHostA);
  // The limit equals the line without its mark, so the first line as stored is longer than the
  // limit by the length of the mark and must still be accepted.
  const ProcessResult limited = tool({"--quiet", "--max-line-bytes", std::to_string(fits.size()),
                                      writeTempFile(bom + fits + "\n", ".jsonl")});
  EXPECT_EQ(limited.exitCode, 0) << limited.err;
}

TEST(ReplayBadInput, RefusedLineInTheMiddleOfAMigration) {
  // Host A's report that web is gone arrives truncated: the replay stops with
  // web still under host A and the journal's entry unapplied.
  std::ifstream file(example("migration"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 27u);
  ASSERT_THAT(lines[26], HasSubstr("\"env:status_event\""));
  std::vector<std::string> prefix(lines.begin(), lines.begin() + 26);
  std::vector<std::string> broken = prefix;
  // Half of a JSON object has no closing brace, so the line can't be parsed. The lines after it
  // are kept unchanged and would be replayed if the tool went on.
  broken.push_back(lines[26].substr(0, lines[26].size() / 2));
  broken.insert(broken.end(), lines.begin() + 27, lines.end());

  const std::string brokenPath = writeTempFile(joinLines(broken), ".jsonl");
  const ProcessResult r = tool({brokenPath});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, testing::StartsWith(brokenPath + ":27: not valid JSON"));
  EXPECT_THAT(r.out, Not(HasSubstr("Restoring env")));
  EXPECT_THAT(r.out, Not(HasSubstr("#30 ")));

  const ProcessResult table = tool({"--quiet", brokenPath});
  const ProcessResult expected = tool({"--quiet", writeTempFile(joinLines(prefix), ".jsonl")});
  ASSERT_EQ(expected.exitCode, 0);
  // Drops the summary, which differs between the two runs because only one of them refused a line.
  // The check for an empty list is needed because pop_back on an empty vector is undefined.
  const auto withoutSummary = [](const std::string& out) {
    std::vector<std::string> l = linesOf(out);
    if (!l.empty()) l.pop_back();
    return l;
  };
  EXPECT_EQ(withoutSummary(table.out), withoutSummary(expected.out));
  EXPECT_THAT(table.out, testing::ContainsRegex(kWeb + " +" + kHostA));
}

TEST(ReplayGenerated, GeneratedTracesReplayWithoutARefusedLine) {
  const struct {
    std::size_t envs, hosts, events;
    unsigned seed;
  } cases[] = {
      {1, 1, 50, 1}, {5, 2, 200, 2}, {20, 4, 1000, 3}, {50, 3, 2000, 42}, {3, 8, 500, 2024}};
  for (const auto& c : cases) {
    const std::string name = "envs " + std::to_string(c.envs) + " hosts " +
                             std::to_string(c.hosts) + " events " + std::to_string(c.events) +
                             " seed " + std::to_string(c.seed);
    SCOPED_TRACE(name);
    const ProcessResult gen =
        tool({"generate", "--envs", std::to_string(c.envs), "--hosts", std::to_string(c.hosts),
              "--events", std::to_string(c.events), "--seed", std::to_string(c.seed)});
    ASSERT_EQ(gen.exitCode, 0) << gen.err;
    const std::size_t lines = linesOf(gen.out).size();
    // The generator writes two lines for each environment and each host besides the requested
    // events. The first case gives 2 * (1 + 1) + 50 = 54 lines and the fourth 2 * (50 + 3) + 2000
    // = 2106.
    EXPECT_EQ(lines, 2 * (c.envs + c.hosts) + c.events);

    const std::string trace = writeTempFile(gen.out, ".jsonl");
    const ProcessResult r = tool({"--format", "json", trace});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const Json report = Json::parse(r.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report.at("refused"), 0);
    // The count equals the number of lines, so each generated line is replayed as an event,
    // including those that set up the environments and hosts.
    EXPECT_EQ(report.at("events"), lines);
  }
}

TEST(ReplayGenerated, SameOptionsGiveTheSameTraceAndOutputToAFile) {
  const std::vector<std::string> args = {"generate", "--envs", "4",      "--hosts", "3",
                                         "--events", "300",    "--seed", "7"};
  const ProcessResult first = tool(args);
  const ProcessResult second = tool(args);
  ASSERT_EQ(first.exitCode, 0);
  EXPECT_EQ(first.out, second.out);

  std::vector<std::string> other = args;
  // Replaces the seed, which works only while its value is the last element of args.
  other.back() = "8";
  // Another seed must change the trace. Without this check, a generator that ignored the seed
  // would pass the comparison above.
  EXPECT_NE(tool(other).out, first.out);

  const std::string path = testing::TempDir() + "qrbreplay-generated.jsonl";
  std::vector<std::string> toFile = args;
  toFile.push_back("--output");
  toFile.push_back(path);
  const ProcessResult written = tool(toFile);
  EXPECT_EQ(written.exitCode, 0);
  // With --output the trace goes to the file alone. The file is then read as binary and must hold
  // the same bytes that standard output received before.
  EXPECT_EQ(written.out, "");
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), first.out);
}

// The progress line on a terminal: redrawn at most ten times a second, so a
// replay that pauses (its input waits) shows it, and one that ends at once
// shows nothing; wiped at the end, and never on a file.
TEST(ReplayProgress, ShownOnATerminalOnlyAndRemovedAtTheEnd) {
  std::string noTerminal;
  if (!QRBTest::pseudoTerminalAvailable(&noTerminal)) {
    GTEST_SKIP() << "needs a pseudo-terminal, and this machine has none: " << noTerminal;
  }
  const ProcessResult gen =
      tool({"generate", "--envs", "10", "--hosts", "3", "--events", "2500", "--seed", "5"});
  ASSERT_EQ(gen.exitCode, 0);
  const std::string trace = writeTempFile(gen.out, ".jsonl");

  ProcessOptions terminal;
  // Only standard error is put on the terminal. The report on standard output can then be compared
  // below with that of a run without one.
  terminal.stderrTo = QRBTest::StderrTo::kTerminal;
  // The input waits a third of a second after line 1000: the next redraw
  // comes at the first line read after the pause.
  const ProcessResult paused = runProcess(
      {"/bin/sh", "-c", "(head -n 1000 \"$1\"; sleep 0.3; tail -n +1001 \"$1\") | \"$0\" --quiet",
       kTool, trace},
      terminal);
  // In the command above, sh takes the first argument after the script as $0 and the second as $1,
  // so $0 is the tool and $1 the trace. The pause of 0.3 seconds is longer than the tenth of a
  // second between redraws, which makes a redraw due when input resumes.
  EXPECT_EQ(paused.exitCode, 0);
  // The pattern accepts 1000 to 1999 because the exact count at the redraw isn't fixed. The
  // carriage return goes back to the start of the line, and the sequence ESC [K clears what an
  // earlier, longer text left behind.
  EXPECT_THAT(paused.err, testing::ContainsRegex("\rqrbreplay: 1[0-9]{3} lines replayed\033\\[K"));
  EXPECT_THAT(paused.err, testing::EndsWith("\r\033[K")) << "the line is wiped at the end";
  EXPECT_EQ(paused.err.find('\n'), std::string::npos) << "progress never scrolls";

  const ProcessResult onFile = tool({"--quiet", trace});
  EXPECT_EQ(onFile.exitCode, 0);
  EXPECT_EQ(onFile.err, "");
  // The report must be the same for piped and named input, and with or without the progress line.
  EXPECT_EQ(onFile.out, paused.out);
}

}  // namespace
