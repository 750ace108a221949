// The cache-maintenance rules as a stateful property: generated histories over
// a few hosts and environments, with migrations, hosts going down, and events
// that arrive twice, late or out of order. The cache is checked against the
// independent model (CacheModel.h) after every event.
//
// A failing history is shrunk to a short one and printed with the seed that
// reproduces it: RC_PARAMS="seed=<seed>" runs the same histories again. The
// regular suite runs about 1,000 histories; QRB_STRESS=1 (`make stress`) many
// more; RC_PARAMS="max_success=<n>" sets the number directly.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "CacheModel.h"
#include "QRBCommon/QRBLog.h"
#include "QRBFunctionalityCore/QRBEnvCache.h"
#include "QRBLibCore/QRBEnvCacheUpdater.h"
#include "StressMode.h"

namespace {

constexpr int kHosts = 3;
constexpr int kEnvs = 4;

// An event by indices into the world, so that it generates and shrinks as
// plain numbers. Subjects 0..3 are environments, 4..6 hosts; senders 0..2
// are hosts and 3 is none.
struct EventSpec {
  int kind = 0;  // 0 status, 1 config, 2 alert
  int subject = 0;
  int sender = 0;
  int status = 1;
  int transition = 0;
  bool withConfig = false;
  bool withVirtual = false;
  int alertForm = 0;
  int alertType = 0;
};

rc::Gen<EventSpec> eventSpec() {
  return rc::gen::exec([] {
    EventSpec e;
    e.kind = *rc::gen::weightedElement<int>({{4, 0}, {4, 1}, {2, 2}});
    e.subject =
        *rc::gen::weightedElement<int>({{8, 0}, {8, 1}, {8, 2}, {8, 3}, {1, 4}, {1, 5}, {1, 6}});
    e.sender = *rc::gen::weightedElement<int>({{4, 0}, {4, 1}, {4, 2}, {1, 3}});
    e.status = *rc::gen::element(1, 2, 3, 4, 0, QRB::QRBEnvStatus::StatusAbsent);
    e.transition = *rc::gen::inRange(0, 3);
    e.withConfig = *rc::gen::arbitrary<bool>();
    e.withVirtual = *rc::gen::weightedElement<bool>({{2, false}, {1, true}});
    e.alertForm = *rc::gen::inRange(0, 6);
    e.alertType = *rc::gen::inRange(0, 4);
    if (e.kind == 1 && e.subject >= kEnvs)
      e.subject %= kEnvs;  // configurations are of environments
    return e;
  });
}

std::ostream& operator<<(std::ostream& os, const EventSpec& e) {
  static const char* const kKinds[] = {"status", "config", "alert"};
  os << kKinds[e.kind] << "(subject " << e.subject;
  if (e.kind == 0) os << ", from " << e.sender << ", " << e.status << "/" << e.transition;
  if (e.kind == 1) {
    os << ", from " << e.sender << (e.withConfig ? ", config" : "")
       << (e.withVirtual ? ", virtual" : "");
  }
  if (e.kind == 2) os << ", form " << e.alertForm << ", type " << e.alertType;
  return os << ")";
}

// The library under test, the model it is held to, and the events so far.
struct System {
  System()
      : world(kHosts, kEnvs),
        cache(new QRB::QRBEnvCache),
        updater(new QRB::QRBEnvCacheUpdater(cache)) {}

  QRBTest::CacheEvent event(const EventSpec& spec) {
    QRBTest::CacheEvent e;
    e.kind = static_cast<QRBTest::CacheEvent::Kind>(spec.kind);
    e.eid = spec.subject < kEnvs ? world.envs[spec.subject] : world.hosts[spec.subject - kEnvs];
    e.source = spec.sender < kHosts ? world.hosts[spec.sender] : QRB::QRBEID();
    e.status = QRB::QRBEnvStatus(spec.status, spec.transition);
    if (spec.withConfig) e.config = world.newConfig();
    if (spec.withVirtual) e.virtualConfig = world.newVirtualConfig();
    e.alertForm = spec.alertForm;
    e.alertType = spec.alertType;
    return e;
  }

  void deliver(const QRBTest::CacheEvent& e) {
    model.apply(e);
    e.deliverTo(*updater);
    delivered.push_back(e);
    const std::string difference = QRBTest::compareCache(model, *cache, world);
    if (!difference.empty()) RC_FAIL("after " + e.describe() + ": " + difference);
  }

  QRB::LogCapture quiet;
  QRBTest::CacheWorld world;
  boost::intrusive_ptr<QRB::QRBEnvCache> cache;
  boost::intrusive_ptr<QRB::QRBEnvCacheUpdater> updater;
  QRBTest::CacheModel model;
  std::vector<QRBTest::CacheEvent> delivered;
  std::deque<QRBTest::CacheEvent> held;  // delayed events, not delivered yet
};

// What generation needs to know: how many events were delivered and held.
struct Counts {
  int delivered = 0;
  int held = 0;
};

using Command = rc::state::Command<Counts, System>;

struct Deliver : Command {
  EventSpec spec = *eventSpec();
  void apply(Counts& c) const override { ++c.delivered; }
  void run(const Counts&, System& s) const override { s.deliver(s.event(spec)); }
  void show(std::ostream& os) const override { os << "deliver " << spec; }
};

// The environment moves from one host to another: the new host reports it
// running and its configuration, then the old host reports it gone.
struct Migrate : Command {
  int env = *rc::gen::inRange(0, kEnvs);
  int from = *rc::gen::inRange(0, kHosts);
  int to = *rc::gen::inRange(0, kHosts);
  void apply(Counts& c) const override { c.delivered += 3; }
  void run(const Counts&, System& s) const override {
    EventSpec running{0, env, to, QRB::QRBEnvStatus::StatusRunning, 0};
    EventSpec config{1, env, to};
    config.withConfig = true;
    EventSpec gone{0, env, from, QRB::QRBEnvStatus::StatusAbsent, 0};
    for (const EventSpec& spec : {running, config, gone}) s.deliver(s.event(spec));
  }
  void show(std::ostream& os) const override {
    os << "migrate env " << env << " from host " << from << " to host " << to;
  }
};

// A host goes down: reported gone by an event that names no sender.
struct HostDown : Command {
  int host = *rc::gen::inRange(0, kHosts);
  void apply(Counts& c) const override { ++c.delivered; }
  void run(const Counts&, System& s) const override {
    s.deliver(s.event(EventSpec{0, kEnvs + host, kHosts, QRB::QRBEnvStatus::StatusAbsent, 0}));
  }
  void show(std::ostream& os) const override { os << "host " << host << " down"; }
};

struct Duplicate : Command {
  explicit Duplicate(const Counts& c)
      : back(*rc::gen::inRange(0, c.delivered > 0 ? c.delivered : 1)) {
    RC_PRE(c.delivered > 0);
  }
  int back;
  void checkPreconditions(const Counts& c) const override { RC_PRE(back < c.delivered); }
  void apply(Counts& c) const override { ++c.delivered; }
  void run(const Counts&, System& s) const override {
    s.deliver(s.delivered[s.delivered.size() - 1 - static_cast<std::size_t>(back)]);
  }
  void show(std::ostream& os) const override {
    os << "deliver again the event " << back << " back";
  }
};

// Held now, delivered later by Release: events delayed and reordered.
struct Hold : Command {
  EventSpec spec = *eventSpec();
  void apply(Counts& c) const override { ++c.held; }
  void run(const Counts&, System& s) const override { s.held.push_back(s.event(spec)); }
  void show(std::ostream& os) const override { os << "hold " << spec; }
};

struct Release : Command {
  explicit Release(const Counts& c) : which(*rc::gen::inRange(0, c.held > 0 ? c.held : 1)) {
    RC_PRE(c.held > 0);
  }
  int which;
  void checkPreconditions(const Counts& c) const override { RC_PRE(which < c.held); }
  void apply(Counts& c) const override {
    --c.held;
    ++c.delivered;
  }
  void run(const Counts&, System& s) const override {
    const QRBTest::CacheEvent e = s.held[static_cast<std::size_t>(which)];
    s.held.erase(s.held.begin() + which);
    s.deliver(e);
  }
  void show(std::ostream& os) const override { os << "release held event " << which; }
};

TEST(EnvCacheUpdaterProperty, GeneratedHistoriesFollowTheModelAfterEveryEvent) {
  rc::detail::TestParams params = rc::detail::configuration().testParams;
  const char* given = std::getenv("RC_PARAMS");
  if (given == nullptr || std::strstr(given, "max_success") == nullptr) {
    params.maxSuccess = QRBTest::stressScale(1000, 50000);
  }
  rc::detail::TestMetadata metadata;
  metadata.id = "EnvCacheUpdaterProperty/GeneratedHistoriesFollowTheModelAfterEveryEvent";
  metadata.description = metadata.id;

  const auto result = rc::detail::checkTestable(
      [] {
        System system;
        rc::state::check(Counts{}, system,
                         rc::state::gen::execOneOfWithArgs<Deliver, Deliver, Deliver, Migrate,
                                                           HostDown, Duplicate, Hold, Release>());
      },
      metadata, params);
  std::ostringstream report;
  rc::detail::printResultMessage(result, report);
  if (!result.template is<rc::detail::SuccessResult>()) {
    FAIL() << report.str() << "\nseed " << params.seed
           << ": run again with RC_PARAMS=\"seed=" << params.seed << "\"";
  }
  RecordProperty("histories", params.maxSuccess);
}

}  // namespace
