// qrbreplay(1), rendered by man as a reader sees it: every section a reader
// looks for, the three forms of the command, and the same options, exit
// codes and files as --help, word for word.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ToolTestSupport.h"
#include "qrbreplay/cli/ReplayTool.h"
#include "qrbreplay/cli/ToolCommandLine.h"
#include "qrbreplay/cli/ToolHelp.h"

namespace {

using namespace QRBTest;
using testing::HasSubstr;

// Runs of spaces as one.
std::string words(const std::string& text) {
  // Newlines count as spaces, and none are kept at either end: "  a \n b " becomes "a b". Texts
  // wrapped at different widths can so be compared.
  std::string out;
  for (const char c : text) {
    if (c == ' ' || c == '\n') {
      // Nothing is added while `out` is empty, which drops leading spaces, or after a space, which
      // joins a run into one.
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// "--name ARG" -> its description, from the help's option lines.
std::map<std::string, std::string> helpOptions(const std::string& help) {
  std::map<std::string, std::string> options;
  // The option whose description is being read; empty while no option is open.
  std::string current;
  for (const std::string& line : linesOf(help)) {
    // An option line starts with two spaces and a dash, or with six spaces when it has only a long
    // name. rfind at position 0 is a test for a prefix.
    const bool named = line.rfind("  -", 0) == 0 || line.rfind("      --", 0) == 0;
    if (named) {
      const std::size_t start = line.find('-');
      // Two spaces in a row end the names, while single ones belong to them: "  -x, --long ARG
      // Does it" gives the key "-x, --long ARG". Names too long for their column have no
      // description on this line and get it from the next.
      const std::size_t end = line.find("  ", start);
      current = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
      options[current] = end == std::string::npos ? "" : line.substr(end);
    } else if (!current.empty() && line.rfind(std::string(25, ' '), 0) == 0) {
      // A line indented by 25 spaces or more continues the description above it.
      options[current] += " " + line;
    } else {
      // Any other line closes the option, so that later indented text is not added to the last
      // one.
      current.clear();
    }
  }
  for (auto& option : options) option.second = words(option.second);
  return options;
}

// The map sorts sections by name, so `order` keeps the sequence in which the page shows them.
struct Page {
  std::string text;  // as man renders it
  std::map<std::string, std::string> sections;
  std::vector<std::string> order;
};

Page render(const std::string& roff) {
  Page page;
  const std::string source = writeTempFile(roff, ".1");
  const std::string warnings = writeTempFile("", ".txt");
  // The shell takes the first argument after the script as $0 and the second as $1. A pipeline's
  // exit code is that of its last command, col, so trouble in man has to show in the warnings
  // file. col -bx removes overstriking and turns tabs into spaces, and the width of 200 leaves
  // room for the long example line.
  const ProcessResult r =
      runProcess({"/bin/sh", "-c", "MANWIDTH=200 man --warnings -l \"$0\" 2>\"$1\" | col -bx",
                  source, warnings});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(warnings), "") << "groff's warnings on the page";
  page.text = r.out;
  std::string section;
  for (const std::string& line : linesOf(r.out)) {
    if (!line.empty() && line[0] != ' ') {
      // The page's header and footer also start in the first column and would otherwise be taken
      // for sections.
      if (line.rfind("QRBREPLAY(1)", 0) == 0 || line.rfind("QRBLibCore ", 0) == 0) continue;
      section = line;
      page.order.push_back(section);
      continue;
    }
    page.sections[section] += line + "\n";
  }
  return page;
}

class ManPage : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test's body from running, so a machine without these programs
    // reports a skip and not a failure.
    if (std::system("command -v man >/dev/null 2>&1 && command -v col >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "man and col are not installed here (Debian packages man-db and "
                      "bsdextrautils, which scripts/install-deps.sh installs)";
    }
  }
};

TEST_F(ManPage, HasTheSectionsAReaderLooksFor) {
  Page page = render(QRB::Replay::manPage("2026-12-26"));
  EXPECT_EQ(page.order, (std::vector<std::string>{"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS",
                                                  "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"}));
  EXPECT_EQ(words(page.sections["NAME"]),
            "qrbreplay - replay traces of agent messages through QRBLibCore");
  // The four forms, each on a line of its own.
  EXPECT_EQ(linesOf(page.sections["SYNOPSIS"]),
            (std::vector<std::string>{"       qrbreplay [OPTION]... [TRACE]...",
                                      "       qrbreplay group [OPTION]... TRACE...",
                                      "       qrbreplay generate [OPTION]...",
                                      "       qrbreplay --help | --version", ""}));
  // The trace example is one line, as a trace line is, and not filled.
  EXPECT_THAT(page.sections["DESCRIPTION"],
              HasSubstr("\n              " + std::string(QRB::Replay::kTraceExample) + "\n"));
  // A reference into the map stays valid when later lookups by [] add an entry.
  const std::string& options = page.sections["OPTIONS"];
  const std::size_t replay = options.find("   Replay options\n");
  const std::size_t group = options.find("   Group options\n");
  const std::size_t generate = options.find("   Generate options\n");
  // npos is the largest size_t, so with a heading missing, a "less than" check against it would
  // pass for any option found.
  ASSERT_NE(replay, std::string::npos);
  ASSERT_NE(group, std::string::npos);
  ASSERT_NE(generate, std::string::npos);
  EXPECT_LT(options.find("--keep-going"), group);
  // An option's position tells its group: --settle has to come after the group heading and before
  // the generate heading.
  EXPECT_GT(options.find("--settle DURATION"), group);
  EXPECT_LT(options.find("--settle DURATION"), generate);
  EXPECT_GT(options.find("--envs N"), generate);
  EXPECT_THAT(page.sections["FILES"], HasSubstr(".NAME.PID.N.tmp"));
  EXPECT_THAT(page.sections["FILES"], HasSubstr(QRB::Replay::kExamplesFolder));
  EXPECT_THAT(page.sections["EXAMPLES"], HasSubstr("qrbreplay generate --envs"));
  // A dash a reader copies is a dash, not a hyphen or a minus sign.
  EXPECT_EQ(page.text.find("\xe2\x80\x90"), std::string::npos);
  // The three bytes are the minus sign U+2212 in UTF-8; those above are the hyphen U+2010.
  EXPECT_EQ(page.text.find("\xe2\x88\x92"), std::string::npos);

  const std::string source = writeTempFile(QRB::Replay::manPage("2026-12-26"), ".1");
  // lexgrog reads the name and description from the page's source, as the whatis index does, which
  // a well rendered page alone does not prove.
  const ProcessResult names = runProcess({"/bin/sh", "-c", "lexgrog \"$0\"", source});
  EXPECT_EQ(names.exitCode, 0) << names.err;
  EXPECT_THAT(names.out,
              HasSubstr(": \"qrbreplay - replay traces of agent messages through QRBLibCore\""));
}

// The page and --help cannot drift: every option the help lists is in the
// page, in its group, with the same words; so are the exit codes and the
// temporary files.
TEST_F(ManPage, SaysWhatTheHelpSays) {
  Page page = render(QRB::Replay::manPage(""));
  const std::string help = QRB::Replay::helpText();
  const std::map<std::string, std::string> options = helpOptions(help);
  std::size_t listed = 0;
  for (const auto group : {QRB::Replay::OptionGroup::kReplay, QRB::Replay::OptionGroup::kGroup,
                           QRB::Replay::OptionGroup::kGenerate, QRB::Replay::OptionGroup::kOther}) {
    listed += QRB::Replay::optionsHelp(group).size();
  }
  // The loop below checks only what helpOptions found, so an option it failed to read would go
  // unnoticed without this count.
  ASSERT_EQ(options.size(), listed) << "the help's option lines, read back";
  const std::string& rendered = page.sections["OPTIONS"];
  for (const auto& [names, description] : options) {
    SCOPED_TRACE(names);
    // The names must fill a line of their own at the page's indent of seven, so a mention inside
    // another description does not match.
    const std::size_t at = rendered.find("\n       " + names + "\n");
    ASSERT_NE(at, std::string::npos) << rendered;
    const std::size_t end = rendered.find("\n\n", at + 1);
    // The 8 is the newline and seven spaces before the names. With `at` 100 and names of 6
    // characters, the description starts at 114. It ends at the next blank line, or with the
    // section if there is none.
    EXPECT_EQ(words(rendered.substr(at + 8 + names.size(), end - at - 8 - names.size())),
              description);
  }
  const std::vector<std::string> helpLines = linesOf(help);
  // Collects from the first line with this start up to the next blank line; empty if no line has
  // it.
  const auto paragraphAfter = [&](const std::string& start) {
    std::string text;
    bool in = false;
    for (const std::string& line : helpLines) {
      if (line.rfind(start, 0) == 0) in = true;
      if (in && line.empty()) break;
      if (in) text += line + "\n";
    }
    return words(text);
  };
  const std::string exits = words(page.sections["EXIT STATUS"]);
  for (const char* code : {"0", "1", "2", "3"}) {
    std::string meaning = paragraphAfter(std::string("  ") + code + "  ");
    // The help lists the codes in one paragraph, so the text from a code runs on into the codes
    // after it. It is cut before code 3, or for code 3 itself before the sentence that follows.
    meaning = meaning.substr(0, meaning.find(code[0] == '3' ? " A reader" : " 3 qrbreplay group"));
    SCOPED_TRACE(meaning);
    EXPECT_THAT(exits, HasSubstr(meaning));
  }
  // The page has "Files" as its heading, so the help's label is taken off before comparing.
  EXPECT_THAT(words(page.sections["FILES"]),
              HasSubstr(paragraphAfter("Files: ").substr(std::string("Files: ").size())));
}

}  // namespace
