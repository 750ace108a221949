// What a refusal by a record's reader says: the element that is missing or
// malformed, for every record the replay tool reads.
#include <gtest/gtest.h>

#include <string>

#include "QRBFunctionalityCore/QRBParserFactory.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBTrace/QRBMessageText.h"
#include "qrbreplay/replay/AlertFactories.h"
#include "qrbreplay/replay/ReaderDiagnosis.h"

namespace {

using Factory = QRB::QRBDerivedParserFactory<QRB::QRBEventData, QRB::QRBEventData>;

// Complete elements, each child written as a pair of id and content. The cases combine them with a
// missing or broken one, so that the diagnosis has a known element to name.
const std::string kEnv = "[1866,{\"values\":[[1,\"e0000000-0000-4000-8000-000000000001\"]]}]";
const std::string kSource = "[1870,{\"values\":[[1,\"aaaaaaaa-0000-4000-8000-00000000000a\"]]}]";
const std::string kStatus = "{\"values\":[[1313,1],[1314,0]]}";

// Each message is well-formed text that its reader must refuse; the refused tree then goes to the
// diagnosis, whose whole sentence is compared.
TEST(ReaderDiagnosis, NamesTheElementThatIsMissingOrMalformed) {
  QRB::Replay::registerAlertFactories();
  const struct {
    const char* key;
    std::string message;
    // A fault inside a child that is present is expected ahead of a missing sibling: with 1312
    // complete, the missing 1311 is named, but once 1312 lacks its value 1313, that is named
    // although 1311 is missing too. The last case expects an escape character in a value to come
    // out as the visible text \x1b.
    std::string diagnosis;
  } cases[] = {
      {"env:status_event", "{}", "required child 1866 (environment) is missing"},
      {"env:status_event", "{\"children\":[" + kEnv + "]}",
       "required child 1870 (source environment) is missing"},
      {"env:status_event", "{\"children\":[" + kEnv + "," + kSource + ",[1312," + kStatus + "]]}",
       "required child 1311 (old status) is missing"},
      {"env:status_event",
       "{\"children\":[" + kEnv + "," + kSource + ",[1312,{\"values\":[[1314,0]]}]]}",
       "required value 1313 (status) is missing in child 1312 (new status)"},
      {"env:status_event",
       "{\"children\":[" + kEnv + "," + kSource + ",[1312,{\"values\":[[1313,\"1\"],[1314,0]]}]]}",
       "value 1313 (status) is a text in child 1312 (new status), where an integer is required"},
      {"env:config_event", "{\"children\":[[1866,{}]]}",
       "required value 1 (text) is missing in child 1866 (environment)"},
      {"env:config_event", "{\"children\":[" + kEnv + ",[1870,{\"values\":[[1,\"host-a\"]]}]]}",
       "child 1870 (source environment) is malformed: its value 1 is \"host-a\""},
      {"agent:startup_event", "{\"children\":[[1866,{\"values\":[[1,7]]}]]}",
       "value 1 (text) is an integer in child 1866 (environment), where a text is required"},
      {"agent:restart_event", "{\"children\":[" + kEnv + "]}",
       "required value 1402 (operator) is missing"},
      {"agent:audit_event", "{\"values\":[[2082,1]]}", "required value 2247 (user) is missing"},
      {"agent:audit_event", "{\"values\":[[2247,\"alice\"],[2082,\"logon\"]]}",
       "value 2082 (operation) is a text, where an integer is required"},
      {"agent:alert", "{\"values\":[[2300,-1]],\"children\":[" + kEnv + "]}",
       "value 2300 (alert type) is refused: -1"},
      {"agent:server_group_alert", "{\"children\":[" + kEnv + "]}",
       "required value 2300 (alert type) is missing"},
      {"agent:resource_alert",
       "{\"values\":[[2300,1]],\"children\":[[1866,{\"values\":[[1,\"\\u001b[2J\"]]}]]}",
       "child 1866 (environment) is malformed: its value 1 is \"\\x1b[2J\""},
  };
  for (const auto& c : cases) {
    // The key alone would not tell the cases apart, since env:status_event occurs five times.
    SCOPED_TRACE(std::string(c.key) + " " + c.message);
    Factory* factory = Factory::factoryInternalData()->findByKey(c.key);
    // A failed ASSERT ends the whole test, not just this case, so the pointer is not used when
    // null.
    ASSERT_NE(factory, nullptr);
    QRB::QRBMessageTree tree;
    QRB::QRBMessageTextError error;
    // Parsing has to succeed first, or the refusal would come from the text parser and not from
    // the record's reader.
    ASSERT_TRUE(QRB::parseMessageText(c.message, tree, &error)) << error.toString();
    QRB::QRBEventData* out = nullptr;
    // A result other than 0 is a refusal; a message the reader accepted would leave nothing to
    // diagnose.
    ASSERT_NE(factory->read(tree, out), 0) << "the case must be one the reader refuses";
    EXPECT_EQ(QRB::Replay::diagnoseReaderRefusal(*factory, tree), c.diagnosis);
  }
}

TEST(ReaderDiagnosis, IdsWithoutANameAreNumbers) {
  // An id with a known name gets it in parentheses; 4711 has none and stays a bare number, without
  // empty parentheses.
  EXPECT_EQ(QRB::Replay::describeElementId(1866), "1866 (environment)");
  EXPECT_EQ(QRB::Replay::describeElementId(4711), "4711");
}

}  // namespace
