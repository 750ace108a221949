// GroupSim: a group of agents run and recorded. Every agent receives every
// event published in the group, each in an order of its own within what the
// real system allows, and records what it delivered into a trace of its own.
//
//   QRB::Sim::GroupSimOptions options;
//   options.hosts = 3;
//   options.trace = "group.jsonl";           // group-aaaaaaaa.jsonl, group-bbbbbbbb.jsonl, ...
//   options.drop = QRB::Sim::Drop{QRB::Sim::groupHost(2), 11};   // one agent misses one event
//   QRB::Sim::GroupRun group(options);
//   group.play({QRB::Sim::loadScenario("examples/migration.jsonl")});
//   group.agent(0).environments();            // what the replay of its trace must give
//
// The agents: agent i runs on host groupHost(i) (aaaaaaaa-0000-4000-8000-00000000000a,
// bbbbbbbb-...-00000000000b, cccccccc-...-c and so on to f; from the seventh,
// 00000007-0000-4000-8000-000000000007, ...), with a cache, its updater and the
// dispatchers of AgentRun (AgentSim.h), and a recorder writing
// agentTrace(trace, host): the trace's name with the host's first eight digits
// before its extension ("group.jsonl" gives "group-aaaaaaaa.jsonl"), rotated by
// maxFileBytes and keepFiles as one agent's.
//
// The events: the scenarios' records, one after the other, are what the
// group publishes, event k (from 1) at start + k * pace. The sender of an
// event is the host it comes from (its "sourceEID"), or, for one that names
// none, the environment it is about (a host reporting itself, an alert). Each
// agent receives each event after a delay of its own, drawn from 0 to
// 4 * pace in steps of pace / 5 by the seed and the agent (a pace of 0: no
// delays, every agent in the group's order), but never before an earlier event of
// the same sender: so one sender's events reach every agent in order, and
// different senders' events are interleaved at random, differently on each
// agent. An agent records each event at the time it receives it. drop makes
// one agent never receive one event: the Nth the group publishes (the Nth
// record of the scenarios, comments not counted), whatever the order the
// agent would have received it in. Then each agent publishes its own
// housekeeping events (startup, restart, audit: AgentRun), which reach no
// cache, on its own host, a pace after its last event.
//
// All of it runs on the calling thread; the same options and scenarios give
// the same traces, times included.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AgentSim.h"
#include "QRBFunctionalityCore/QRBEID.h"

namespace QRB {
namespace Sim {

struct Drop {
  QRBEID host;
  std::uint64_t event;  // from 1, in the order the group publishes
};

struct GroupSimOptions {
  std::size_t hosts = 3;
  std::string trace = "agent-sim.jsonl";
  std::uint64_t seed = 0;
  std::chrono::nanoseconds pace = std::chrono::milliseconds(5);
  // 2026-12-25T12:00:00Z, in nanoseconds since 1970.
  std::int64_t start = std::int64_t(1798200000) * 1000000000;
  std::optional<Drop> drop;
  std::uint64_t maxFileBytes = std::uint64_t(64) << 20;
  std::size_t keepFiles = 4;
  int housekeeping = 0;
};

// The host of agent i of a group.
QRBEID groupHost(std::size_t index);
// The trace agent `host` records into, given the group's trace.
std::string agentTrace(const std::string& trace, const QRBEID& host);
// Who sends a record: its sourceEID, or the EID it is about when it has none.
QRBEID senderOf(const QRBEventData& record);

class GroupRun {
 public:
  // The agents and their recorders (std::system_error when a trace cannot be
  // opened). Their traces must be readied before (startTrace).
  explicit GroupRun(const GroupSimOptions& options);
  ~GroupRun();
  GroupRun(const GroupRun&) = delete;
  GroupRun& operator=(const GroupRun&) = delete;

  void play(const std::vector<Scenario>& scenarios);

  std::size_t agents() const { return runs.size(); }
  AgentRun& agent(std::size_t index) { return *runs[index]; }
  const QRBEID& host(std::size_t index) const { return hosts[index]; }
  const std::string& trace(std::size_t index) const { return traces[index]; }
  // The events the group published, and each agent received.
  std::size_t published() const { return publishedEvents; }
  std::size_t received(std::size_t index) const { return receivedEvents[index]; }

 private:
  GroupSimOptions options;
  std::vector<QRBEID> hosts;
  std::vector<std::string> traces;
  // Each agent's clock, read by its recorder.
  std::vector<std::unique_ptr<std::int64_t>> clocks;
  std::vector<std::unique_ptr<AgentRun>> runs;
  std::size_t publishedEvents = 0;
  std::vector<std::size_t> receivedEvents;
};

}  // namespace Sim
}  // namespace QRB
