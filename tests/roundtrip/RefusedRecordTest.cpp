// A record that its reader refuses, worded alike by the three that read
// traces: qrbreplay's replayer, QRBTraceFeeder and agent-sim's scenarios (all
// through QRBTrace/QRBReaderDiagnosis.h), for the library's records and the
// alert records the tool brings.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "AgentSim.h"
#include "QRBTesting/QRBTraceFeeder.h"
#include "qrbreplay/replay/AlertFactories.h"
#include "qrbreplay/replay/Replayer.h"

namespace {

// A child entry, id 1866, whose value 1 is a well-formed id. Cases splice it in so that the
// environment passes and the refusal comes from another part of the record.
const std::string kEnv = "[1866,{\"values\":[[1,\"e0000000-0000-4000-8000-000000000001\"]]}]";

// Both arguments are pasted in unescaped, and message must already be JSON: "env:status_event"
// with "{}" gives {"type":"env:status_event","message":{}}.
std::string lineOf(const std::string& type, const std::string& message) {
  return "{\"type\":\"" + type + "\",\"message\":" + message + "}";
}

TEST(RefusedRecord, TheToolTheFeederAndAgentSimGiveTheSameReason) {
  // Neither the feeder nor loadScenario is handed any factories, so this registration has to come
  // before the first case is read.
  QRB::Replay::registerAlertFactories();
  std::string folder = testing::TempDir() + "qrb-refused-XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const struct {
    std::string line;
    std::string reason;
  } cases[] = {
      {lineOf("env:status_event", "{}"),
       "env:status_event: required child 1866 (environment) is missing"},
      {lineOf("env:config_event", "{\"children\":[" + kEnv + ",[1870,{\"values\":[[1,\"host-a\"]]}]]}"),
       "env:config_event: child 1870 (source environment) is malformed: its value 1 is "
       "\"host-a\""},
      {lineOf("agent:audit_event", "{\"values\":[[2247,\"alice\"],[2082,\"logon\"]]}"),
       "agent:audit_event: value 2082 (operation) is a text, where an integer is required"},
      {lineOf("agent:alert", "{\"values\":[[2300,-1]],\"children\":[" + kEnv + "]}"),
       "agent:alert: value 2300 (alert type) is refused: -1"},
      {lineOf("agent:server_group_alert", "{\"children\":[" + kEnv + "]}"),
       "agent:server_group_alert: required value 2300 (alert type) is missing"},
      {lineOf("agent:resource_alert",
              "{\"values\":[[2300,1]],\"children\":[[1866,{\"values\":[[1,\"\\u001b[2J\"]]}]]}"),
       "agent:resource_alert: child 1866 (environment) is malformed: its value 1 is "
       "\"\\x1b[2J\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string replayed;
    {
      std::ostringstream out;
      QRB::Replay::ReplayOptions options;
      options.printLog = false;
      QRB::Replay::Replayer replayer(out, options);
      EXPECT_EQ(replayer.replayLine(c.line, 1, replayed), QRB::Replay::Replayer::kRefused);
    }
    const QRB::QRBTraceFeedResult fed = QRB::QRBTraceFeeder().feedLines({c.line});
    // Fatal, because refused[0] is read below and must exist.
    ASSERT_EQ(fed.refused.size(), 1u);

    const std::string scenario = folder + "/scenario.jsonl";
    std::ofstream(scenario) << "# a scenario\n" << c.line << "\n";
    std::string loaded;
    try {
      QRB::Sim::loadScenario(scenario);
      ADD_FAILURE() << "agent-sim took the line";
    } catch (const QRB::Sim::ScenarioError& e) {
      loaded = e.what();
    }

    EXPECT_EQ(replayed, c.reason);
    EXPECT_EQ(fed.refused[0].reason, c.reason);
    // Only the scenario loader puts the path and line number before the shared reason.
    EXPECT_EQ(loaded, scenario + ":2: " + c.reason);
  }
  // With an error code passed in, a failed removal is ignored instead of throwing out of the test.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
