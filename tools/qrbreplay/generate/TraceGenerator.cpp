/*
 * Writes a pseudo-random trace to a stream and, alongside, works out the cache a replay of it
 * should end with. Generator::run first introduces the hosts, then starts the environments, then
 * lets step choose one event at a time for a random environment. The methods that write an event
 * also update that environment's EnvState, so the trace and the expected result advance together;
 * changing one without the other makes them disagree. Choices are drawn from one seeded generator,
 * so adding, removing or reordering a draw changes what follows for the same seed.
 */
#include "qrbreplay/generate/TraceGenerator.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <random>
#include <set>
#include <string>

#include "QRBFunctionalityCore/QRBEnvConfig.h"
#include "QRBLibCore/QRBDerivedParserFactoryT.h"
#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBMessage/QRBDefaultMap.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBTrace/QRBTraceLine.h"

namespace QRB {
namespace Replay {
namespace {

using AlertType = QRBAlertData::AlertType;

// Parallel to kCounterReasons: alert draws one index below 4 and uses it in both, so the two keep
// the same order and length.
const char* const kCounters[] = {"counter_cpu_share_used", "counter_memory_share_used",
                                 "counter_disk_share_used", "counter_network_used"};
const int kCounterReasons[] = {QRBAlertData::ReasonCpu, QRBAlertData::ReasonMemory,
                               QRBAlertData::ReasonDisk, QRBAlertData::ReasonGeneric};

// What the trace has told the cache about one environment so far, and the
// journal entry of a move in progress.
struct EnvState {
  // What run returns for this environment. During a move it still describes the old host's record;
  // the new host's news waits in the journaled fields.
  ExpectedEnv cached;
  // The index of cached.parent among the hosts, so that a move picks another
  // host without a search.
  std::size_t parentHost = 0;
  std::string name;  // the value 1 of its configuration
  // False before start and after stop; step then allows nothing but a restart, and run leaves the
  // environment out of the result.
  bool present = false;
  // A move: 0 none; 1 the new host sent its configuration; 2 and its status.
  int moveStage = 0;
  // This and the fields below mean something only while moveStage is above 0; they keep old values
  // after a move.
  std::size_t moveHost = 0;
  QRBEID moveTarget;
  QRBEnvStatus journaledStatus;
  bool journaledVirtualConfig = false;
};

// Good for one run, which appends to hosts and uses up the random sequence.
class Generator {
 public:
  Generator(const GeneratorOptions& options_, std::ostream& out_)
      : options(options_), out(out_), rng(options_.seed) {}

  std::vector<ExpectedEnv> run() {
    // The EIDs are drawn before anything else, so they depend on the seed and on the numbers of
    // hosts and environments, but not on the number of events.
    for (std::size_t i = 0; i < options.hosts; ++i) hosts.push_back(newEid());
    envs.resize(options.envs);
    for (EnvState& env : envs) env.cached.eid = newEid();

    // step never picks a host, so the state set in this loop is already final.
    std::vector<EnvState> hostStates(hosts.size());
    for (std::size_t i = 0; i < hosts.size() && out; ++i) {
      EnvState& host = hostStates[i];
      host.cached.eid = hosts[i];
      writeConfig(host.cached.eid, QRBEID(), "host-" + std::to_string(i + 1), false);
      writeStatus(host.cached.eid, QRBEID(), QRBEnvStatus(QRBEnvStatus::StatusRunning, 0),
                  QRBEnvStatus());
      host.present = true;
      host.cached.status = QRBEnvStatus(QRBEnvStatus::StatusRunning, 0);
      host.cached.config = true;
    }
    // Hosts and environments take two lines each and a step exactly one: 16 hosts, 1,000
    // environments and 1,000,000 events make 2*1016 + 1,000,000 = 1,002,032 lines.
    for (std::size_t i = 0; i < envs.size() && out; ++i) start(envs[i], i);
    for (std::size_t n = 0; n < options.events && out; ++n) step(envs[below(envs.size())]);
    // A stream that refused a line refuses every later one: stop there.
    if (!out) return {};

    std::vector<ExpectedEnv> expected;
    for (const EnvState& host : hostStates) expected.push_back(host.cached);
    for (const EnvState& env : envs) {
      // An environment caught in mid-move is listed under its old parent, since the move has not
      // yet replaced its record.
      if (env.present) expected.push_back(env.cached);
    }
    std::sort(expected.begin(), expected.end(),
              [](const ExpectedEnv& a, const ExpectedEnv& b) { return a.eid < b.eid; });
    return expected;
  }

 private:
  // Gives 0 to n-1 from exactly one draw. n must not be 0, as a remainder by zero is undefined.
  std::uint64_t below(std::uint64_t n) { return rng() % n; }
  bool chance(unsigned percent) { return below(100) < percent; }

  // A random version-4 GUID, never the empty one, never repeated.
  QRBEID newEid() {
    for (;;) {
      QRBGUIDBase::Bytes bytes;
      // Two statements, so that the order of the two draws is fixed.
      const std::uint64_t high = rng();
      const std::uint64_t low = rng();
      for (int i = 0; i < 8; ++i) {
        // The most significant byte comes first: i = 0 shifts by 56, i = 7 by 0.
        bytes[i] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
      }
      // The upper half of byte 6 becomes the version, so 0xab turns into 0x4b; byte 8 gets the
      // variant bits, so 0xff turns into 0xbf. These set bits are what rules out the empty GUID.
      bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
      bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
      const QRBEID eid{QRBGUIDBase(bytes)};
      if (used.insert(eid).second) return eid;
    }
  }

  std::size_t otherHost(std::size_t current) {
    // Steps 1 to size-1 places onwards, round the end, and so never lands on current: with 4 hosts
    // and current 3 it gives 0, 1 or 2. It needs at least two hosts, which step checks before a
    // move.
    return (current + 1 + below(hosts.size() - 1)) % hosts.size();
  }

  QRBEnvStatus randomStatus() {
    // Present and nonzero: running, stopped, paused or suspended.
    return QRBEnvStatus(static_cast<int>(1 + below(4)), chance(20) ? 1 : 0);
  }

  void start(EnvState& env, std::size_t index) {
    env.parentHost = static_cast<std::size_t>(below(hosts.size()));
    const QRBEID host = hosts[env.parentHost];
    const bool virtualConfig = chance(50);
    // Kept because a later move has to send the same name from the new host.
    env.name = "env-" + std::to_string(index + 1);
    writeConfig(env.cached.eid, host, env.name, virtualConfig);
    const QRBEnvStatus running(QRBEnvStatus::StatusRunning, 0);
    writeStatus(env.cached.eid, host, running, QRBEnvStatus());
    env.present = true;
    env.cached.parent = host;
    env.cached.status = running;
    env.cached.config = true;
    env.cached.virtualConfig = virtualConfig;
  }

  // Out of 100, an environment at rest gets 45 status changes, 15 alerts, 30 moves and 10 stops;
  // with a single host the moves become status changes. In mid-move it is 15 alerts, 15 status
  // changes and 70 steps of the move. A stop is not among these, so an absent status from the old
  // host can only mean that the move ends.
  void step(EnvState& env) {
    if (!env.present) return restart(env);
    if (env.moveStage > 0) {
      const unsigned pick = static_cast<unsigned>(below(100));
      if (pick < 15) return alert(env);
      if (pick < 30) return statusChange(env);
      return continueMove(env);
    }
    const unsigned pick = static_cast<unsigned>(below(100));
    if (pick < 45) return statusChange(env);
    if (pick < 60) return alert(env);
    if (pick < 90 && hosts.size() > 1) return beginMove(env);
    if (pick < 90) return statusChange(env);
    return stop(env);
  }

  // Not cached: a status event from a host inserts a record with that host as
  // parent, no configuration and no alerts.
  void restart(EnvState& env) {
    env.parentHost = static_cast<std::size_t>(below(hosts.size()));
    const QRBEID host = hosts[env.parentHost];
    const QRBEnvStatus running(QRBEnvStatus::StatusRunning, 0);
    writeStatus(env.cached.eid, host, running, QRBEnvStatus());
    env.present = true;
    env.cached.parent = host;
    env.cached.status = running;
    env.cached.alerts.fill(QRBAlertData::AlertNone);
    // Stays false until a move brings a configuration from the new host.
    env.cached.config = false;
    env.cached.virtualConfig = false;
  }

  void statusChange(EnvState& env) {
    const QRBEnvStatus next = randomStatus();
    // Sent by the cached parent, which in mid-move is still the old host, so journaledStatus is
    // left alone.
    writeStatus(env.cached.eid, env.cached.parent, next, env.cached.status);
    env.cached.status = next;
  }

  void stop(EnvState& env) {
    writeStatus(env.cached.eid, env.cached.parent, QRBEnvStatus(QRBEnvStatus::StatusAbsent, 0),
                env.cached.status);
    // The cached fields may go stale here: restart overwrites them, and an absent environment is
    // not returned.
    env.present = false;
  }

  void alert(EnvState& env) {
    const AlertType type = static_cast<AlertType>(below(4));
    const unsigned kind = static_cast<unsigned>(below(3));
    QRBMessageTree tree;
    std::string key;
    // Picks the slot of cached.alerts that the alert lands in. A plain alert and one on
    // counter_network_used share ReasonGeneric, so the later of them replaces the earlier.
    int reason = QRBAlertData::ReasonGeneric;
    if (kind == 0) {
      key = write(tree, QRBAlertData(env.cached.eid, type), QRBAlertData::Writer());
    } else if (kind == 1) {
      const std::size_t counter = static_cast<std::size_t>(below(4));
      key = write(tree, QRBResourceAlertData(env.cached.eid, type, kCounters[counter]),
                  QRBResourceAlertData::Writer());
      reason = kCounterReasons[counter];
    } else {
      key = write(tree, QRBServerGroupAlertData(env.cached.eid, type),
                  QRBServerGroupAlertData::Writer());
      reason = QRBAlertData::ReasonServerGroup;
    }
    out << formatTraceLine(key, tree.root()) << '\n';
    env.cached.alerts[reason] = type;
  }

  // Touches only the move fields; cached waits for the end of the move, which takes three lines in
  // total, this one and two from continueMove.
  void beginMove(EnvState& env) {
    env.moveHost = otherHost(env.parentHost);
    env.moveTarget = hosts[env.moveHost];
    env.journaledVirtualConfig = chance(50);
    // The new host describes the same environment.
    writeConfig(env.cached.eid, env.moveTarget, env.name, env.journaledVirtualConfig);
    // A journal entry made from a configuration event starts with no status.
    env.journaledStatus = QRBEnvStatus();
    env.moveStage = 1;
  }

  void continueMove(EnvState& env) {
    if (env.moveStage == 1) {
      const QRBEnvStatus running(QRBEnvStatus::StatusRunning, 0);
      writeStatus(env.cached.eid, env.moveTarget, running, QRBEnvStatus());
      env.journaledStatus = running;
      env.moveStage = 2;
      return;
    }
    // The old host reports it gone: the journal's record takes its place.
    writeStatus(env.cached.eid, env.cached.parent, QRBEnvStatus(QRBEnvStatus::StatusAbsent, 0),
                env.cached.status);
    env.cached.parent = env.moveTarget;
    env.parentHost = env.moveHost;
    env.cached.status = env.journaledStatus;
    // Alerts raised before or during the move go with the old record.
    env.cached.alerts.fill(QRBAlertData::AlertNone);
    env.cached.config = true;
    // A virtual configuration known before the move survives it: false from the new host and true
    // in the cache give true.
    env.cached.virtualConfig = env.journaledVirtualConfig || env.cached.virtualConfig;
    env.moveStage = 0;
  }

  void writeConfig(const QRBEID& eid, const QRBEID& source, const std::string& name,
                   bool withVirtualConfig) {
    QRBMessageTree content;
    content.writeString(name, 1);
    // One of 256, 512, 1024, 2048 or 4096. It differs between configurations of one environment
    // and is not tracked in EnvState.
    content.writeInt(static_cast<std::int32_t>(256 << below(5)), 2);
    const auto config = boost::make_shared<const QRBEnvConfig>(&content, 0);
    boost::shared_ptr<const QRBVEnvConfig> virtualConfig;
    if (withVirtualConfig) {
      QRBMessageTree vcontent;
      vcontent.writeString("container", 1);
      virtualConfig = boost::make_shared<const QRBVEnvConfig>(&vcontent);
    }
    QRBMessageTree tree;
    const std::string key = write(tree, QRBEnvConfigEvent(eid, source, config, virtualConfig),
                                  QRBEnvConfigEvent::Writer());
    out << formatTraceLine(key, tree.root()) << '\n';
  }

  void writeStatus(const QRBEID& eid, const QRBEID& source, const QRBEnvStatus& next,
                   const QRBEnvStatus& previous) {
    QRBMessageTree tree;
    const std::string key =
        write(tree, QRBEnvStatusEvent(eid, source, next, previous), QRBEnvStatusEvent::Writer());
    out << formatTraceLine(key, tree.root()) << '\n';
  }

  // Writes the record as its factory does and returns its registry key.
  template <class Record, class Writer>
  static std::string write(QRBMessageTree& tree, const Record& record, const Writer& writer) {
    // The key is made from the same Writer that fills the tree, so a line's type cannot differ
    // from its content.
    writeTypedValue(tree, record, writer);
    return makeParserFactoryKey(QRBDefaultMap::findNSID(Writer::getNSID()),
                                QRBDefaultMap::findTypeID(Writer::getTypeID()));
  }

  // A reference, so the options must outlive the generator; generateTrace uses it up within one
  // expression.
  const GeneratorOptions& options;
  std::ostream& out;
  std::mt19937_64 rng;
  // Hosts and environments share this set, so no environment gets the EID of a host.
  std::set<QRBEID> used;
  std::vector<QRBEID> hosts;
  std::vector<EnvState> envs;
};

}  // namespace

std::vector<ExpectedEnv> generateTrace(const GeneratorOptions& options, std::ostream& out) {
  // Either count at 0 would make below divide by zero. An empty result also comes from a stream
  // that failed, so a caller tells the two apart by the state of out.
  if (options.envs == 0 || options.hosts == 0) return {};
  return Generator(options, out).run();
}

}  // namespace Replay
}  // namespace QRB
