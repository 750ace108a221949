// A synthetic trace of environments that start, change status, raise alerts,
// stop and move between the hosts of a group, for demos, tests and
// benchmarks.
//
//   QRB::Replay::GeneratorOptions options;
//   options.envs = 100; options.hosts = 4; options.events = 10000; options.seed = 7;
//   std::vector<QRB::Replay::ExpectedEnv> expected = QRB::Replay::generateTrace(options, out);
//
// The trace (QRBTrace/QRBTraceLine.h format, every message written by the
// library's own factories) has, in order:
//   - for each host: a configuration and a running status event, sent by no
//     host (the sending EID is empty), so the host is cached without parent;
//   - for each environment: a configuration and a running status event from a
//     random host;
//   - `events` further events, each about a random environment: a status
//     change from its host; an alert (plain, resource or server-group) of a
//     random type; a stop (its host reports it absent; it is removed), after
//     which a later event starts it again on a random host; or the three steps
//     of a move to another host: the new host's configuration event and its
//     status event (both journaled), then the old host reporting the
//     environment absent, which makes the journal restore it under the new
//     host. Events of other environments interleave with the steps of a move,
//     and the old host may still report status changes and alerts meanwhile.
// So the trace has 2 * (hosts + envs) + events lines, every one of which
// replays.
//
// The result is the cache the trace must produce, by the library's rules,
// sorted by EID: the tests replay the trace and compare. Note that a
// completed move replaces the record by the journal's, so the alerts raised
// before it are not carried over.
//
// The output depends only on the options: the generator draws from its own
// std::mt19937_64 (whose sequence the C++ standard fixes) with no
// platform-dependent distributions. Not supported: hosts that go down, audit
// and start-up records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEnvStatus.h"

namespace QRB {
namespace Replay {

struct GeneratorOptions {
  std::size_t envs = 10;
  std::size_t hosts = 3;
  std::size_t events = 100;
  std::uint64_t seed = 1;
};

struct ExpectedEnv {
  QRBEID eid;
  QRBEID parent;
  QRBEnvStatus status;
  std::array<QRBAlertData::AlertType, QRBAlertData::kReasonCount> alerts{};
  bool config = false;
  bool virtualConfig = false;
};

// Writes the trace, one line per event. `envs` and `hosts` must be at least 1.
// Stops at the first line `out` refuses (a full disk): the result is then
// empty, and `out` stays failed for the caller to report.
std::vector<ExpectedEnv> generateTrace(const GeneratorOptions& options, std::ostream& out);

}  // namespace Replay
}  // namespace QRB
