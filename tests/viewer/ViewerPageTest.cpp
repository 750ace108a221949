// The viewer page's writer in-process: texts as data, what the data block
// holds, summaries that add up, and a page that stays under its limit
// whatever it is given. What the browser makes of the page is tested in
// the test_*.py files beside this one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ViewerFixtures.h"
#include "qrbreplay/viewer/PageJson.h"
#include "qrbreplay/viewer/SyntheticPage.h"
#include "qrbreplay/viewer/ViewerPage.h"

namespace {

using namespace QRB::Replay;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

const char* const kDataStart = "<script type=\"application/json\" id=\"qrb-data\">";

// Each page made here is also checked for its size: the bytes the writer reports must be those
// that reached the stream, so every test using this helper covers the count.
std::string pageOf(const PageData& data, const ViewerPageLimits& limits = ViewerPageLimits(),
                   ViewerPageReport* report = nullptr) {
  std::ostringstream out;
  const ViewerPageReport written = ViewerPage(limits).write(data, out);
  if (report) *report = written;
  EXPECT_EQ(written.bytes, out.str().size());
  return out.str();
}

// Takes what lies between the data element's opening tag and the next closing tag, as an HTML
// parser would. A text that kept a raw closing tag would end the block early, and parsing it would
// then fail.
std::string blockOf(const std::string& page) {
  const std::size_t start = page.find(kDataStart);
  const std::size_t end = page.find("</script>", start);
  EXPECT_NE(start, std::string::npos);
  return page.substr(start + std::string(kDataStart).size(),
                     end - start - std::string(kDataStart).size());
}

json dataOf(const std::string& page) { return json::parse(blockOf(page)); }

// Gives the text as a JSON string with its quotes, cut after at most `maxBytes` bytes of content;
// the ellipsis that marks a cut comes on top.
std::string textJson(const std::string& text, std::size_t maxBytes = 1000) {
  std::string out;
  PageJson json(&out);
  json.text(text, maxBytes);
  return out;
}

// A page limit that leaves `bytes` for the data.
ViewerPageLimits dataBytes(std::size_t bytes) {
  ViewerPageLimits limits;
  // The limit counts the whole page, so the template's two halves and 512 bytes more are added to
  // what the data may take.
  limits.pageBytes = ViewerPage::head().size() + ViewerPage::tail().size() + 512 + bytes;
  return limits;
}

TEST(PageJson, TextsBecomeDataThatNoHtmlParserTakesForMarkup) {
  // Some literals are split in two because a hex escape takes in every hex digit after it: \xa8
  // followed directly by b would be read as one escape. The text with a NUL needs its length
  // given, or it would end at the NUL.
  const struct {
    const char* name;
    std::string text;
    // In the case cut inside a sequence the limit is 2, but the two bytes of the second character
    // would end at 3, so the whole character goes and only the first letter and the ellipsis stay.
    std::size_t maxBytes;
    std::string json;
  } cases[] = {
      {"end of the element", "</script><img src=x onerror=alert(1)>", 1000,
       "\"\\u003c/script\\u003e\\u003cimg src=x onerror=alert(1)\\u003e\""},
      {"attribute break-out", "\"><svg onload=alert(1)>", 1000,
       "\"\\\"\\u003e\\u003csvg onload=alert(1)\\u003e\""},
      {"end of a CDATA section", "]]>", 1000, "\"]]\\u003e\""},
      {"a comment", "<!--", 1000, "\"\\u003c!--\""},
      {"an entity", "&amp;", 1000, "\"\\u0026amp;\""},
      {"a backslash", "a\\b", 1000, "\"a\\\\b\""},
      {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", 1000,
       "\"a\\u2028b\\u2029\""},
      {"a bidirectional override shows as its code", "abc\xe2\x80\xae" "fdp.exe", 1000,
       "\"abc\\\\u202efdp.exe\""},
      {"an isolate too", "\xe2\x81\xa6x\xe2\x81\xa9", 1000, "\"\\\\u2066x\\\\u2069\""},
      {"well-formed UTF-8 stays", "caf\xc3\xa9 \xf0\x9f\x90\xb1", 1000,
       "\"caf\xc3\xa9 \xf0\x9f\x90\xb1\""},
      {"line feed and tab", "a\nb\tc", 1000, "\"a\\nb\\tc\""},
      {"a terminal's escape shows as its code", "\x1b[31mred", 1000, "\"\\\\x1b[31mred\""},
      {"NUL and DEL", std::string("a\0b\x7f", 4), 1000, "\"a\\\\x00b\\\\x7f\""},
      {"a stray byte", "a\xff", 1000, "\"a\\\\xff\""},
      {"an overlong slash", "\xc0\xaf", 1000, "\"\\\\xc0\\\\xaf\""},
      {"a surrogate", "\xed\xa0\x80", 1000, "\"\\\\xed\\\\xa0\\\\x80\""},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", 1000, "\"\\\\xf4\\\\x90\\\\x80\\\\x80\""},
      {"a sequence cut at the end", "a\xe2\x82", 1000, "\"a\\\\xe2\\\\x82\""},
      {"cut short", "abcdef", 3, "\"abc\xe2\x80\xa6\""},
      {"never inside a sequence", "a\xc3\xa9", 2, "\"a\xe2\x80\xa6\""},
      {"exactly as long as allowed", "abc", 3, "\"abc\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textJson(c.text, c.maxBytes), c.json);
  }
}

// Whatever the bytes: valid JSON of valid UTF-8 with no < > & and no raw
// line separators, and counting gives the length that writing gives.
TEST(PageJson, AnyBytesGiveValidJsonThatCannotEndAnElement) {
  // A fixed seed gives the same texts in each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  std::vector<std::string> texts;
  for (int byte = 0; byte < 256; ++byte) texts.push_back(std::string(1, static_cast<char>(byte)));
  // Lead and continuation bytes are mixed with markup, so random joins give whole sequences, such
  // as e2 80 a8 for U+2028, as well as broken ones. The array has no terminator, which lets sizeof
  // count exactly the pieces.
  const char pieces[] = {'<', '>', '&', '"', '\\', '\x80', '\xbf', '\xc2', '\xe2', '\x80',
                         '\xa8', '\xf0', '\x9f', '\xed', '\xa0', 'a', '\n', '\x01'};
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    // Takes none to eight pieces, so the empty text is among them.
    for (std::uint64_t n = random() % 9; n > 0; --n) text += pieces[random() % sizeof pieces];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    // Limits from 0 to 9 against texts of up to 8 bytes put the cut before, inside and after
    // sequences.
    const std::string out = textJson(text, random() % 10);
    // accept() also refuses malformed UTF-8, so this one check covers both the syntax and the
    // encoding.
    ASSERT_TRUE(json::accept(out));
    EXPECT_EQ(out.find_first_of("<>&"), std::string::npos);
    EXPECT_EQ(out.find("\xe2\x80\xa8"), std::string::npos);
    EXPECT_EQ(out.find("\xe2\x80\xa9"), std::string::npos);
    // Without a string to write to, PageJson only counts. The length it gives must match the
    // written one, cut included, or sizes measured beforehand would be wrong.
    PageJson counter(nullptr);
    counter.text(text, 4);
    EXPECT_EQ(counter.size(), textJson(text, 4).size());
  }
}

TEST(PageJson, NumbersAndIndices) {
  std::string out;
  PageJson json(&out);
  json.number(std::numeric_limits<std::int64_t>::min());
  json.raw(',');
  json.number(std::numeric_limits<std::uint64_t>::max());
  json.raw(',');
  // Two indices have a meaning of their own and are written as negative numbers: -1 for none and
  // -2 for one that is not listed. A boolean becomes 1 or 0 to keep the data short.
  json.index(kNoPageIndex);
  json.raw(',');
  json.index(kPageNotListed);
  json.raw(',');
  json.index(12);
  json.raw(',');
  json.boolean(true);
  EXPECT_EQ(out, "-9223372036854775808,18446744073709551615,-1,-2,12,1");
  EXPECT_EQ(json.size(), out.size());
  // Counting gives the digits that writing writes.
  for (const std::int64_t value : {std::int64_t(0), std::int64_t(9), std::int64_t(10),
                                   std::int64_t(-1), std::int64_t(-10), std::int64_t(9999),
                                   std::int64_t(10000), std::int64_t(99999999),
                                   std::int64_t(100000000), std::numeric_limits<std::int64_t>::max(),
                                   std::numeric_limits<std::int64_t>::min()}) {
    // The values lie on both sides of a change in the number of digits, such as 9 and 10 or 9999
    // and 10000, where a count is most easily off by one.
    std::string written;
    PageJson writer(&written);
    PageJson counter(nullptr);
    writer.number(value);
    counter.number(value);
    // The same value again as unsigned, into the same output: -1 becomes 18446744073709551615, so
    // the two sizes compared are 2 + 20 = 22 bytes.
    writer.number(static_cast<std::uint64_t>(value));
    counter.number(static_cast<std::uint64_t>(value));
    EXPECT_EQ(counter.size(), written.size()) << value;
  }
}

TEST(ViewerPage, TheTemplateHoldsThePolicyTheStyleAndTheScriptAroundTheData) {
  const std::string head(ViewerPage::head());
  const std::string tail(ViewerPage::tail());
  EXPECT_THAT(head, HasSubstr("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                              "'none'; script-src 'sha256-"));
  // The head must stop right after the data element's opening tag and the tail begin with its
  // closing tag, since the writer puts the data between them with nothing added.
  EXPECT_EQ(head.substr(head.size() - std::string(kDataStart).size()), kDataStart);
  EXPECT_EQ(tail.substr(0, 17), "</script>\n<script");
  EXPECT_THAT(head + tail, Not(HasSubstr("@QRB_")));
  // Looks for the common start of 'unsafe-inline' and 'unsafe-eval' in the whole template; either
  // of them in the policy would let scripts run that the hash does not cover.
  EXPECT_THAT(head + tail, Not(HasSubstr("unsafe-")));
  EXPECT_LT(head.size() + tail.size(), std::size_t(256) << 10);
}

TEST(ViewerPage, AQuietReplayKeepsEveryItemWithItsDetail) {
  const PageData data = QRBTest::oneHost();
  ViewerPageReport report;
  const json page = dataOf(pageOf(data, ViewerPageLimits(), &report));
  EXPECT_EQ(report.lanes, data.lanes.size());
  EXPECT_EQ(report.summarisedLanes, 0u);
  // The start is a text because nanoseconds since 1970 are far beyond 2^53 and a JavaScript number
  // would round them. It is at(1), 4 ms after the fixture's base time. The span is small enough
  // here to be a number.
  EXPECT_EQ(page["axis"], json({{"kind", "time"}, {"start", "1798982617749597923"},
                                {"span", data.axis.end - data.axis.start}}));
  EXPECT_EQ(page["hosts"], json::parse(R"([["aaaaaaaa-0000-4000-8000-00000000000a","host-a",0,0],
                                           ["bbbbbbbb-0000-4000-8000-00000000000b","host-b",1,0]])"));
  ASSERT_EQ(page["lanes"].size(), data.lanes.size());
  for (std::size_t l = 0; l < data.lanes.size(); ++l) {
    SCOPED_TRACE(data.lanes[l].eid);
    const json& lane = page["lanes"][l];
    const PageRow& row = data.lanes[l].rows[0];
    EXPECT_EQ(lane["eid"], data.lanes[l].eid);
    EXPECT_EQ(lane["name"], data.lanes[l].name);
    // A width of 0 means the lane is not summarised; otherwise "sum" holds the width of its
    // columns.
    EXPECT_EQ(lane["sum"], 0);
    ASSERT_EQ(lane["rows"][0]["marks"].size(), row.marks.size());
    // A mark is an array to save bytes: position from the start of the axis, line, status, removed
    // as 0 or 1, and the index of its detail in the page's own table.
    for (std::size_t m = 0; m < row.marks.size(); ++m) {
      const json& mark = lane["rows"][0]["marks"][m];
      EXPECT_EQ(mark[0], row.marks[m].at - data.axis.start);
      EXPECT_EQ(mark[1], row.marks[m].line);
      EXPECT_EQ(mark[2], row.marks[m].status);
      EXPECT_EQ(mark[3], row.marks[m].removed ? 1 : 0);
      // The detail is found through the index in the page and compared by content, so the writer
      // is free to number details in another way than the fixture.
      const json& detail = page["details"][mark[4].get<std::size_t>()];
      EXPECT_EQ(detail[4], data.details[row.marks[m].detail].record);
      EXPECT_EQ(detail[1], row.marks[m].line);
    }
    EXPECT_EQ(lane["rows"][0]["bands"].size(), row.bands.size());
    EXPECT_EQ(lane["rows"][0]["journal"].size(), row.journal.size());
    EXPECT_EQ(lane["rows"][0]["labels"].size(), row.labels.size());
  }
  // A detail as the panel shows it: file, line, host, time to the nanosecond.
  EXPECT_EQ(page["details"][5], json::parse(R"([0, 14, "bbbbbbbb-0000-4000-8000-00000000000b",
      "2027-01-03T13:23:37.801597923Z", "Environment web status changed to 3 paused",
      ["held: a status event from host-b, which is not its parent host-a"], 0])"));
  EXPECT_EQ(page["ticks"][1], json::parse(R"([144000000, 37, 1, 0,
      "line 37: \"time\" must be a text"])"));
}

// A span names the detail of the line that began it and a key moment that
// of its own line, as marks do; actions a gatherer only counted are added to
// those the page leaves out; a lane without details is summarised, and only
// it, with room to spare.
TEST(ViewerPage, SpansAndKeyMomentsNameTheirDetailsAndALaneWithoutDetailsIsSummarised) {
  PageData data = QRBTest::oneHost();
  // Lane 2 is web and lane 4, further down, is job. Only the first journal span and the first
  // label get a detail; the second ones are left without and must come out as -1.
  PageRow& web = data.lanes[2].rows[0];
  const std::size_t held = web.marks[1].detail;  // line 14
  const std::size_t moved = web.marks[2].detail;  // line 19
  web.journal[0].detail = held;
  web.labels[0].detail = moved;
  data.details[moved].journalLeftOut = 3;
  data.lanes[4].detailsLeftOut = true;
  ViewerPageReport report;
  const json page = dataOf(pageOf(data, ViewerPageLimits(), &report));
  const json& row = page["lanes"][2]["rows"][0];
  const json& mark = row["marks"][1];
  EXPECT_EQ(row["journal"][0][5], mark[4]);
  // A span ends with its host and then its detail, so index 5 is the detail for bands and journal
  // alike.
  EXPECT_EQ(row["journal"][1][5], -1);
  EXPECT_EQ(row["bands"][0][5], -1);
  EXPECT_EQ(row["labels"][0][4], row["marks"][2][4]);
  EXPECT_EQ(row["labels"][1][4], -1);
  EXPECT_EQ(page["details"][row["labels"][0][4].get<std::size_t>()][6], 3)
      << "two actions kept, none cut, three counted";
  EXPECT_EQ(report.summarisedLanes, 1u);
  for (std::size_t l = 0; l < data.lanes.size(); ++l) {
    EXPECT_EQ(page["lanes"][l]["sum"] != 0, l == 4) << l;
  }
  // A summarised lane's marks give up their details, even though the fixture's marks still name
  // some.
  for (const json& m : page["lanes"][4]["rows"][0]["marks"]) EXPECT_EQ(m[4], -1);
}

TEST(ViewerPage, PositionsAreRelativeToTheAxisAndKeptWithinIt) {
  PageData data;
  data.axis = {PageAxisKind::kLines, 100, 200};
  PageRow& row = data.lanes.emplace_back().rows.emplace_back();
  // One mark lies before the axis, one on it and one after it: 50 becomes 0, 150 becomes 50 and
  // 900 becomes 100. Nothing is dropped, and the line numbers stay as they are.
  row.marks = {{50, 1, 1, false, kNoPageIndex}, {150, 2, 1, false, kNoPageIndex},
               {900, 3, 1, false, kNoPageIndex}};
  row.bands = {{40, 950, 1, 0, kNoPageIndex}};
  const json page = dataOf(pageOf(data));
  EXPECT_EQ(page["axis"]["span"], 100);
  EXPECT_EQ(page["lanes"][0]["rows"][0]["marks"],
            json::parse("[[0,1,1,0,-1],[50,2,1,0,-1],[100,3,1,0,-1]]"));
  EXPECT_EQ(page["lanes"][0]["rows"][0]["bands"], json::parse("[[0,100,1,0,-1,-1]]"));
}

TEST(ViewerPage, IndicesOutOfRangeAreNoneAndHostsPastTheTableAreNotListed) {
  PageData data = QRBTest::oneHost();
  PageRow& web = data.lanes[2].rows[0];
  // Each index below is past the end of its table: bands, marks, lanes, details and disagreements
  // must all write -1 instead of reading there.
  web.bands[0].host = 99;
  web.marks[0].detail = 999;
  data.lanes[2].host = 42;
  data.details[web.marks[1].detail].file = 7;
  data.disagreements = {{77, "status", {{55, "x"}}, 0, 0, 1, 1, false}};
  json page = dataOf(pageOf(data));
  EXPECT_EQ(page["lanes"][2]["rows"][0]["bands"][0][4], -1);
  EXPECT_EQ(page["lanes"][2]["rows"][0]["marks"][0][4], -1);
  EXPECT_EQ(page["lanes"][2]["host"], -1);
  EXPECT_EQ(page["details"][page["lanes"][2]["rows"][0]["marks"][1][4].get<std::size_t>()][0], -1);
  EXPECT_EQ(page["disagreements"][0][0], -1);
  EXPECT_EQ(page["disagreements"][0][2], json::parse("[[-1,\"x\"]]"));

  // Hosts whose entries do not fit the host table's share are left out of
  // it and written -2 where they are named.
  data = QRBTest::oneHost();
  for (int i = 0; i < 200; ++i) {
    data.hosts.push_back({"host-" + std::to_string(i) + std::string(100, 'x'), "", 3,
                          PagePattern::kStriped});
  }
  // Index 201 is the last of the 202 hosts, so it is outside the table as soon as that is cut.
  data.lanes[2].rows[0].bands[0].host = 201;
  page = dataOf(pageOf(data, dataBytes(16 * 2000)));
  // Without a cut table the check for -2 would have nothing to show, so the test stops here if all
  // hosts fitted.
  ASSERT_LT(page["hosts"].size(), 200u);
  EXPECT_EQ(page["hostsLeftOut"], data.hosts.size() - page["hosts"].size());
  EXPECT_EQ(page["lanes"][2]["rows"][0]["bands"][0][4], -2);
}

// Only the items inside a row are shuffled. Hosts, details and lanes are named by index from
// elsewhere, so moving them would make other data. For equal bytes, the choice between items of
// one column must not depend on which came first in the list.
TEST(ViewerPage, TheSameDataGivesTheSameBytesInAnyOrderOfItsLists) {
  const PageData data = QRBTest::summarised();
  const ViewerPageLimits limits = dataBytes(300000);
  const std::string page = pageOf(data, limits);
  EXPECT_EQ(pageOf(data, limits), page);
  PageData shuffled = data;
  std::mt19937_64 random(3);
  for (PageLane& lane : shuffled.lanes) {
    for (PageRow& row : lane.rows) {
      std::shuffle(row.marks.begin(), row.marks.end(), random);
      std::shuffle(row.bands.begin(), row.bands.end(), random);
      std::shuffle(row.journal.begin(), row.journal.end(), random);
      std::shuffle(row.labels.begin(), row.labels.end(), random);
    }
  }
  EXPECT_EQ(pageOf(shuffled, limits), page);
}

// One busy lane among quiet ones: the quiet ones keep every item, the busy
// one keeps one item per column, the later, counting those it stands for.
TEST(ViewerPage, ABusyLaneIsSummarisedPerColumnAndItsSummariesAddUp) {
  PageData data = QRBTest::oneHost();
  PageRow& busy = data.lanes.emplace_back().rows.emplace_back();
  data.lanes.back().eid = "busy";
  const std::int64_t start = data.axis.start;
  const std::int64_t span = data.axis.end - start;
  const std::size_t changes = 20000;
  for (std::size_t i = 0; i < changes; ++i) {
    // The marks are spread evenly over the axis of 188,000,000 ns, one every 9,400 ns, far closer
    // than the summary's columns can tell apart.
    const std::int64_t at = start + span * static_cast<std::int64_t>(i) / changes;
    busy.marks.push_back({at, 1000 + i, static_cast<std::int32_t>(i % 5), false, 0});
    busy.labels.push_back({at, 1000 + i, "moved", true});
  }
  // A key moment among the completed moves of its column.
  busy.labels[10001].text = "move dropped";
  // All other labels of the lane are minor. This one is not and has to survive, although later
  // minor labels share its column.
  busy.labels[10001].minor = false;
  busy.bands.push_back({start, data.axis.end, 1000, 0, 1});

  ViewerPageReport report;
  // The room is enough for the quiet lanes in full but not for 20,000 marks and labels, so exactly
  // one lane has to give way.
  const ViewerPageLimits limits = dataBytes(200000);
  const std::string text = pageOf(data, limits, &report);
  EXPECT_LE(text.size(), limits.pageBytes);
  EXPECT_EQ(report.summarisedLanes, 1u);
  const json page = dataOf(text);
  for (std::size_t l = 0; l + 1 < data.lanes.size(); ++l) EXPECT_EQ(page["lanes"][l]["sum"], 0);
  const json& lane = page["lanes"].back();
  const std::uint64_t width = lane["sum"];
  // The width divides the positions below, so the test must stop here if it is 0.
  ASSERT_GT(width, 0u);
  const json& marks = lane["rows"][0]["marks"];
  EXPECT_LE(marks.size(), kPageSummaryColumns);
  std::size_t counted = 0;
  std::int64_t column = -1;
  // A summarised mark has two more fields: how many marks it stands for, and a line that is never
  // after its own. Columns must rise strictly, which proves that no column has two marks.
  for (const json& mark : marks) {
    EXPECT_EQ(mark[4], -1);
    EXPECT_LE(mark[6], mark[1]);
    counted += mark[5].get<std::size_t>();
    const std::int64_t at = static_cast<std::int64_t>(mark[0].get<std::uint64_t>() / width);
    EXPECT_GT(at, column);
    column = at;
  }
  // The counts add up to all 20,000 changes, so nothing was lost without being counted.
  EXPECT_EQ(counted, changes);
  // A column keeps its latest item, so the last mark written is the last one put in, with its line
  // and status.
  EXPECT_EQ(marks.back()[1], busy.marks.back().line);
  EXPECT_EQ(marks.back()[2], busy.marks.back().status);
  bool kept = false;
  for (const json& label : lane["rows"][0]["labels"]) kept = kept || label[2] == "move dropped";
  EXPECT_TRUE(kept);
  // Its details are not written: only the quiet lanes' are.
  EXPECT_EQ(page["details"].size(), data.details.size());
}

TEST(ViewerPage, LanesThatDoNotFitEvenSummarisedAreLeftOutLastFirst) {
  SyntheticPageOptions options;
  options.events = 20000;
  options.lanes = 200;
  PageData data = syntheticPage(options);
  // Stands for lanes that were already missing before the writer got the data. "lanesCut" has only
  // those the writer left out, and "lanesLeftOut" has these seven as well.
  data.lanesLeftOut = 7;
  ViewerPageReport report;
  const ViewerPageLimits limits = dataBytes(60000);
  const std::string text = pageOf(data, limits, &report);
  EXPECT_LE(text.size(), limits.pageBytes);
  // The limit has to be tight enough to drop lanes, or the checks after this would show nothing.
  ASSERT_GT(report.lanesLeftOut, 0u);
  EXPECT_EQ(report.summarisedLanes, report.lanes);
  const json page = dataOf(text);
  ASSERT_EQ(page["lanes"].size(), report.lanes);
  // The lanes that stay are the first ones, in their order.
  for (std::size_t l = 0; l < report.lanes; ++l) EXPECT_EQ(page["lanes"][l]["eid"], data.lanes[l].eid);
  EXPECT_EQ(page["lanesCut"], report.lanesLeftOut);
  EXPECT_EQ(page["lanesLeftOut"], report.lanesLeftOut + 7);
}

// A page of 10^7 events as a gatherer bounded to `perList` items a list
// hands it over (the timeline's tracks are): every list of every lane full,
// each item standing for the events of its bucket.
PageData boundedReplay(std::size_t events, std::size_t lanes, std::size_t perList) {
  // With 10^7 events and 4,096 items a list, an item stands for 10,000,000 / 4,096 = 2,441 events,
  // so a bucket is 2.441 s wide at a millisecond an event. `perList` must not be 0 or more than
  // `events`.
  PageData data;
  data.title = "bounded.jsonl";
  const std::int64_t start = 1798761600LL * 1000000000LL;
  const std::int64_t step = 1000000;  // a millisecond an event
  data.axis = {PageAxisKind::kTime, start, start + static_cast<std::int64_t>(events) * step};
  data.lines = events;
  data.environments = lanes;
  for (std::size_t h = 0; h < 16; ++h) {
    // The number repeats after ten hosts and the pattern then moves on, so all sixteen pairs
    // differ: host 12 gets 2 with the second pattern.
    data.hosts.push_back({"host-" + std::to_string(h), "", static_cast<unsigned>(h % 10),
                          static_cast<PagePattern>((h / 10) % 3)});
  }
  const std::int64_t bucket = static_cast<std::int64_t>(events / perList) * step;
  for (std::size_t l = 0; l < lanes; ++l) {
    PageLane& lane = data.lanes.emplace_back();
    // Starting from 100000000000 keeps the last group at twelve digits without padding.
    lane.eid = "e0000000-0000-4000-8000-" + std::to_string(100000000000 + l);
    lane.name = "env-" + std::to_string(l);
    PageRow& row = lane.rows.emplace_back();
    row.keptOnePer = bucket;
    for (std::size_t i = 0; i < perList; ++i) {
      // The lane's number is added as nanoseconds, so no two lanes have their items at the same
      // positions.
      const std::int64_t at = start + static_cast<std::int64_t>(i) * bucket + static_cast<std::int64_t>(l);
      const std::size_t line = i * (events / perList) + l;
      // Detail indices stay below 1000, the number of details added at the end.
      row.marks.push_back({at, line, static_cast<std::int32_t>(i % 5), i % 7 == 0, i % 1000});
      row.bands.push_back({at, at + bucket, line, line + 1, (i + l) % 16});
      if (i % 2) row.journal.push_back({at, at + bucket / 2, line, line, (i + l + 1) % 16});
      if (i % 4 == 0) row.labels.push_back({at, line, "moved to host-" + std::to_string(i % 16), i % 8 != 0});
    }
  }
  for (std::size_t d = 0; d < 1000; ++d) {
    data.details.push_back({kNoPageIndex, d, "host-1", start, std::string(120, 'r'), {"held a move"}});
  }
  return data;
}

// Whatever the data, the page stays under its limit, as valid data: many
// events, lanes, hosts, refused lines and disagreements, and huge texts.
TEST(ViewerPage, APageStaysUnderItsLimitWhateverTheData) {
  const auto synthetic = [](std::size_t events, std::size_t lanes) {
    SyntheticPageOptions options;
    options.events = events;
    options.lanes = lanes;
    options.details = 100000;
    return syntheticPage(options);
  };
  // Many small things at once: 10,003 hosts that are all agents, ticks one nanosecond apart, 5,000
  // copies of one disagreement in place of the fixture's three, and 5,000 long file names.
  const auto crowded = [] {
    PageData data = QRBTest::group();
    for (std::size_t i = 0; i < 10000; ++i) {
      data.hosts.push_back({std::string(150, 'h') + std::to_string(i), std::string(150, 'n'), 0,
                            PagePattern::kDotted});
      data.agents.push_back(data.hosts.size() - 1);
    }
    for (std::size_t i = 0; i < 100000; ++i) {
      data.ticks.push_back({data.axis.start + static_cast<std::int64_t>(i), i, 1, 0,
                            std::string(60, 'r')});
    }
    PageDisagreement many{0, "status", {}, data.axis.start, data.axis.end, 1, 2, false};
    for (std::size_t h = 0; h < 100; ++h) many.values.push_back({h, std::string(20, 'v')});
    data.disagreements.assign(5000, many);
    data.files.assign(5000, std::string(300, 'f'));
    return data;
  };
  const auto huge = [] {
    PageData data = QRBTest::oneHost();
    // Each of these characters takes six bytes once escaped, so 8 MiB of them would grow to 48
    // MiB. A limit applied only to the text before escaping would not be enough.
    const std::string big(8 << 20, '<');
    data.title = big;
    data.lanes[2].name = big;
    data.details[0].record = big;
    data.details[0].journal.assign(1000, big.substr(0, 10000));
    return data;
  };
  // Made one at a time. With QRB_STRESS also every one of 10^7 events as an
  // item of its own (about a gigabyte).
  std::vector<std::pair<const char*, std::function<PageData()>>> cases = {
      {"10^7 events, 4,096 items a list", [] { return boundedReplay(10000000, 100, 4096); }},
      {"10^5 lanes", [&] { return synthetic(200000, 100000); }},
      {"10^4 hosts, 10^5 refused lines, 5,000 disagreements of 100 hosts", crowded},
      {"8 MiB texts", huge},
  };
  // It is enough that the variable is set, even to an empty value.
  if (std::getenv("QRB_STRESS")) {
    cases.push_back({"10^7 events, every one", [&] { return synthetic(10000000, 1000); }});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const PageData data = c.second();
    ViewerPageReport report;
    const std::string text = pageOf(data, ViewerPageLimits(), &report);
    EXPECT_LE(text.size(), kMaxPageBytes);
    // The page must end with its last tag, which shows that the limit was kept by leaving data out
    // and not by cutting off the output.
    EXPECT_EQ(text.substr(text.size() - 8), "</html>\n");
    // Valid JSON of valid UTF-8, read by Debian's optimised simdjson: these
    // pages are the largest there are.
    const std::string block = blockOf(text);
    simdjson::dom::parser parser;
    EXPECT_EQ(parser.parse(block).error(), simdjson::SUCCESS);
    // Each lane given is either on the page or counted as left out.
    EXPECT_EQ(report.lanes + report.lanesLeftOut, data.lanes.size());
    // Searched for in the text, since building a whole tree of so large a block would be costly.
    // The comma after the number is needed: without it a count of 5 would also match 50.
    EXPECT_THAT(block, HasSubstr(",\"lanesCut\":" + std::to_string(report.lanesLeftOut) + ","));
  }
}

}  // namespace
