// What the timeline keeps (TimelineModel.h) stays within its bounds however
// long the trace, however many environments and hosts: the recorder fed
// lines straight, over a cache the test changes, as the replay would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnv.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "QRBFunctionalityCore/QRBEnvStatus.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "TimelineFeeder.h"
#include "qrbreplay/timeline/Timeline.h"

namespace {

using QRB::QRBEID;
using QRB::QRBEnv;
using QRB::QRBEnvStatus;
using QRB::Replay::TimelineModel;
using QRBTest::eidOf;
using QRBTest::Feeder;

std::size_t items(const TimelineModel& model) {
  std::size_t count = 0;
  for (const QRB::Replay::TimelineLane& lane : model.lanes) {
    count += lane.bands.items().size() + lane.journal.items().size() + lane.marks.items().size() +
             lane.labels.items().size();
  }
  return count;
}

// Busy lanes keep at most trackLimit(lanes) items a track: the first lanes,
// filled while they were few, are merged down when more come; each keeps its
// first item and its last, in line order.
TEST(TimelineModel, TracksStayWithinTheLimitOfTheirLaneCount) {
  QRB::Replay::TimelineRecorder recorder;
  Feeder feed(recorder);
  const QRBEID hostA = eidOf(0xaaaaaaaa, 1);
  const QRBEID hostB = eidOf(0xbbbbbbbb, 2);
  const auto busy = [&](std::uint32_t first, std::uint32_t last, int changes) {
    for (int change = 0; change < changes; ++change) {
      for (std::uint32_t env = first; env < last; ++env) {
        // A new status each line, and a new parent every third.
        feed.line(eidOf(0xe0000000, env), (change / 3) % 2 == 0 ? hostA : hostB, 1 + change % 2);
      }
    }
  };
  busy(0, 64, 1000);
  ASSERT_EQ(recorder.model().lanes.size(), 64u);
  EXPECT_EQ(recorder.model().lanes[0].marks.items().size(), 1000u) << "a few lanes keep it all";
  busy(64, 600, 300);
  const TimelineModel& model = recorder.model();
  ASSERT_EQ(model.lanes.size(), 600u);
  const std::size_t limit = QRB::Replay::trackLimit(600);
  EXPECT_EQ(limit, 128u);
  for (const QRB::Replay::TimelineLane& lane : model.lanes) {
    SCOPED_TRACE(lane.eid.toString());
    EXPECT_LE(lane.marks.items().size(), limit);
    EXPECT_LE(lane.bands.items().size(), limit);
    EXPECT_GE(lane.marks.items().size(), limit / 4) << "merged, not dropped";
    std::size_t previous = 0;
    for (const QRB::Replay::TimelineMark& mark : lane.marks.items()) {
      EXPECT_GT(mark.from, previous);
      previous = mark.from;
    }
    EXPECT_EQ(lane.marks.items().back().status, lane.status) << "the later one wins";
  }
  EXPECT_LE(items(model), 600 * 4 * limit);
  std::ostringstream svg;
  recorder.writeSvg(svg, "busy", feed.number);
  EXPECT_LT(svg.str().size(), std::size_t(4000000));
}

// Environments past the lane limit and hosts past the host table are
// counted, exactly up to kCountedExactly, and kept no further.
TEST(TimelineModel, EnvironmentsAndHostsPastTheTablesAreCountedNotKept) {
  QRB::Replay::TimelineRecorder recorder;
  Feeder feed(recorder);
  const std::uint32_t envs = QRB::Replay::kMaxTimelineLanes + QRB::Replay::kCountedExactly + 500;
  // Each environment under a host of its own: more hosts than the table
  // holds, all of them a drawn lane's parent at some line.
  for (std::uint32_t env = 0; env < envs; ++env) {
    feed.line(eidOf(0xe0000000, env), eidOf(0xaaaaaaaa, env % QRB::Replay::kMaxTimelineLanes), 1);
  }
  for (std::uint32_t host = 0; host < QRB::Replay::kMaxTimelineHosts + 300; ++host) {
    feed.line(eidOf(0xe0000000, host % 10), eidOf(0xbbbbbbbb, host), 1);
  }
  const TimelineModel& model = recorder.model();
  EXPECT_EQ(model.lanes.size(), QRB::Replay::kMaxTimelineLanes);
  EXPECT_EQ(model.leftOut.count(), QRB::Replay::kCountedExactly);
  EXPECT_TRUE(model.leftOut.more());
  EXPECT_EQ(model.hosts.size(), QRB::Replay::kMaxTimelineHosts);
  EXPECT_EQ(model.hostsLeftOut.count(), QRB::Replay::kMaxTimelineLanes + 300);
  EXPECT_FALSE(model.hostsLeftOut.more());

  std::ostringstream svg;
  recorder.writeSvg(svg, "many", feed.number);
  EXPECT_THAT(svg.str(), testing::HasSubstr("More than 10000 more environments are not drawn"));
  EXPECT_THAT(svg.str(), testing::HasSubstr("and 5348 more hosts, not listed"));
}

}  // namespace
