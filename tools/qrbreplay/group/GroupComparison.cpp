/*
 * Keeps, for each environment, how many hosts hold each distinct value of a field, and turns
 * changes in those tallies into disagreements that open and close. apply moves a host from its old
 * values to its new ones through count, then lets evaluate judge the fields that changed; evaluate
 * hands a disagreement that lasted long enough to keepResolved, which moves full batches to a
 * temporary file. ResolvedCursor reads the file first and the memory after it, which is the order
 * of closing.
 */
#include "qrbreplay/group/GroupComparison.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace QRB {
namespace Replay {
namespace {

// A resolved disagreement in the temporary file.
struct SpilledRecord {
  // Written and read back as raw bytes by the same process, so byte order does not matter; the
  // explicit padding aligns the two times without a hidden gap.
  QRBEID::Bytes env;
  std::uint8_t field;
  std::uint8_t padding[7];
  std::int64_t start;
  std::int64_t end;
};

}  // namespace

std::size_t GroupComparison::EidHash::operator()(const QRBEID& eid) const {
  const QRBEID::Bytes& bytes = eid.getBytes();
  std::uint64_t a;
  std::uint64_t b;
  std::memcpy(&a, bytes.data(), sizeof a);
  std::memcpy(&b, bytes.data() + 8, sizeof b);
  // Random EIDs are well mixed already; made ones (e0000000-...-000000000001)
  // differ in a few bytes at the end, which the multiplication spreads.
  return static_cast<std::size_t>((a ^ (b * 0x9e3779b97f4a7c15ULL)) * 0xff51afd7ed558ccdULL >> 7);
}

namespace {

// Whether [start, end] is longer than `settle`. The merged order never goes
// back, so end is not before start; their distance, unsigned, holds even the
// whole range of times (1677 to 2262), which a signed difference overflows.
bool lastedLonger(std::int64_t start, std::int64_t end, std::int64_t settle) {
  if (end < start) return false;
  // Unsigned subtraction gives the true distance across zero too: from -3 to 4 is 7. The limit
  // itself is not longer: with settle 5, a length of 5 is dropped and 6 is kept. A negative settle
  // keeps even a length of 0.
  const std::uint64_t lasted = static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(start);
  return settle < 0 || lasted > static_cast<std::uint64_t>(settle);
}

}  // namespace

GroupComparison::GroupComparison(std::size_t hosts, std::int64_t settleNanoseconds)
    : hostCount(hosts), settle(settleNanoseconds) {}

GroupComparison::~GroupComparison() {
  if (spill != nullptr) std::fclose(spill);
}

void GroupComparison::count(EnvState& state, GroupField field, const EnvFields& source, int by) {
  const FieldValue value = source.value(field);
  auto& tallies = state.tallies;
  auto at = std::lower_bound(tallies.begin(), tallies.end(), field,
                             [](const Tally& t, GroupField f) { return t.field < f; });
  for (auto it = at; it != tallies.end() && it->field == field; ++it) {
    if (!sameValue(field, it->value, value)) continue;
    if (by > 0) {
      ++it->hosts;
    } else if (--it->hosts == 0) {
      // The entry must go with its last host, since distinct counts entries, not hosts. The erase
      // invalidates the iterator, so the loop must not go on.
      tallies.erase(it);
    }
    return;
  }
  // A value no holder had: only a host that takes it can bring it. (A
  // decrement of a value nobody has would be a stream out of order; it is
  // ignored rather than counted below zero.)
  if (by > 0) {
    auto end = at;
    while (end != tallies.end() && end->field == field) ++end;
    // Going after the field's other values keeps the vector sorted for lower_bound. For kConfig
    // the handle is kept too, because the raw pointer must stay good after the EnvFields it came
    // from is gone.
    tallies.insert(end,
                   Tally{value, 1, field,
                         field == GroupField::kConfig ? source.config : QRBEnv::ConfigHandle()});
  }
}

std::size_t GroupComparison::distinct(const EnvState& state, GroupField field) {
  std::size_t n = 0;
  for (const Tally& tally : state.tallies) {
    if (tally.field == field) ++n;
  }
  return n;
}

void GroupComparison::evaluate(const QRBEID& env, EnvState& state, GroupField field,
                               GroupMoment at) {
  // With three hosts, present differs at one or two holders, but not at none or three. Another
  // field differs once two values have a tally; hosts without the environment have no say in it.
  const bool differ = field == GroupField::kPresent ? state.holders > 0 && state.holders < hostCount
                                                    : distinct(state, field) > 1;
  const std::size_t index = fieldIndex(field);
  const std::uint16_t bit = static_cast<std::uint16_t>(1u << index);
  const bool open = (state.open & bit) != 0;
  // Only a flip matters: while a disagreement lasts, further changes of the values leave its start
  // alone.
  if (differ == open) return;
  if (differ) {
    state.open |= bit;
    state.since[index] = at.time;
    if (at.timed) {
      state.sinceTimed |= bit;
    } else {
      state.sinceTimed &= static_cast<std::uint16_t>(~bit);
    }
    ++openCount;
    if (listener != nullptr) listener->disagreementOpened(env, field, at);
    return;
  }
  state.open &= static_cast<std::uint16_t>(~bit);
  --openCount;
  const GroupMoment start{state.since[index], (state.sinceTimed & bit) != 0};
  if (start.timed && at.timed && lastedLonger(start.time, at.time, settle)) {
    keepResolved(ResolvedDisagreement{env, field, start.time, at.time});
  }
  if (listener != nullptr) listener->disagreementClosed(env, field, start, at);
}

void GroupComparison::apply(std::size_t host, const EnvChange& change, GroupMoment at) {
  if (!change.before && !change.after) return;
  auto found = envs.find(change.env);
  if (found == envs.end()) {
    if (!change.after) return;  // it held nothing: nothing to take back
    found = envs.emplace(change.env, EnvState()).first;
  }
  EnvState& state = found->second;
  bool fieldChanged[kGroupFieldCount] = {};
  for (std::size_t i = 0; i < kValueFieldCount; ++i) {
    const GroupField field = groupField(i);
    if (change.before && change.after) {
      if (sameValue(field, change.before->value(field), change.after->value(field))) continue;
      // Taking the old value off first may empty its tally for a moment. That does not show as a
      // false close, because evaluate runs only after all fields are counted.
      count(state, field, *change.before, -1);
      count(state, field, *change.after, +1);
    } else if (change.before) {
      count(state, field, *change.before, -1);
    } else {
      count(state, field, *change.after, +1);
    }
    fieldChanged[i] = true;
  }
  if (!change.before) ++state.holders;
  if (!change.after && state.holders > 0) --state.holders;
  fieldChanged[fieldIndex(GroupField::kPresent)] = !change.before || !change.after;
  // Comes before the fields are judged, so a listener sees a change ahead of the disagreements it
  // opens or closes.
  if (listener != nullptr) listener->changeApplied(host, change, at);
  for (std::size_t i = 0; i < kGroupFieldCount; ++i) {
    if (fieldChanged[i]) evaluate(change.env, state, groupField(i), at);
  }
  // When the last holder leaves, its values have been taken back and evaluate has closed what was
  // open, so erasing the state loses no open disagreement and openCount stays right.
  if (state.holders == 0) envs.erase(found);
}

std::vector<OpenDisagreement> GroupComparison::disagreements() const {
  std::vector<OpenDisagreement> list;
  list.reserve(openCount);
  for (const auto& [env, state] : envs) {
    if (state.open == 0) continue;
    for (std::size_t i = 0; i < kGroupFieldCount; ++i) {
      const std::uint16_t bit = static_cast<std::uint16_t>(1u << i);
      if ((state.open & bit) == 0) continue;
      OpenDisagreement open{env, groupField(i), std::nullopt};
      if ((state.sinceTimed & bit) != 0) open.since = state.since[i];
      list.push_back(open);
    }
  }
  std::sort(list.begin(), list.end(), [](const OpenDisagreement& a, const OpenDisagreement& b) {
    if (a.env != b.env) return a.env < b.env;
    return a.field < b.field;
  });
  return list;
}

void GroupComparison::keepResolved(const ResolvedDisagreement& disagreement) {
  resolved.push_back(disagreement);
  // Records go out in batches of 65536, about 2.6 MB each; after a failure the list just grows in
  // memory.
  if (resolved.size() < kResolvedInMemory || spillFailed) return;
  if (spill == nullptr) spill = std::tmpfile();
  if (spill == nullptr) {
    spillFailed = true;  // no temporary file: they stay in memory
    return;
  }
  std::size_t written = 0;
  for (const ResolvedDisagreement& r : resolved) {
    SpilledRecord record{};
    record.env = r.env.getBytes();
    record.field = static_cast<std::uint8_t>(r.field);
    record.start = r.start;
    record.end = r.end;
    if (std::fwrite(&record, sizeof record, 1, spill) != 1) break;
    ++written;
  }
  if (written < resolved.size() || std::fflush(spill) != 0) {
    // A full disk: what the file holds stays there, the rest in memory.
    spillFailed = true;
    std::clearerr(spill);
    return;
  }
  // Advanced only once the whole batch is written and flushed. Part of a failed batch may be in
  // the file, but the cursor does not read past spilled and the batch is still in memory, so no
  // record is listed twice.
  spilled += written;
  resolved.clear();
}

GroupComparison::ResolvedCursor GroupComparison::resolvedCursor() const {
  if (spill != nullptr) std::fflush(spill);
  ResolvedCursor cursor;
  cursor.owner = this;
  return cursor;
}

bool GroupComparison::ResolvedCursor::next(ResolvedDisagreement& out) {
  if (owner == nullptr) return false;
  if (at < owner->spilled) {
    // Read by position, so that cursors do not move each other.
    SpilledRecord record;
    if (::pread(::fileno(owner->spill), &record, sizeof record,
                static_cast<off_t>(at * sizeof record)) != static_cast<ssize_t>(sizeof record)) {
      throw std::runtime_error(
          "cannot read back the resolved disagreements kept in a temporary file");
    }
    ++at;
    out = ResolvedDisagreement{QRBEID(QRBGUIDBase(record.env)),
                               static_cast<GroupField>(record.field), record.start, record.end};
    return true;
  }
  // The position runs on across both stores: with 65536 records spilled, position 65538 is
  // resolved[2].
  const std::size_t index = at - owner->spilled;
  if (index >= owner->resolved.size()) return false;
  out = owner->resolved[index];
  ++at;
  return true;
}

void GroupComparison::visitResolved(
    const std::function<void(const ResolvedDisagreement&)>& visit) const {
  ResolvedCursor cursor = resolvedCursor();
  ResolvedDisagreement r;
  while (cursor.next(r)) visit(r);
}

}  // namespace Replay
}  // namespace QRB
