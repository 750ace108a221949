// The comparison of a group's caches, fed changes in merged time order: what
// disagrees at the end and since when, what disagreed for longer than the
// settle time and came back together, and what it keeps meanwhile.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "QRBFunctionalityCore/QRBEnvConfig.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBTrace/QRBMessageText.h"
#include "qrbreplay/group/GroupComparison.h"

namespace {

using QRB::QRBEID;
using QRB::Replay::EnvChange;
using QRB::Replay::EnvFields;
using QRB::Replay::GroupComparison;
using QRB::Replay::GroupField;
using QRB::Replay::GroupMoment;
using QRB::Replay::ResolvedDisagreement;

// The tables below count in whole seconds, the comparison in nanoseconds.
const std::int64_t kSecond = QRB::Replay::kNanosecondsPerSecond;

QRBEID eid(const char* text) {
  QRBEID parsed;
  QRBEID::fromString(text, parsed);
  return parsed;
}

const QRBEID kWeb = eid("e0000000-0000-4000-8000-000000000001");
const QRBEID kDb = eid("e0000000-0000-4000-8000-000000000002");
const QRBEID kHostA = eid("aaaaaaaa-0000-4000-8000-00000000000a");
const QRBEID kHostB = eid("bbbbbbbb-0000-4000-8000-00000000000b");

// The other fields keep their defaults, so two records made here can differ only in parent and
// status.
EnvFields record(const QRBEID& parent, int status) {
  EnvFields fields;
  fields.parent = parent;
  fields.status = status;
  return fields;
}

// One host's change: what it held before and after.
struct Step {
  std::size_t host;
  // Empty when the host did not hold the environment; an empty after means that it lets it go.
  std::optional<EnvFields> before;
  std::optional<EnvFields> after;
  std::int64_t time;  // seconds
  // False stands for a trace line without a time: the number is still passed on, but a break that
  // starts or ends there has no known length.
  bool timed = true;
  QRBEID env = kWeb;
};

struct Expected {
  GroupField field;
  // Empty when the break was opened by a line without a time.
  std::optional<std::int64_t> since;  // seconds
};

struct Resolved {
  GroupField field;
  std::int64_t start;
  std::int64_t end;
};

// Applies the steps in list order without sorting them, so a caller lists them in time order and
// gives as before what that host holds at that point.
void play(GroupComparison& comparison, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    comparison.apply(step.host, EnvChange{step.env, step.before, step.after},
                     GroupMoment{step.time * kSecond, step.timed});
  }
}

// A and B put the environment under different parents: A(1) to A(2) changes the status alone, A(1)
// to B(2) the parent and the status.
const auto A = [](int status) { return record(kHostA, status); };
const auto B = [](int status) { return record(kHostB, status); };

// Each case plays its steps on a new comparison with a settle time of 5 s. When every host lets
// the environment go, the status breaks at 12, as 1 meets 2, and ends at 20, when one holder is
// left; from then on its presence disagrees, until 30. Those breaks last 8 s and 10 s, so both are
// listed. In the first case presence differs only from 10 to 11, too short to be listed.
TEST(GroupComparison, TellsWhatDiffersAtTheEndSinceWhenAndWhatCameBackTogether) {
  const struct {
    const char* name;
    std::size_t hosts;
    std::vector<Step> steps;
    std::vector<Expected> open;
    std::vector<Resolved> resolved;
  } cases[] = {
      {"both take the same record, a second apart: no disagreement left, none listed",
       2,
       {{0, std::nullopt, A(1), 10}, {1, std::nullopt, A(1), 11}},
       {},
       {}},
      {"a host that holds it and one that does not: present, not the fields",
       2,
       {{0, std::nullopt, A(1), 10}},
       {{GroupField::kPresent, 10}},
       {}},
      {"one status differs: since the change that made it differ",
       2,
       {{0, std::nullopt, A(1), 10}, {1, std::nullopt, A(1), 10}, {1, A(1), A(2), 20}},
       {{GroupField::kStatus, 20}},
       {}},
      {"still apart after another change: since stays where the break began",
       2,
       {{0, std::nullopt, A(1), 10},
        {1, std::nullopt, A(1), 10},
        {1, A(1), A(2), 20},
        {1, A(2), A(3), 30}},
       {{GroupField::kStatus, 20}},
       {}},
      {"apart for 10 s, then together: resolved, from and to",
       2,
       {{0, std::nullopt, A(1), 10},
        {1, std::nullopt, A(1), 10},
        {1, A(1), A(2), 20},
        {0, A(1), A(2), 30}},
       {},
       {{GroupField::kStatus, 20, 30}}},
      {"apart for exactly the settle time: not longer, not listed",
       2,
       {{0, std::nullopt, A(1), 10},
        {1, std::nullopt, A(1), 10},
        {1, A(1), A(2), 20},
        {0, A(1), A(2), 25}},
       {},
       {}},
      {"the parent and the status at once, apart and together again",
       2,
       {{0, std::nullopt, A(1), 10},
        {1, std::nullopt, A(1), 10},
        {1, A(1), B(2), 20},
        {0, A(1), B(2), 40}},
       {},
       {{GroupField::kParent, 20, 40}, {GroupField::kStatus, 20, 40}}},
      {"three hosts, three values, then two: one break, from its first change",
       3,
       {{0, std::nullopt, A(1), 10},
        {1, std::nullopt, A(1), 10},
        {2, std::nullopt, A(1), 10},
        {1, A(1), A(2), 20},
        {2, A(1), A(3), 30},
        {2, A(3), A(1), 40}},
       {{GroupField::kStatus, 20}},
       {}},
      {"every host lets it go: nothing is left of it",
       2,
       {{0, std::nullopt, A(1), 10},
        {1, std::nullopt, A(2), 12},
        {0, A(1), std::nullopt, 20},
        {1, A(2), std::nullopt, 30}},
       {},
       {{GroupField::kStatus, 12, 20}, {GroupField::kPresent, 20, 30}}},
      {"a break opened by a line without a time: no since, and its end lists nothing",
       2,
       {{0, std::nullopt, A(1), 10},
        {1, std::nullopt, A(1), 10},
        {1, A(1), A(2), 20, false},
        {0, A(1), A(3), 90}},
       {{GroupField::kStatus, std::nullopt}},
       {}},
      {"closed by a line without a time: not listed",
       2,
       {{0, std::nullopt, A(1), 10},
        {1, std::nullopt, A(1), 10},
        {1, A(1), A(2), 20},
        {0, A(1), A(2), 90, false}},
       {},
       {}},
      {"environments apart of each other",
       2,
       {{0, std::nullopt, A(1), 10},
        {1, std::nullopt, A(1), 10},
        {0, std::nullopt, A(1), 11, true, kDb},
        {1, std::nullopt, A(4), 12, true, kDb}},
       {{GroupField::kStatus, 12}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GroupComparison comparison(c.hosts, 5 * kSecond);
    play(comparison, c.steps);
    const auto open = comparison.disagreements();
    // The sizes must agree before the loop reads both lists by the same index.
    ASSERT_EQ(open.size(), c.open.size());
    EXPECT_EQ(comparison.disagreementCount(), c.open.size());
    for (std::size_t i = 0; i < open.size(); ++i) {
      SCOPED_TRACE(QRB::Replay::fieldName(c.open[i].field));
      EXPECT_EQ(open[i].field, c.open[i].field);
      // Has to stop the test on a mismatch, since the next step reads both values.
      ASSERT_EQ(open[i].since.has_value(), c.open[i].since.has_value());
      if (c.open[i].since) {
        EXPECT_EQ(*open[i].since, *c.open[i].since * kSecond);
      }
    }
    std::vector<QRB::Replay::ResolvedDisagreement> resolved;
    comparison.visitResolved([&](const auto& r) { resolved.push_back(r); });
    ASSERT_EQ(resolved.size(), c.resolved.size());
    for (std::size_t i = 0; i < resolved.size(); ++i) {
      // The order counts too: breaks that end at the same moment come parent first, then status.
      EXPECT_EQ(resolved[i].field, c.resolved[i].field);
      EXPECT_EQ(resolved[i].start, c.resolved[i].start * kSecond);
      EXPECT_EQ(resolved[i].end, c.resolved[i].end * kSecond);
    }
  }
}

// Web is held by host 0 alone and db by both hosts, which makes two environments and not three
// holdings. Once host 0 drops web, only db is left.
TEST(GroupComparison, CountsTheEnvironmentsThatSomeHostHolds) {
  GroupComparison comparison(2, 5 * kSecond);
  play(comparison, {{0, std::nullopt, A(1), 1},
                    {1, std::nullopt, A(1), 1, true, kDb},
                    {0, std::nullopt, A(1), 2, true, kDb}});
  EXPECT_EQ(comparison.environments(), 2u);
  play(comparison, {{0, A(1), std::nullopt, 3}});
  EXPECT_EQ(comparison.environments(), 1u) << "web is held by no host any more";
}

// Two hosts read their configurations from lines of their own: the objects
// differ, and what counts is their content.
TEST(GroupComparison, ComparesConfigurationsByContent) {
  // Every call parses the text again and makes a new object, so two handles from the same text
  // never share a pointer.
  const auto config = [](const char* text) {
    QRB::QRBMessageTree tree;
    EXPECT_TRUE(QRB::parseMessageText(text, tree));
    return QRB::QRBEnv::ConfigHandle(boost::make_shared<QRB::QRBEnvConfig>(&tree, 0));
  };
  // Starts from A(1), so records made here can differ in nothing but their configuration.
  const auto withConfig = [](const QRB::QRBEnv::ConfigHandle& handle) {
    EnvFields fields = A(1);
    fields.config = handle;
    return fields;
  };
  const char* const web = "{\"values\": [[1, \"web\"], [2, 2048]]}";
  GroupComparison comparison(2, 5 * kSecond);
  play(comparison, {{0, std::nullopt, withConfig(config(web)), 1},
                    {1, std::nullopt, withConfig(config(web)), 1}});
  EXPECT_EQ(comparison.disagreementCount(), 0u) << "the same content in two objects";
  // Only the second value changes, from 2048 to 4096. The before record holds yet another object
  // with the old content, not the one host 1 was given first.
  play(comparison, {{1, withConfig(config(web)),
                     withConfig(config("{\"values\": [[1, \"web\"], [2, 4096]]}")), 2}});
  const auto open = comparison.disagreements();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].field, GroupField::kConfig);
}

// Writes each call as one line of text into a single list, so that the order between changes,
// openings and closings can be checked along with their content.
class Recorder : public QRB::Replay::ComparisonListener {
 public:
  void changeApplied(std::size_t host, const EnvChange&, GroupMoment at) override {
    events.push_back("change " + std::to_string(host) + " at " + seconds(at));
  }
  void disagreementOpened(const QRBEID&, GroupField field, GroupMoment at) override {
    events.push_back(std::string("open ") + QRB::Replay::fieldName(field) + " at " + seconds(at));
  }
  void disagreementClosed(const QRBEID&, GroupField field, GroupMoment start,
                          GroupMoment end) override {
    events.push_back(std::string("close ") + QRB::Replay::fieldName(field) + " " + seconds(start) +
                     " to " + seconds(end));
  }
  std::vector<std::string> events;

 private:
  // Whole seconds only: the division drops any fraction, and the times played here have none.
  static std::string seconds(GroupMoment at) { return std::to_string(at.time / kSecond); }
};

// What a writer of a group's picture hears: every change, and each break's
// start and end, in merged order, short ones too.
TEST(GroupComparison, TellsItsListenerEveryChangeAndBreak) {
  GroupComparison comparison(2, 5 * kSecond);
  Recorder recorder;
  // Set before the first change, so that the list starts with it. The comparison gets a plain
  // pointer, so the recorder has to live as long as changes are applied.
  comparison.setListener(&recorder);
  play(comparison, {{0, std::nullopt, A(1), 1}, {1, std::nullopt, A(1), 2}, {1, A(1), A(2), 3}});
  // Each change is told before the breaks it opens or closes. The presence break from 1 to 2 is
  // told although it is shorter than the settle time of 5 s, which would keep it out of the
  // resolved list.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"change 0 at 1", "open present at 1",
                                                       "change 1 at 2", "close present 1 to 2",
                                                       "change 1 at 3", "open status at 3"}));
}

// Resolved disagreements are the report's own list, and can be many: past
// what stays in memory they go to a temporary file, and come back whole and
// in order.
TEST(GroupComparison, KeepsEveryResolvedDisagreementInOrderPastMemory) {
  const std::size_t count = QRB::Replay::kResolvedInMemory + 1000;
  // With a settle time of 0 a break of any length above zero is kept, so each round of the loop
  // adds one entry.
  GroupComparison comparison(2, 0);
  // Both hosts take the record at time 0, so the presence break between the two steps has no
  // length and is not listed; the count below would otherwise be one too high.
  play(comparison, {{0, std::nullopt, A(1), 0}, {1, std::nullopt, A(1), 0}});
  for (std::size_t i = 0; i < count; ++i) {
    // Round i breaks at 2i + 1 and heals one second later: 1 to 2, then 3 to 4, then 5 to 6. No
    // two breaks touch, and an entry's times tell its place in the order.
    const auto t = static_cast<std::int64_t>(2 * i + 1);
    play(comparison, {{1, A(1), A(2), t}, {1, A(2), A(1), t + 1}});
  }
  EXPECT_EQ(comparison.resolvedCount(), count);
  std::size_t seen = 0;
  // One flag gathers the result of all entries, so a wrong order gives one failure and not
  // thousands.
  bool inOrder = true;
  comparison.visitResolved([&](const QRB::Replay::ResolvedDisagreement& r) {
    // The number of entries seen so far is the round that made this one, so the expected times
    // follow from the same formula as in the loop above.
    const auto t = static_cast<std::int64_t>(2 * seen + 1);
    inOrder = inOrder && r.env == kWeb && r.field == GroupField::kStatus &&
              r.start == t * kSecond && r.end == (t + 1) * kSecond;
    ++seen;
  });
  EXPECT_EQ(seen, count);
  EXPECT_TRUE(inOrder);
}

// A disagreement that spans the whole range of trace times (the earliest and
// the latest a 64-bit count of nanoseconds holds) lasted longer than any
// settle time: it is kept as resolved, whatever its length does to a signed
// difference.
TEST(GroupComparison, ADisagreementFromTheEarliestToTheLatestTimeIsResolved) {
  const QRBEID env = eid("e0000000-0000-4000-8000-000000000001");
  const std::int64_t earliest = std::numeric_limits<std::int64_t>::min();
  const std::int64_t latest = std::numeric_limits<std::int64_t>::max();
  struct Span {
    std::int64_t start;
    std::int64_t end;
    bool kept;
  };
  // The first span is 2^64 - 1 long, which as a signed 64-bit difference would wrap to -1 and look
  // shorter than the settle time. The next two are 2^63 long, one more than the signed maximum,
  // and would wrap to the minimum. The last lasts exactly 5, the settle time itself, and so is not
  // kept.
  const std::vector<Span> spans = {
      {earliest, latest, true},
      {earliest, 0, true},
      {-1, latest, true},
      {earliest, earliest + 5, false},
  };
  for (const Span& span : spans) {
    SCOPED_TRACE(std::to_string(span.start) + " to " + std::to_string(span.end));
    // The settle time is 5 nanoseconds here, as the spans are raw trace times and not seconds.
    GroupComparison comparison(2, 5);
    EnvFields fields;
    fields.status = 1;
    // Host 0 holds the environment from `start`; host 1 from `end`.
    comparison.apply(0, EnvChange{env, std::nullopt, fields}, GroupMoment{span.start, true});
    // Host 1 takes the same fields, so the presence break ends here and no other one opens.
    comparison.apply(1, EnvChange{env, std::nullopt, fields}, GroupMoment{span.end, true});
    EXPECT_EQ(comparison.disagreementCount(), 0u);
    std::vector<ResolvedDisagreement> resolved;
    comparison.visitResolved([&](const ResolvedDisagreement& r) { resolved.push_back(r); });
    // Stops the test when the number is wrong, before the first entry is read.
    ASSERT_EQ(resolved.size(), span.kept ? 1u : 0u);
    if (span.kept) {
      EXPECT_EQ(resolved[0].start, span.start);
      EXPECT_EQ(resolved[0].end, span.end);
    }
  }
}

}  // namespace
