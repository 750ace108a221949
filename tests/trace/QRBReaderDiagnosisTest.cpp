// What a refusal by a record's reader says: the line's type and the element
// that is missing or malformed, for each of the library's records. (The alert
// records, which the replay tool brings, are in tests/roundtrip, where the
// tool, the feeder and agent-sim are seen to agree.)
#include <gtest/gtest.h>

#include <string>

#include "QRBFunctionalityCore/QRBParserFactory.h"
#include "QRBMessage/QRBMessageTree.h"
#include "QRBTrace/QRBMessageText.h"
#include "QRBTrace/QRBReaderDiagnosis.h"

namespace {

using Factory = QRB::QRBDerivedParserFactory<QRB::QRBEventData, QRB::QRBEventData>;

// This and kSource are whole [id, message] pairs, ready to stand in a "children" list, so a case
// can supply the valid elements and leave only the one under test missing or wrong.
const std::string kEnv = "[1866,{\"values\":[[1,\"e0000000-0000-4000-8000-000000000001\"]]}]";
const std::string kSource = "[1870,{\"values\":[[1,\"aaaaaaaa-0000-4000-8000-00000000000a\"]]}]";
// Only the message of a status, without an id: the case wraps it as [1312,...] to make it a child.
const std::string kStatus = "{\"values\":[[1313,1],[1314,0]]}";

// Each message must parse as text and then be refused by its record's reader; only then is the
// diagnosis compared. Where several elements are at fault, one is named: with 1311 absent and 1312
// lacking its value 1313, the sentence is about 1312, so the new status is examined before the old
// one.
TEST(ReaderDiagnosis, NamesTheElementThatIsMissingOrMalformed) {
  const struct {
    const char* key;
    std::string message;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.message);
    Factory* factory = Factory::factoryInternalData()->findByKey(c.key);
    // Fatal, as the factory is dereferenced below.
    ASSERT_NE(factory, nullptr);
    QRB::QRBMessageTree tree;
    QRB::QRBMessageTextError error;
    // A text that fails to parse would leave no proper tree to diagnose, so the case ends here
    // with the parser's own error.
    ASSERT_TRUE(QRB::parseMessageText(c.message, tree, &error)) << error.toString();
    QRB::QRBEventData* out = nullptr;
    // Zero means that the record was read; a case the reader accepts has no refusal to explain.
    ASSERT_NE(factory->read(tree, out), 0) << "the case must be one the reader refuses";
    // The parentheses make a std::string first; without them, two character pointers would be
    // added, which does not compile.
    EXPECT_EQ(QRB::diagnoseReaderRefusal(c.key, *factory, tree), c.key + (": " + c.diagnosis));
  }
}

// The type is the caller's text: quoted printably like the message's texts.
TEST(ReaderDiagnosis, TheTypeIsQuotedPrintably) {
  Factory* factory = Factory::factoryInternalData()->findByKey("agent:restart_event");
  ASSERT_NE(factory, nullptr);
  // The factory was found by the real key, while the type passed here differs, so it serves as
  // text for the message. The one escape byte comes out as the four characters \x1b, and the empty
  // tree fails at the first required child.
  EXPECT_EQ(QRB::diagnoseReaderRefusal("agent:\x1b[2J", *factory, QRB::QRBMessageTree()),
            "agent:\\x1b[2J: required child 1866 (environment) is missing");
}

TEST(ReaderDiagnosis, IdsWithoutANameAreNumbers) {
  EXPECT_EQ(QRB::describeElementId(1866), "1866 (environment)");
  // An id without a name gets no empty parentheses after it.
  EXPECT_EQ(QRB::describeElementId(4711), "4711");
}

}  // namespace
