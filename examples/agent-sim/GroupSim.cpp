/*
 * Plays one list of events to several simulated agents in turn, each in an order drawn for it. The
 * constructor gives each agent a host, a trace name and a clock, and builds its AgentRun around
 * them. play then works out when each event reaches an agent, sorts by that time and moves the
 * agent's clock before each publish, so the recorder reads simulated time. The per-agent vectors
 * all share one index, the agent's position in the group.
 */
#include "GroupSim.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <utility>

#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBLibCore/QRBEnvEvents.h"

namespace QRB {
namespace Sim {

// Letters stop at index 5, 'f', the last hexadecimal digit; index 6 becomes 00000007.
QRBEID groupHost(std::size_t index) {
  char text[40];
  if (index < 6) {
    const char digit = static_cast<char>('a' + index);
    const std::string first(8, digit);
    std::snprintf(text, sizeof text, "%s-0000-4000-8000-00000000000%c", first.c_str(), digit);
  } else {
    std::snprintf(text, sizeof text, "%08zx-0000-4000-8000-%012zx", index + 1, index + 1);
  }
  QRBEID host;
  QRBEID::fromString(text, host);
  return host;
}

std::string agentTrace(const std::string& trace, const QRBEID& host) {
  const std::string tag = "-" + host.toString().substr(0, 8);
  const std::size_t slash = trace.find_last_of('/');
  const std::size_t dot = trace.find_last_of('.');
  // A dot starts an extension only inside the last path component and not as its first character:
  // "run.d/trace" gives "run.d/trace-aaaaaaaa", and ".trace" gives ".trace-aaaaaaaa".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1)) {
    return trace + tag;
  }
  return trace.substr(0, dot) + tag + trace.substr(dot);
}

QRBEID senderOf(const QRBEventData& record) {
  if (const auto* config = dynamic_cast<const QRBEnvConfigEvent*>(&record)) {
    return config->sourceEID.isValid() ? config->sourceEID : config->eid;
  }
  if (const auto* status = dynamic_cast<const QRBEnvStatusEvent*>(&record)) {
    return status->sourceEID.isValid() ? status->sourceEID : status->eid;
  }
  if (const auto* alert = dynamic_cast<const QRBAlertData*>(&record)) return alert->eid;
  // Records of other types share this default EID, so play keeps them in order among themselves as
  // if one sender had sent them.
  return QRBEID();
}

GroupRun::GroupRun(const GroupSimOptions& options_)
    : options(options_), receivedEvents(options_.hosts, 0) {
  for (std::size_t i = 0; i < options.hosts; ++i) {
    hosts.push_back(groupHost(i));
    traces.push_back(agentTrace(options.trace, hosts.back()));
    // Held by pointer so that the address captured by the recorder's clock stays put while the
    // vector grows. The member order matters too: clocks is declared before runs, so it is
    // destroyed after them.
    clocks.push_back(std::make_unique<std::int64_t>(options.start));
    QRBTraceRecorderOptions recording;
    recording.path = traces.back();
    recording.maxFileBytes = options.maxFileBytes;
    recording.keepFiles = options.keepFiles;
    recording.host = hosts.back();
    const std::int64_t* clock = clocks.back().get();
    recording.clock = [clock] { return *clock; };
    runs.push_back(std::make_unique<AgentRun>(recording));
  }
}

GroupRun::~GroupRun() = default;

void GroupRun::play(const std::vector<Scenario>& scenarios) {
  std::vector<boost::shared_ptr<QRBEventData>> events;
  for (const Scenario& scenario : scenarios) {
    events.insert(events.end(), scenario.events.begin(), scenario.events.end());
  }
  publishedEvents = events.size();
  const std::int64_t pace = options.pace.count();
  for (std::size_t a = 0; a < runs.size(); ++a) {
    // An agent's own draw: the same seed gives each agent its own order.
    std::mt19937_64 random(options.seed * 0x9e3779b97f4a7c15ULL + a);
    // Delays in steps of a fifth of the pace (a millisecond by default), so
    // that times read easily.
    const std::int64_t step = pace / 5;
    std::uniform_int_distribution<std::int64_t> steps(0, 20);
    std::map<QRBEID, std::int64_t> lastFrom;
    std::vector<std::pair<std::int64_t, std::size_t>> arrivals;
    for (std::size_t k = 0; k < events.size(); ++k) {
      const std::int64_t published = options.start + static_cast<std::int64_t>(k + 1) * pace;
      std::int64_t arrival = published + steps(random) * step;
      const QRBEID sender = senderOf(*events[k]);
      auto last = lastFrom.find(sender);
      // With a pace of 5 ms, a first event delayed by 20 ms arrives at start + 25 ms; a second
      // from the same sender, undelayed, would arrive at start + 10 ms and is moved to 25 ms plus
      // 1 ns.
      if (last != lastFrom.end()) arrival = std::max(arrival, last->second + 1);
      lastFrom[sender] = arrival;
      // Tested after the draw and the update of lastFrom, so dropping an event leaves the arrival
      // times of the others unchanged.
      const bool dropped = options.drop && options.drop->host == hosts[a] &&
                           options.drop->event == static_cast<std::uint64_t>(k + 1);
      if (!dropped) arrivals.emplace_back(arrival, k);
    }
    // Pairs compare by arrival, then by k, so events arriving together keep the order of
    // publication.
    std::sort(arrivals.begin(), arrivals.end());
    std::int64_t& now = *clocks[a];
    for (const auto& [arrival, k] : arrivals) {
      now = arrival;
      runs[a]->publish(events[k]);
      ++receivedEvents[a];
    }
    now += pace;
    runs[a]->housekeeping(options.housekeeping, hosts[a]);
  }
}

}  // namespace Sim
}  // namespace QRB
