// The files of a group sorted into hosts: a line's host, the lines without
// one, files without hosts, a recorder's rotated files in any order, files
// put together, files given twice or holding nothing; the files of one host
// for the one-host replay; and the reader of several files, which may close
// a file between two lines and go on where it stopped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include "ProcessRunner.h"
#include "QRBTrace/QRBTraceLine.h"
#include "ToolTestSupport.h"
#include "qrbreplay/group/LineEnvelope.h"
#include "qrbreplay/group/TraceScan.h"
#include "qrbreplay/io/TraceFiles.h"

namespace {

using namespace QRBTest;
using QRB::Replay::FileScan;
using QRB::Replay::GroupPlan;
using QRB::Replay::TraceFile;
using testing::HasSubstr;

const std::string kHostC = "cccccccc-0000-4000-8000-00000000000c";

// A status line of web from `source`, with a time (seconds past noon) and a
// host when given.
std::string line(const std::string& host, int second, const std::string& source = kHostA) {
  std::string text = statusLine(kWeb, source, 1);
  std::string envelope = "{\"type\":\"env:status_event\",";
  if (second >= 0) {
    envelope += "\"time\":\"2026-12-25T12:00:" + std::string(second < 10 ? "0" : "") +
                std::to_string(second) + "Z\",";
  }
  if (!host.empty()) envelope += "\"host\":\"" + host + "\",";
  return envelope + text.substr(text.find("\"message\"")) + "\n";
}

std::vector<TraceFile> checked(const std::vector<std::string>& paths,
                               std::vector<std::string>* warnings = nullptr) {
  std::vector<TraceFile> files;
  std::vector<std::string> said;
  std::string reason;
  EXPECT_TRUE(QRB::Replay::checkTraceFiles(paths, files, said, reason)) << reason;
  if (warnings != nullptr) *warnings = said;
  return files;
}

std::vector<FileScan> scanned(const std::vector<TraceFile>& files) {
  std::vector<FileScan> scans(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string reason;
    EXPECT_TRUE(QRB::Replay::scanTraceFile(files[i], 1 << 20, scans[i], reason)) << reason;
  }
  return scans;
}

GroupPlan planned(const std::vector<std::string>& paths, std::string* refusal = nullptr) {
  std::vector<std::string> warnings;
  const std::vector<TraceFile> files = checked(paths, &warnings);
  GroupPlan plan;
  std::string reason;
  const bool ok = QRB::Replay::planGroup(files, scanned(files), plan, reason);
  if (refusal != nullptr) {
    *refusal = ok ? "" : reason;
  } else {
    EXPECT_TRUE(ok) << reason;
  }
  plan.warnings.insert(plan.warnings.begin(), warnings.begin(), warnings.end());
  return plan;
}

// "HOST: FILE FILE ..." for each host, its files in the order it reads them
// (a shared one marked "*"), by the files' place in `paths`.
std::vector<std::string> hostsOf(const GroupPlan& plan, const std::vector<std::string>& paths) {
  std::vector<std::string> hosts;
  for (const auto& host : plan.hosts) {
    std::string text = host.host.isValid() ? host.name.substr(0, 8) : "path";
    text += ":";
    for (const auto& file : host.files) {
      for (std::size_t i = 0; i < paths.size(); ++i) {
        if (plan.files[file.file].path == paths[i]) text += " " + std::to_string(i);
      }
      if (file.shared) text += "*";
    }
    hosts.push_back(text);
  }
  return hosts;
}

// A line's time and host, without its message: as the replay reads them for
// every line it accepts, in whatever order the members come.
TEST(GroupFiles, ALinesEnvelopeIsReadAsTheReplayReadsIt) {
  using QRB::Replay::LineEnvelope;
  const std::string status = statusLine(kWeb, kHostA, 1);
  // The message of a status line: its element, without the line's own brace.
  const std::size_t element = status.find("{\"children");
  const std::string message = "\"message\":" + status.substr(element, status.size() - 1 - element);
  const std::string time = "\"2026-12-25T12:00:07.5Z\"";
  const std::string host = "\"" + kHostB + "\"";
  const struct {
    const char* name;
    std::string line;
    LineEnvelope::Kind kind;
    bool timed;
    bool hosted;
  } cases[] = {
      {"as the recorder writes it",
       "{\"type\":\"env:status_event\",\"time\":" + time + ",\"host\":" + host + "," + message +
           "}",
       LineEnvelope::kRecord, true, true},
      {"members in another order, with blanks",
       "{ \"host\" : " + host + ", " + message +
           ", \"type\": \"env:status_event\", \"time\": " + time + " }",
       LineEnvelope::kRecord, true, true},
      {"escapes in a name and a text",
       "{\"type\":\"env:status_event\",\"ti\\u006de\":" + time + ",\"host\":\"" +
           kHostB.substr(0, 35) + "\\u0062\"," + message + "}",
       LineEnvelope::kRecord, true, true},
      {"no time, no host", "{\"type\":\"env:status_event\"," + message + "}", LineEnvelope::kRecord,
       false, false},
      {"a host in capitals is none",
       "{\"type\":\"t\",\"time\":" + time + ",\"host\":\"BBBBBBBB-0000-4000-8000-00000000000B\"," +
           message + "}",
       LineEnvelope::kRecord, true, false},
      {"the empty EID is no host",
       "{\"type\":\"t\",\"host\":\"00000000-0000-0000-0000-000000000000\"," + message + "}",
       LineEnvelope::kRecord, false, false},
      {"a time the grammar refuses is none",
       "{\"type\":\"t\",\"time\":\"2026-02-29T00:00:00Z\",\"host\":" + host + "," + message + "}",
       LineEnvelope::kRecord, false, true},
      {"texts of the message named time and host are not the line's",
       "{\"type\":\"t\",\"message\":{\"values\":[[1,\"time\"],[2,\"host\"]],\"children\":[[3,"
       "{\"values\":[[1," +
           time + "]]}]]}}",
       LineEnvelope::kRecord, false, false},
      {"a comment", "   # host " + host, LineEnvelope::kComment, false, false},
      {"a blank line with a line feed's carriage return", "\r", LineEnvelope::kComment, false,
       false},
      {"not JSON", "{\"type\": broken", LineEnvelope::kUnreadable, false, false},
      {"a byte-order mark first", "\xEF\xBB\xBF{\"type\":\"t\"," + message + "}",
       LineEnvelope::kUnreadable, false, false},
  };
  QRB::Replay::LineEnvelopeReader reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LineEnvelope& envelope = reader.read(c.line);
    EXPECT_EQ(envelope.kind, c.kind);
    ASSERT_EQ(envelope.time.has_value(), c.timed);
    EXPECT_EQ(envelope.host.isValid(), c.hosted);
    const QRB::QRBTraceLine parsed = QRB::parseTraceLine(c.line);
    if (parsed.kind == QRB::QRBTraceLine::kRecord) {
      EXPECT_EQ(envelope.time, parsed.time);
      EXPECT_EQ(envelope.host, parsed.host);
    }
    if (c.hosted) {
      EXPECT_EQ(envelope.host.toString(), kHostB);
    }
  }
}

TEST(GroupFiles, SortsFilesIntoHostsOldestFirst) {
  const std::string a1 = writeTempFile(line(kHostA, 1) + line(kHostA, 2), ".jsonl");
  const std::string a2 = writeTempFile(line(kHostA, 3) + line(kHostA, 4), ".jsonl");
  const std::string a3 = writeTempFile(line(kHostA, 5), ".jsonl");
  const std::string b = writeTempFile(line(kHostB, 1), ".jsonl");
  // Recordings put together: host C's, then host B's, then C's again.
  const std::string together =
      writeTempFile(line(kHostC, 9) + line(kHostB, 7) + line(kHostC, 8), ".jsonl");
  const std::string bare = writeTempFile(line("", 1), ".jsonl");
  const struct {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::string> hosts;
  } cases[] = {
      {"one file each", {a1, b}, {"aaaaaaaa: 0", "bbbbbbbb: 1"}},
      {"rotated files given newest first", {a3, a2, a1}, {"aaaaaaaa: 2 1 0"}},
      {"rotated files shuffled among others", {a2, b, a3, a1}, {"aaaaaaaa: 3 0 2", "bbbbbbbb: 1"}},
      {"a file of two hosts, split; B's own file first by time",
       {together, b},
       {"bbbbbbbb: 1 0*", "cccccccc: 0*"}},
      {"a file without hosts is a host of its own, after those named",
       {bare, a1},
       {"aaaaaaaa: 1", "path: 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hostsOf(planned(c.paths), c.paths), c.hosts);
  }
}

// A line without a host (none given, or too damaged to read) stays with the
// host of the line before it; the lines before the first host go to it.
TEST(GroupFiles, LinesWithoutAHostStayWithTheHostBeforeThem) {
  const std::string file =
      writeTempFile("{\"type\": broken\n" + line("", 1) + line(kHostB, 2) + line("", 3) +
                        "# a comment\n" + line(kHostC, 4) + "not json at all\n" + line(kHostB, 5),
                    ".jsonl");
  const std::vector<TraceFile> files = checked({file});
  const std::vector<FileScan> scans = scanned(files);
  ASSERT_EQ(scans[0].hosts.size(), 2u);
  EXPECT_EQ(scans[0].hosts[0].host.toString(), kHostB);
  EXPECT_EQ(scans[0].hosts[0].lines, 5u) << "two before B's first, its two, one after";
  EXPECT_EQ(scans[0].hosts[1].lines, 2u) << "C's, and the line that is not JSON after it";
  EXPECT_EQ(scans[0].lines, 8u);
  EXPECT_EQ(scans[0].records, 7u) << "the comment is no one's";
  EXPECT_EQ(scans[0].firstHost.toString(), kHostB);
  ASSERT_TRUE(scans[0].hosts[0].firstTime.has_value());
  ASSERT_TRUE(scans[0].hosts[1].firstTime.has_value());
  EXPECT_LT(*scans[0].hosts[0].firstTime, *scans[0].hosts[1].firstTime);
}

TEST(GroupFiles, LeavesOutFilesWithoutLinesAndReadsAFileGivenTwiceOnce) {
  const std::string a = writeTempFile(line(kHostA, 1), ".jsonl");
  const std::string empty = writeTempFile("", ".jsonl");
  const std::string comments = writeTempFile("# nothing\n\n   \n", ".jsonl");
  const std::string link = a + ".link";
  ASSERT_EQ(::symlink(a.c_str(), link.c_str()), 0);
  const GroupPlan plan = planned({a, empty, comments, link, a});
  ASSERT_EQ(plan.hosts.size(), 1u);
  EXPECT_EQ(plan.hosts[0].files.size(), 1u);
  EXPECT_THAT(
      plan.warnings,
      testing::ElementsAre(link + " is " + a + " again (the same file): it is read once",
                           a + " is " + a + " again (the same file): it is read once",
                           empty + " holds no trace line: it names no host, and is left out",
                           comments + " holds no trace line: it names no host, and is left out"));
  ::unlink(link.c_str());
}

TEST(GroupFiles, RefusesAFileWithoutHostsNamedLikeAHost) {
  const std::string dir = testing::TempDir() + "qrb-named-like-a-host";
  ASSERT_EQ(runProcess({"/bin/mkdir", "-p", dir}).exitCode, 0);
  const std::string named = dir + "/" + kHostA;
  { std::ofstream(named) << line("", 1); }
  const std::string a = writeTempFile(line(kHostA, 1), ".jsonl");
  std::string refusal;
  // The file is named by the path as given: from its folder, it reads as
  // host A's EID.
  char back[4096];
  ASSERT_NE(::getcwd(back, sizeof back), nullptr);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  planned({kHostA, a}, &refusal);
  EXPECT_THAT(refusal, HasSubstr("names no host, and a host of the group has its name"));
  planned({"./" + kHostA, a}, &refusal);
  EXPECT_EQ(refusal, "");
  ASSERT_EQ(::chdir(back), 0);
}

TEST(GroupFiles, OneHostsFilesComeOldestFirstAndTwoHostsAreRefused) {
  const std::string a1 = writeTempFile(line(kHostA, 1), ".jsonl");
  const std::string a2 = writeTempFile(line(kHostA, 2), ".jsonl");
  const std::string bare = writeTempFile(line("", 3), ".jsonl");
  const std::string b = writeTempFile(line(kHostB, 4), ".jsonl");
  const auto order = [](const std::vector<std::string>& paths, std::string& reason) {
    const std::vector<TraceFile> files = checked(paths);
    std::vector<TraceFile> ordered;
    std::vector<std::string> names;
    if (QRB::Replay::planOneHost(files, scanned(files), ordered, reason)) {
      for (const TraceFile& file : ordered) names.push_back(file.path);
    }
    return names;
  };
  std::string reason;
  EXPECT_EQ(order({bare, a2, a1}, reason), (std::vector<std::string>{a1, a2, bare}))
      << "a file without hosts joins the one host, by its time";
  EXPECT_EQ(order({a1, b}, reason), std::vector<std::string>{});
  EXPECT_THAT(reason, HasSubstr(a1 + " holds the lines of host " + kHostA + ", and " + b +
                                " those of host " + kHostB));
  EXPECT_THAT(reason, HasSubstr("qrbreplay group"));
}

// Every line, with its numbers, read whole and again with the file closed
// and opened again after each line: where a line starts with a byte-order
// mark (text there, not the mark a file may start with), where a line is
// empty, and in a last line without its line end.
TEST(GroupFiles, AReaderThatClosesItsFileGoesOnWhereItStopped) {
  const std::string first =
      writeTempFile(std::string("\xEF\xBB\xBF") + "one\n\xEF\xBB\xBFtwo\n\nfour\n", ".jsonl");
  const std::string second = writeTempFile("five\nsix", ".jsonl");
  const std::string third = writeTempFile("", ".jsonl");
  const std::string fourth = writeTempFile("eight\n", ".jsonl");
  const std::vector<TraceFile> files = checked({first, second, third, fourth});
  const auto readAll = [&](bool suspend) {
    QRB::Replay::TraceFileReader reader(files, 1 << 20);
    std::vector<std::string> read;
    std::string text;
    if (suspend) reader.suspend();
    while (reader.next(text) == QRB::QRBTraceReader::kLine) {
      read.push_back(std::to_string(reader.number()) + " " + std::to_string(reader.fileIndex()) +
                     ":" + std::to_string(reader.fileLine()) + " " + text);
      if (suspend) reader.suspend();
    }
    EXPECT_EQ(reader.error(), "");
    return read;
  };
  const std::vector<std::string> whole = readAll(false);
  EXPECT_EQ(whole,
            (std::vector<std::string>{"1 0:1 one", "2 0:2 \xEF\xBB\xBFtwo", "3 0:3 ", "4 0:4 four",
                                      "5 1:1 five", "6 1:2 six", "7 3:1 eight"}));
  EXPECT_EQ(readAll(true), whole);
}

TEST(GroupFiles, AFileReplacedWhileSuspendedIsAnError) {
  const std::string path = writeTempFile("one\ntwo\n", ".jsonl");
  QRB::Replay::TraceFileReader reader(checked({path}), 1 << 20);
  std::string text;
  ASSERT_EQ(reader.next(text), QRB::QRBTraceReader::kLine);
  reader.suspend();
  ASSERT_EQ(::unlink(path.c_str()), 0);
  { std::ofstream(path) << "another\nfile\n"; }
  EXPECT_EQ(reader.next(text), QRB::QRBTraceReader::kError);
  EXPECT_THAT(reader.error(), HasSubstr(": it changed while it was read"));
}

}  // namespace
