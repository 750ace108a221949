// The whole replay tool, in-process, on fuzzed command lines and traces:
// the input's first line is the command line (arguments split at spaces;
// "@svg" and "@out" stand for files in a private folder, which is also the
// working directory), the rest is the trace on standard input. For a group
// ("group @g1 @g2 ..."), the rest is split at lines "@@" into the files g1 to
// g4 of the folder, which "@g1" to "@g4" stand for.
//
// Whatever the input: the exit code is 0, 1 or 2 (3 too for group, whose
// hosts may disagree); standard error is lines of
// printable ASCII; so is standard output in the table format (and for help,
// version and generate); a JSON report is one document that parses, and JSON
// lines each parse; a timeline written by a run that did not fail is a whole,
// well-formed SVG. Runs that would take long by design (generate with more
// than a few thousand events) are skipped.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "qrbreplay/cli/ReplayTool.h"
#include "qrbreplay/cli/ToolCommandLine.h"

namespace {

constexpr std::size_t kMaxArguments = 16;
constexpr std::size_t kMaxArgumentBytes = 200;
// A number of this many digits or more could ask generate for long work.
constexpr std::size_t kLongNumber = 5;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n%.2000s\n", what, detail.c_str());
  std::abort();
}

// A private folder, emptied before each run and the working directory while
// the tool runs, so that whatever file a fuzzed command line names lands
// there (libFuzzer's own relative paths need the directory it started in).
const std::string& folder() {
  static const std::string path = [] {
    char pattern[] = "/tmp/qrbreplay-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) fail("cannot make a temporary folder", pattern);
    return std::string(made);
  }();
  return path;
}

class InFolder {
 public:
  InFolder() : back(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (back < 0 || ::chdir(folder().c_str()) != 0) fail("cannot enter the folder", folder());
  }
  ~InFolder() {
    if (::fchdir(back) != 0) fail("cannot leave the folder", folder());
    ::close(back);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  int back;
};

void emptyFolder() {
  for (const auto& entry : std::filesystem::directory_iterator(folder())) {
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

bool printableLines(const std::string& text) {
  for (const char c : text) {
    if (c != '\n' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

bool hasLongNumber(const std::string& arg) {
  std::size_t run = 0;
  for (const char c : arg) {
    run = c >= '0' && c <= '9' ? run + 1 : 0;
    if (run >= kLongNumber) return true;
  }
  return false;
}

std::string readAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string commandLine = input.substr(0, newline);
  const std::string trace =
      newline == std::string::npos ? std::string() : input.substr(newline + 1);

  emptyFolder();
  const std::string svg = folder() + "/t.svg";
  const std::string generated = folder() + "/g.jsonl";
  // A group's files: the trace cut at its "@@" lines.
  std::vector<std::string> groupFiles;
  {
    std::istringstream lines(trace);
    std::string part;
    for (std::string text; std::getline(lines, text);) {
      if (text == "@@" && groupFiles.size() < 3) {
        groupFiles.push_back(part);
        part.clear();
      } else {
        part += text + "\n";
      }
    }
    groupFiles.push_back(part);
    for (std::size_t i = 0; i < groupFiles.size(); ++i) {
      const std::string path = folder() + "/g" + std::to_string(i + 1) + ".jsonl";
      std::ofstream(path, std::ios::binary) << groupFiles[i];
      groupFiles[i] = path;
    }
  }
  std::vector<std::string> args = {"qrbreplay"};
  for (std::size_t at = 0; at <= commandLine.size() && args.size() <= kMaxArguments;) {
    std::size_t space = commandLine.find(' ', at);
    if (space == std::string::npos) space = commandLine.size();
    std::string arg = commandLine.substr(at, space - at).substr(0, kMaxArgumentBytes);
    at = space + 1;
    if (arg.empty()) continue;
    for (const auto& [name, path] :
         {std::make_pair("@svg", svg), std::make_pair("@out", generated)}) {
      const std::size_t found = arg.find(name);
      if (found != std::string::npos) arg.replace(found, 4, path);
    }
    for (std::size_t i = 0; i < 4; ++i) {
      const std::string name = "@g" + std::to_string(i + 1);
      const std::size_t found = arg.find(name);
      if (found == std::string::npos) continue;
      // A file the trace did not fill names one that does not exist.
      arg.replace(found, name.size(),
                  i < groupFiles.size() ? groupFiles[i] : folder() + "/missing.jsonl");
    }
    if (hasLongNumber(arg)) return 0;
    args.push_back(arg);
  }
  // What the tool will make of them, by its own parser.
  const QRB::Replay::CommandLine line =
      QRB::Replay::parseCommandLine(std::vector<std::string>(args.begin() + 1, args.end()));

  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::istringstream in(trace);
  std::ostringstream out;
  std::ostringstream err;
  int status = -1;
  {
    const InFolder inFolder;
    status = QRB::Replay::runReplayTool(static_cast<int>(argv.size()), argv.data(), {in, out, err});
  }
  const std::string output = out.str();

  const bool group = line.action == QRB::Replay::CommandLine::kGroup;
  if (status < 0 || status > (group ? 3 : 2)) {
    fail("an exit code out of range", std::to_string(status));
  }
  if (!printableLines(err.str())) fail("standard error is not printable", err.str());
  if (!err.str().empty() && err.str().back() != '\n')
    fail("standard error ends mid-line", err.str());
  if (status == 2) return 0;  // a usage or I/O error: nothing else is promised
  const bool replay = line.action == QRB::Replay::CommandLine::kReplay;
  const QRB::Replay::ReportFormat format = replay  ? line.replay.format
                                           : group ? line.group.format
                                                   : QRB::Replay::ReportFormat::kTable;
  if (format == QRB::Replay::ReportFormat::kTable) {
    if (!printableLines(output)) fail("standard output is not printable", output);
  } else if (format == QRB::Replay::ReportFormat::kJson) {
    if (!nlohmann::json::accept(output)) fail("the JSON report does not parse", output);
  } else {
    std::istringstream lines(output);
    for (std::string text; std::getline(lines, text);) {
      if (!nlohmann::json::accept(text)) fail("a JSON line does not parse", text);
    }
  }
  if (replay && line.replay.timeline == svg) {
    const std::string picture = readAll(svg);
    if (picture.size() < 7 || picture.compare(picture.size() - 7, 7, "</svg>\n") != 0) {
      fail("the timeline is not whole",
           picture.substr(picture.size() > 200 ? picture.size() - 200 : 0));
    }
    std::istringstream xml(picture);
    boost::property_tree::ptree tree;
    try {
      boost::property_tree::read_xml(xml, tree);
    } catch (const boost::property_tree::xml_parser_error& e) {
      fail("the timeline is not well-formed XML", e.what());
    }
  }
  return 0;
}
