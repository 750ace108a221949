// A disagreement that spans the whole range of trace times (the earliest and
// the latest a 64-bit count of nanoseconds holds) lasted longer than any
// settle time: it is kept as resolved, whatever its length does to a signed
// difference.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "qrbreplay/group/GroupComparison.h"

namespace {

using QRB::QRBEID;
using QRB::Replay::EnvChange;
using QRB::Replay::EnvFields;
using QRB::Replay::GroupComparison;
using QRB::Replay::GroupMoment;
using QRB::Replay::ResolvedDisagreement;

QRBEID eid(const char* text) {
  QRBEID parsed;
  QRBEID::fromString(text, parsed);
  return parsed;
}

TEST(GroupComparisonSpan, ADisagreementFromTheEarliestToTheLatestTimeIsResolved) {
  const QRBEID env = eid("e0000000-0000-4000-8000-000000000001");
  const std::int64_t earliest = std::numeric_limits<std::int64_t>::min();
  const std::int64_t latest = std::numeric_limits<std::int64_t>::max();
  struct Span {
    std::int64_t start;
    std::int64_t end;
    bool kept;
  };
  const std::vector<Span> spans = {
      {earliest, latest, true},
      {earliest, 0, true},
      {-1, latest, true},
      {earliest, earliest + 5, false},
  };
  for (const Span& span : spans) {
    SCOPED_TRACE(std::to_string(span.start) + " to " + std::to_string(span.end));
    GroupComparison comparison(2, 5);
    EnvFields fields;
    fields.status = 1;
    // Host 0 holds the environment from `start`; host 1 from `end`.
    comparison.apply(0, EnvChange{env, std::nullopt, fields}, GroupMoment{span.start, true});
    comparison.apply(1, EnvChange{env, std::nullopt, fields}, GroupMoment{span.end, true});
    EXPECT_EQ(comparison.disagreementCount(), 0u);
    std::vector<ResolvedDisagreement> resolved;
    comparison.visitResolved([&](const ResolvedDisagreement& r) { resolved.push_back(r); });
    ASSERT_EQ(resolved.size(), span.kept ? 1u : 0u);
    if (span.kept) {
      EXPECT_EQ(resolved[0].start, span.start);
      EXPECT_EQ(resolved[0].end, span.end);
    }
  }
}

}  // namespace
