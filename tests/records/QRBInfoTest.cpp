/*
 * Covers how a text with %name% placeholders is filled from named parameters, and how later calls
 * change it. Parameters are infos themselves, so rendering has to stop after one level: inserted
 * text is copied as it stands. The remaining tests pin replacement by name, extension of the text,
 * assignment and the ready-made env parameter.
 */
#include "QRBFunctionalityCore/QRBInfo.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "RecordTestSupport.h"

namespace {

using QRB::QRBInfo;

struct RenderCase {
  const char* label;
  std::string text;
  std::vector<std::pair<std::string, std::string>> parameters;  // name, value
  std::string expected;
};

// Rendering is one pass. In "100% of %env%" the first two percent signs enclose " of ", which
// names no parameter; the first sign is kept as text and the second can still open %env%, giving
// "100% of E". Inserted values are not scanned again, so the value "%a%" for a cannot loop.
TEST(QRBInfoRender, FillsEachPlaceholderOnceFromLeftToRight) {
  const RenderCase cases[] = {
      {"one placeholder", "Agent started %env%", {{"env", "E"}}, "Agent started E"},
      {"placeholder used twice", "%a% and %a%", {{"a", "x"}}, "x and x"},
      {"adjacent placeholders", "%a%%b%", {{"a", "1"}, {"b", "2"}}, "12"},
      {"value holding a placeholder is not expanded", "[%a%]", {{"a", "%b%"}, {"b", "B"}}, "[%b%]"},
      {"value holding its own name is not expanded", "%a%", {{"a", "%a%"}}, "%a%"},
      {"unmatched placeholder stays", "to %nope% now", {{"env", "E"}}, "to %nope% now"},
      {"lone percent stays", "100% done", {}, "100% done"},
      {"lone percent before a placeholder", "100% of %env%", {{"env", "E"}}, "100% of E"},
      {"double percent stays", "50%% off", {}, "50%% off"},
      {"unterminated placeholder stays", "from %env", {{"env", "E"}}, "from %env"},
      {"empty value", "[%user%]", {{"user", ""}}, "[]"},
      {"empty template", "", {{"env", "E"}}, ""},
      {"no parameters", "%env%", {}, "%env%"},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.label);
    QRBInfo info(c.text, "", true);
    for (const auto& parameter : c.parameters) {
      // The table pairs hold name then value, while QRBInfo takes the text first and the name
      // second.
      info.setParameter(QRBInfo(parameter.second, parameter.first, false));
    }
    EXPECT_EQ(info.render(), c.expected);
  }
}

// The name inner is known to both infos, yet neither "deep" nor "top" may appear in the result.
TEST(QRBInfoRender, InsertsAParametersTextAsWrittenIgnoringItsOwnParameters) {
  QRBInfo nested("%inner%", "outer", true);
  nested.setParameter(QRBInfo("deep", "inner", false));
  QRBInfo info("[%outer%]", "", true);
  info.setParameter(nested);
  info.setParameter(QRBInfo("top", "inner", false));
  EXPECT_EQ(info.render(), "[%inner%]");
}

TEST(QRBInfo, SetParameterOfKnownNameReplacesItInPlace) {
  QRBInfo info("%a% %b% %c%", "", true);
  info.setParameter(QRBInfo("1", "a", false));
  info.setParameter(QRBInfo("2", "b", false));
  info.setParameter(QRBInfo("3", "c", false));
  // Keeps the second position but takes over the new text and the template flag.
  info.setParameter(QRBInfo("two", "b", true));

  const std::vector<QRBInfo> expected = {QRBInfo("1", "a", false), QRBInfo("two", "b", true),
                                         QRBInfo("3", "c", false)};
  EXPECT_EQ(info.getParameters(), expected);
  EXPECT_EQ(info.render(), "1 two 3");
}

TEST(QRBInfo, AddToMessageExtendsTheTemplateAndItsPlaceholders) {
  QRBInfo info("User %user%", "", true);
  info.setParameter(QRBInfo("alice", "user", false));
  // The user parameter set earlier stays valid for the longer text.
  info.addToMessage(" on %env%");
  info.setParameter(QRBInfo("E", "env", false));
  EXPECT_EQ(info.getText(), "User %user% on %env%");
  EXPECT_EQ(info.render(), "User alice on E");
}

TEST(QRBInfo, AssignmentReplacesTemplateAndParameters) {
  QRBInfo info("old %x%", "name", false);
  info.setParameter(QRBInfo("v", "x", false));
  info = QRBInfo("new", "", true);
  EXPECT_EQ(info.getText(), "new");
  EXPECT_EQ(info.getName(), "");
  EXPECT_TRUE(info.isTemplate());
  EXPECT_TRUE(info.getParameters().empty());
}

TEST(QRBEnvInfo, IsThePlainParameterEnvWithTheEidText) {
  const QRB::QRBEnvInfo env(QRBTest::envEid());
  EXPECT_EQ(env.getName(), "env");
  EXPECT_EQ(env.getText(), QRBTest::kEnvText);
  EXPECT_FALSE(env.isTemplate());
  EXPECT_TRUE(env.getParameters().empty());

  QRBInfo info("on %env%", "", true);
  info.setParameter(env);
  EXPECT_EQ(info.render(), "on " + QRBTest::kEnvText);
}

}  // namespace
