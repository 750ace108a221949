// Traces whose lines carry "time" and "host": the cache is the same as
// without them, the replayer's observers receive both, and a malformed one is
// refused as a line like any other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBTrace/QRBTraceLine.h"
#include "ToolTestSupport.h"
#include "qrbreplay/replay/Replayer.h"

namespace {

using namespace QRBTest;

constexpr std::int64_t kStart = 1798242667123456789;  // 2026-12-25T23:51:07.123456789Z

// The example with each record line stamped: line N at kStart + N steps (of
// a millisecond unless told), from host A; comments and blank lines as they
// were.
std::string stamped(const std::string& trace, std::int64_t step = 1000000,
                    std::int64_t start = kStart) {
  QRB::QRBEID host;
  QRB::QRBEID::fromString(kHostA, host);
  std::istringstream in(trace);
  std::string out;
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const QRB::QRBTraceLine parsed = QRB::parseTraceLine(line);
    if (parsed.kind == QRB::QRBTraceLine::kRecord) {
      line = QRB::formatTraceLine(parsed.type, parsed.message.root(),
                                  start + static_cast<std::int64_t>(number) * step, host);
    }
    out += line + "\n";
  }
  return out;
}

// Runs the tool on each example twice with the same options, once plain and once stamped, and
// requires equal exit code, output and errors.
TEST(ReplayTimeAndHost, AStampedTraceEndsInTheSameCacheAsTheSameTraceWithout) {
  for (const char* name : {"migration", "host-down", "alerts"}) {
    SCOPED_TRACE(name);
    const std::string plain = readFile(example(name));
    const std::string withStamps = stamped(plain);
    // Together with the next check, makes sure that stamps were really added; two identical traces
    // would pass the comparison without testing anything.
    ASSERT_NE(withStamps, plain);
    ASSERT_NE(withStamps.find("\"time\":\"2026-12-25T23:51:07.1"), std::string::npos);
    // The reports only: lines that show a time differ from lines without.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--quiet"}, {"--format", "json"}}) {
      std::vector<std::string> before = options;
      before.push_back(example(name));
      std::vector<std::string> after = options;
      after.push_back(writeTempFile(withStamps, ".jsonl"));
      const ProcessResult expected = tool(before);
      const ProcessResult actual = tool(after);
      EXPECT_EQ(actual.exitCode, expected.exitCode) << actual.err;
      EXPECT_EQ(actual.out, expected.out);
      EXPECT_EQ(actual.err, expected.err);
    }
  }
}

// Keeps a copy of what the replayer passes on for each line, the host as text, so that a test can
// compare it after the replay. Accepted and refused lines go to separate lists.
class StampRecorder : public QRB::Replay::ReplayObserver {
 public:
  struct Seen {
    std::size_t line;
    std::optional<std::int64_t> time;
    std::string host;
  };
  void lineReplayed(const QRB::Replay::ReplayedLine& line) override {
    seen.push_back(Seen{line.number, line.time, line.host.toString()});
  }
  void lineRefused(std::size_t lineNumber, const std::string&) override {
    refused.push_back(lineNumber);
  }

  std::vector<Seen> seen;
  std::vector<std::size_t> refused;
};

TEST(ReplayTimeAndHost, ObserversReceiveEachLinesTimeAndHost) {
  // All four lines carry this same valid message, so what differs in the results comes from the
  // stamp alone: none, time and host, time only, and a time with an offset.
  const std::string message =
      R"({"children":[[1866,{"values":[[1,")" + kWeb + R"("]]}],[1870,{"values":[[1,")" + kHostA +
      R"("]]}],[1312,{"values":[[1313,1],[1314,0]]}],[1311,{"values":[[1313,0],[1314,0]]}]]})";
  const std::string lines[] = {
      R"({"type":"env:status_event","message":)" + message + "}",
      R"({"type":"env:status_event","time":"2026-12-25T23:51:07.123456789Z","host":")" + kHostB +
          R"(","message":)" + message + "}",
      R"({"type":"env:status_event","time":"2026-12-25T23:51:07.5Z","message":)" + message + "}",
      R"({"type":"env:status_event","time":"2026-12-25T23:51:07.5+01:00","message":)" + message +
          "}",
  };
  std::ostringstream out;
  QRB::Replay::ReplayOptions options;
  options.printLog = false;
  QRB::Replay::Replayer replayer(out, options);
  StampRecorder recorder;
  replayer.addObserver(&recorder);
  std::string reason;
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(replayer.replayLine(lines[i], i + 1, reason), QRB::Replay::Replayer::kReplayed)
        << reason;
  }
  // The message is as valid as in the other lines, yet the whole line is refused for its time;
  // +01:00 is not converted to UTC.
  EXPECT_EQ(replayer.replayLine(lines[3], 4, reason), QRB::Replay::Replayer::kRefused);
  EXPECT_EQ(reason,
            "\"time\" \"2026-12-25T23:51:07.5+01:00\": a time zone offset is refused: the time "
            "must be UTC, ending in \"Z\"");

  ASSERT_EQ(recorder.seen.size(), 3u);
  // An absent time is nullopt rather than 0, which would be a real moment, the epoch. An absent
  // host arrives as the kNone id.
  EXPECT_EQ(recorder.seen[0].time, std::nullopt);
  EXPECT_EQ(recorder.seen[0].host, kNone);
  EXPECT_EQ(recorder.seen[1].time, kStart);
  EXPECT_EQ(recorder.seen[1].host, kHostB);
  // A short fraction is scaled to nanoseconds: ".5" is 500000000 added to second 1798242667.
  EXPECT_EQ(recorder.seen[2].time, 1798242667500000000);
  EXPECT_EQ(recorder.seen[2].host, kNone);
  // The refused line reaches lineRefused with its own number and does not count as a replayed
  // event.
  EXPECT_EQ(recorder.refused, std::vector<std::size_t>{4});
  EXPECT_EQ(replayer.eventsReplayed(), 3u);
}

// Text lines and the story show each line's time after its number, the
// JSON lines and JSON story carry it whole; lines without one show none.
TEST(ReplayTimeAndHost, LinesShowTheirTime) {
  const std::string trace = writeTempFile(stamped(readFile(example("migration"))), ".jsonl");
  const ProcessResult text = tool({"--events", trace});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_THAT(text.out, testing::HasSubstr("\n#6 23:51:07.129456 event Environment " + kHostA));
  EXPECT_THAT(text.out, testing::HasSubstr("\n#6 23:51:07.129456 log   QRB::QRBEnvCacheUpdater"));
  const ProcessResult story = tool({"--explain", kWeb, trace});
  EXPECT_THAT(story.out, testing::HasSubstr("\n#19 23:51:07.142456 journal  QRB::Details::"));

  const ProcessResult lines = tool({"--format", "jsonl", "--events", trace});
  const std::vector<std::string> objects = linesOf(lines.out);
  ASSERT_GT(objects.size(), 2u);
  // JSON keeps all nine digits, so no precision is lost for a program that reads it.
  EXPECT_EQ(nlohmann::json::parse(objects[1]).at("time"), "2026-12-25T23:51:07.129456789Z");
  const ProcessResult plain = tool({"--format", "jsonl", example("migration")});
  // A line without a time still has the key, with null as its value.
  EXPECT_TRUE(nlohmann::json::parse(linesOf(plain.out)[0]).at("time").is_null());
  const nlohmann::json report =
      nlohmann::json::parse(tool({"--format", "json", "--explain", kWeb, trace}).out);
  EXPECT_EQ(report.at("story").at(0).at("time"), "2026-12-25T23:51:07.134456789Z");
}

// The picture's axis is time when every line has one, labelled at steps
// that suit the span; trace lines when one line has none.
TEST(ReplayTimeAndHost, TheTimelineAxisIsTimeWhenEveryLineHasOne) {
  const std::string plain = readFile(example("migration"));
  const struct {
    const char* name;
    std::string trace;
    // Most strings include the surrounding > and <, so they match a complete label and not a part
    // of a longer one. In both stamped cases the records span 26 steps: 26 ms, or 26 hours, which
    // is 1.08 days and shown as 1.1. In the last case a line is added after the stamping, so it
    // has no time, and that one line turns the axis back to line numbers.
    std::vector<std::string> shown;
  } cases[] = {
      {"a millisecond apart",
       stamped(plain),
       {">time (UTC)<", ">12-25 23:51:07.130<", ">23:51:07.135<", " over 26 ms from "}},
      {"an hour apart",
       stamped(plain, std::int64_t(3600) * 1000000000),
       {">time (UTC)<", ">12-26 06:00<", ">12-27 00:00<", " over 1.1 days from "}},
      {"one line without",
       stamped(plain) + configLine(kDb, kHostA) + "\n",
       {">trace line<", ">30<"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty file is made first so that the picture has a path of its own, which is removed with
    // the other temporary files; the tool then replaces its content.
    const std::string svg = writeTempFile("", ".svg");
    const ProcessResult r = tool({"--quiet", "--timeline", svg, writeTempFile(c.trace, ".jsonl")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string picture = readFile(svg);
    for (const std::string& part : c.shown) {
      EXPECT_THAT(picture, testing::HasSubstr(part));
    }
  }
}

// Times as far apart as a count can hold them (584 years): the axis spans
// them, and everything is drawn inside the picture.
TEST(ReplayTimeAndHost, TheWidestSpanOfTimesFitsThePicture) {
  // The two times are the smallest and largest that a signed 64-bit count of nanoseconds since
  // 1970 can hold. Their distance, 2^64 - 1, does not fit that type, so a plain signed subtraction
  // would overflow. substr(1) drops the opening brace of the finished line so that the time can be
  // put in front as its first field.
  const std::string trace = "{\"time\":\"1677-09-21T00:12:43.145224192Z\"," +
                            configLine(kWeb, kHostA).substr(1) + "\n" +
                            "{\"time\":\"2262-04-11T23:47:16.854775807Z\"," +
                            statusLine(kWeb, kHostA, 1).substr(1) + "\n";
  const std::string svg = writeTempFile("", ".svg");
  const ProcessResult r = tool({"--quiet", "--timeline", svg, writeTempFile(trace, ".jsonl")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string picture = readFile(svg);
  // 2^64 ns is about 18446744074 seconds; divided by 86400 that gives 213503.98, shown as 213504
  // days.
  EXPECT_THAT(picture, testing::HasSubstr(" over 213504 days from 1677-09-21T00:12:43.145224192Z"));
  // Picks out the horizontal positions: the attributes x, x1 and x2, and the first number after
  // the M that starts a path. The number alone is group 1.
  const std::regex coordinate("(?: x[12]?=\"| d=\"M)([0-9.]+)");
  std::size_t coordinates = 0;
  for (auto at = std::sregex_iterator(picture.begin(), picture.end(), coordinate);
       at != std::sregex_iterator(); ++at, ++coordinates) {
    EXPECT_LE(std::stod((*at)[1]), 1400.0) << (*at)[0];
  }
  // Guards the loop above: if the pattern matched nothing, no position would have been checked and
  // the test would pass on an empty picture.
  EXPECT_GT(coordinates, 10u);
}

// The picture of a trace; the run's standard error in `err`.
std::string pictureOf(const std::string& trace, std::string* err = nullptr) {
  const std::string svg = writeTempFile("", ".svg");
  const ProcessResult r = tool({"--quiet", "--timeline", svg, writeTempFile(trace, ".jsonl")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  if (err != nullptr) *err = r.err;
  return readFile(svg);
}

// Every x of the status marks' paths ("d=\"M123.4 ...").
std::vector<double> markXs(const std::string& svg) {
  std::vector<double> xs;
  const std::regex mark("class=\"status\"[^>]* d=\"M([0-9.]+)");
  for (auto at = std::sregex_iterator(svg.begin(), svg.end(), mark); at != std::sregex_iterator();
       ++at) {
    xs.push_back(std::stod((*at)[1]));
  }
  return xs;
}

// Times that go back: the picture is drawn over trace lines, in their order,
// and both it and a warning say how many lines went back and by how much.
TEST(ReplayTimeAndHost, TimesThatGoBackAreDrawnInLineOrderAndSaid) {
  const std::string plain = readFile(example("migration"));
  const std::string hostA = stamped(plain);
  // Host B's trace is an hour earlier: `cat hostA.jsonl hostB.jsonl`.
  std::string hostB = stamped(plain);
  hostB = std::regex_replace(hostB, std::regex("2026-12-25T23:"), "2026-12-25T22:");
  const std::string far = "{\"time\":\"2262-04-11T23:47:16.854775807Z\"," +
                          configLine(kHostA, kNone).substr(1) + "\n" + stamped(plain);
  const struct {
    const char* name;
    std::string trace;
    std::string said;
  } cases[] = {
      {"two hosts' traces end to end", hostA + hostB,
       "the time goes back on 1 line, by 1 h (at line 36)"},
      {"a line at 2262, then lines at 2026", far,
       "the time goes back on 1 line, by 85939 days (at line 6)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    const std::string svg = pictureOf(c.trace, &err);
    EXPECT_EQ(err, "qrbreplay: warning: --timeline: " + c.said +
                       ": the picture is drawn over trace lines\n");
    std::string said = c.said;
    said[0] = 'T';
    EXPECT_THAT(svg,
                testing::HasSubstr(">" + said + ": the axis is trace lines, in their order.<"));
    EXPECT_THAT(svg, testing::HasSubstr(">trace line (times go back)<"));
    // Marks keep the lines' order across the picture, none stacked at the
    // start.
    const std::vector<double> xs = markXs(svg);
    ASSERT_GT(xs.size(), 4u);
    EXPECT_GT(*std::max_element(xs.begin(), xs.end()) - *std::min_element(xs.begin(), xs.end()),
              600);
  }
}

// Text lines show the date too once the trace has spanned more than one day,
// and the precision asked for.
TEST(ReplayTimeAndHost, LinesShowTheDateOnceTheTraceSpansDaysAndThePrecisionAskedFor) {
  const std::string plain = readFile(example("migration"));
  // From 23:51:07 on, a minute a line: midnight comes at line 10.
  const std::string trace = writeTempFile(stamped(plain, std::int64_t(60) * 1000000000), ".jsonl");
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> shown;
    std::string story;  // a line of web's story
  } cases[] = {
      {{},
       {"\n#6 23:57:07.123456 log ", "\n#11 2026-12-26 00:02:07.123456 event "},
       "\n#31 2026-12-26 00:22:07.123456 event    "},
      {{"--time-precision", "ns"},
       {"\n#6 23:57:07.123456789 log ", "\n#11 2026-12-26 00:02:07.123456789 event "},
       "\n#31 2026-12-26 00:22:07.123456789 event    "},
      {{"--time-precision", "ms"},
       {"\n#6 23:57:07.123 log "},
       "\n#31 2026-12-26 00:22:07.123 event "},
      {{"--time-precision=s"},
       {"\n#6 23:57:07 log ", "\n#11 2026-12-26 00:02:07 event "},
       "\n#31 2026-12-26 00:22:07 event    "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--events", trace});
    const ProcessResult text = tool(args);
    ASSERT_EQ(text.exitCode, 0) << text.err;
    for (const std::string& shown : c.shown) EXPECT_THAT(text.out, testing::HasSubstr(shown));
    // The story writes the same forms.
    args = c.options;
    args.insert(args.end(), {"--explain", kWeb, trace});
    EXPECT_THAT(tool(args).out, testing::HasSubstr(c.story));
  }
  const ProcessResult bad = tool({"--time-precision", "m", trace});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_THAT(bad.err, testing::HasSubstr("--time-precision: \"m\" is not s, ms, us or ns"));
}

// The first tick's label never runs into the axis's name, even when the
// first time falls on a step of the axis (whole seconds): the name sits at
// the lanes' names, and no tick's label, centred on its tick, reaches it.
TEST(ReplayTimeAndHost, TheFirstTickIsNeverDrawnOverTheAxisName) {
  const std::string plain = readFile(example("migration"));
  // A second a line, the first record (line 5) at 23:51:00: a tick at the
  // very first time.
  const std::string onTheSecond = stamped(plain, 1000000000, 1798242660000000000 - 5000000000);
  ASSERT_NE(onTheSecond.find("\"2026-12-25T23:51:00.000000000Z\""), std::string::npos);
  for (const std::string& trace : {onTheSecond, plain}) {
    const std::string svg = pictureOf(trace);
    const std::regex title("<text class=\"axis-title\" x=\"([0-9.]+)\"[^>]*>([^<]*)<");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(svg, found, title)) << svg.substr(0, 3000);
    // At 10 px, no letter of the axis is wider than 0.62 em.
    const double titleEnd = std::stod(found[1]) + 6.2 * static_cast<double>(found[2].length());
    const std::regex tick("<text x=\"([0-9.]+)\" y=\"[0-9.]+\" text-anchor=\"middle\">([^<]*)<");
    std::size_t ticks = 0;
    for (auto at = std::sregex_iterator(svg.begin(), svg.end(), tick); at != std::sregex_iterator();
         ++at, ++ticks) {
      const double start = std::stod((*at)[1]) - 3.1 * static_cast<double>((*at)[2].length());
      EXPECT_GT(start, titleEnd + 4) << (*at)[0];
    }
    EXPECT_GT(ticks, 4u);
  }
}

}  // namespace
