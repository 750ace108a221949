// GroupComparison: where the caches of a group's hosts differ, and since when,
// fed each host's changes in the merged time order of all hosts' lines.
//
//   QRB::Replay::GroupComparison comparison(hosts, 5 * kNanosecondsPerSecond);
//   comparison.apply(host, change, QRB::Replay::GroupMoment{time, true});  // in merged order
//   for (const auto& d : comparison.disagreements()) print(d.env, d.field, d.since);
//   comparison.visitResolved([](const ResolvedDisagreement& r) { ... });
//
// An environment is compared while any host holds it. A field of it
// disagrees when the hosts that hold it do not all have the same value
// (EnvFields.h); `present` disagrees when some hosts hold it and others do
// not. A disagreement opens at the change that made the values differ and
// lasts, without a break, until the change that made them the same again:
// its `since` is the time of the line that opened it, or none when that line
// had no time of its own. One that closes after lasting longer than the
// settle time (both ends with times) is kept as resolved, with its start and
// end; shorter ones, and those whose length is not known, are not.
//
// Memory: per environment held by some host, the distinct values of each
// field with how many hosts have each, and the open disagreements' starts;
// nothing per host, nothing that grows with the trace. Resolved
// disagreements are the report's own list: past kResolvedInMemory of them
// they go to an unnamed temporary file (tmpfile), 40 bytes each.
//
// Listener (ComparisonListener): told of every change applied and every
// disagreement that opens or closes, in merged order, on the thread that
// applies: for a writer that draws a group (a timeline, a page) without
// keeping anything here.
//
// One thread at a time, like the merge that feeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "qrbreplay/group/EnvFields.h"

namespace QRB {
namespace Replay {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

// Where in the merged order: the time a line counts at, and whether it is
// the line's own (a line without a time counts at its host's time so far).
struct GroupMoment {
  std::int64_t time = 0;
  bool timed = false;
};

// What one line of a host did to one environment of its cache: the compared
// fields before and after, empty where the host did not hold it.
struct EnvChange {
  QRBEID env;
  std::optional<EnvFields> before;
  std::optional<EnvFields> after;
};

struct OpenDisagreement {
  QRBEID env;
  GroupField field;
  std::optional<std::int64_t> since;
};

struct ResolvedDisagreement {
  QRBEID env;
  GroupField field;
  std::int64_t start;
  std::int64_t end;
};

class ComparisonListener {
 public:
  virtual ~ComparisonListener() = default;
  virtual void changeApplied(std::size_t host, const EnvChange& change, GroupMoment at) {
    (void)host;
    (void)change;
    (void)at;
  }
  virtual void disagreementOpened(const QRBEID& env, GroupField field, GroupMoment at) {
    (void)env;
    (void)field;
    (void)at;
  }
  virtual void disagreementClosed(const QRBEID& env, GroupField field, GroupMoment start,
                                  GroupMoment end) {
    (void)env;
    (void)field;
    (void)start;
    (void)end;
  }
};

constexpr std::size_t kResolvedInMemory = 65536;

class GroupComparison {
 public:
  GroupComparison(std::size_t hosts, std::int64_t settleNanoseconds);
  ~GroupComparison();
  GroupComparison(const GroupComparison&) = delete;
  GroupComparison& operator=(const GroupComparison&) = delete;

  // `change` of one of the hosts, 0 to hosts-1; its before must be what that
  // host held (what its last change left).
  void apply(std::size_t host, const EnvChange& change, GroupMoment at);
  // Not owned; null for none.
  void setListener(ComparisonListener* listener_) { listener = listener_; }

  // Environments that some host holds.
  std::size_t environments() const { return envs.size(); }
  // The open disagreements, by environment (EID order), then field.
  std::vector<OpenDisagreement> disagreements() const;
  std::size_t disagreementCount() const { return openCount; }
  // The resolved disagreements, in the order they closed.
  void visitResolved(const std::function<void(const ResolvedDisagreement&)>& visit) const;
  std::size_t resolvedCount() const { return resolved.size() + spilled; }

  // The resolved disagreements one at a time, in the order they closed; valid
  // while the comparison lives and changes no more.
  class ResolvedCursor {
   public:
    bool next(ResolvedDisagreement& out);

   private:
    friend class GroupComparison;
    const GroupComparison* owner = nullptr;
    std::size_t at = 0;
  };
  ResolvedCursor resolvedCursor() const;

  struct EidHash {
    std::size_t operator()(const QRBEID& eid) const;
  };

 private:
  struct Tally {
    FieldValue value;
    std::uint32_t hosts;
    GroupField field;
    QRBEnv::ConfigHandle kept;  // what value.config points to, for kConfig
  };
  struct EnvState {
    std::vector<Tally> tallies;  // by field, then in the order values came
    std::uint32_t holders = 0;
    std::uint16_t open = 0;        // a bit per field
    std::uint16_t sinceTimed = 0;  // a bit per field: `since` is a line's own time
    std::int64_t since[kGroupFieldCount] = {};
  };

  // One host more (by > 0) or less with the value of `field` in `source`.
  static void count(EnvState& state, GroupField field, const EnvFields& source, int by);
  static std::size_t distinct(const EnvState& state, GroupField field);
  void evaluate(const QRBEID& env, EnvState& state, GroupField field, GroupMoment at);
  void keepResolved(const ResolvedDisagreement& disagreement);

  std::size_t hostCount;
  std::int64_t settle;
  ComparisonListener* listener = nullptr;
  std::unordered_map<QRBEID, EnvState, EidHash> envs;
  std::size_t openCount = 0;
  std::vector<ResolvedDisagreement> resolved;
  std::FILE* spill = nullptr;
  std::size_t spilled = 0;
  bool spillFailed = false;
};

}  // namespace Replay
}  // namespace QRB
