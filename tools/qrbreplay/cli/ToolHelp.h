// What qrbreplay says of itself: --help, generate --help, --version, and the
// manual page qrbreplay(1), all made from the same texts (the options'
// descriptions of ToolCommandLine.h, the paragraphs of ToolHelp.cpp), so the
// page cannot say other than the help.
//
//   std::cout << QRB::Replay::helpText();
//   std::ofstream("qrbreplay.1") << QRB::Replay::manPage("2026-12-26");
//
// The help is plain text wrapped to 80 columns, but for the trace example,
// which is one line. The manual page is roff for the man macros, with the
// sections NAME, SYNOPSIS (the four forms), DESCRIPTION (with the trace
// format and the output), OPTIONS (those of the replay, of group, of generate
// and the others apart), EXIT STATUS, FILES (the temporary names of outputs, the
// example traces of the package), EXAMPLES and SEE ALSO; every text is
// escaped for roff (a backslash, a '-' as \-, a line that would start with
// '.' or '\''), and examples are set without filling. The build writes it
// with qrbreplay_man (ManPageMain.cpp).
//
// Free of shared state; any thread may call them.
#pragma once

#include <string>

namespace QRB {
namespace Replay {

// Each ends in '\n'.
std::string helpText();
std::string groupHelpText();
std::string generateHelpText();
std::string versionText();

// `date` goes to the page's footer as it is ("2026-12-26", or empty).
std::string manPage(const std::string& date);

// Where the Debian package puts the example traces.
constexpr char kExamplesFolder[] = "/usr/share/doc/qrbreplay/examples";

}  // namespace Replay
}  // namespace QRB
