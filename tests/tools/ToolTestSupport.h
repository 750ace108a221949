// What the tests of qrbreplay as a process share: the tool, the examples,
// the environments of the examples and trace lines built the way the
// examples are written.
#pragma once

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessRunner.h"

namespace QRBTest {

const std::string kTool = QRBREPLAY_PATH;
const std::string kExamples = QRB_EXAMPLES_DIR;
const std::string kReadme = QRB_README_PATH;

const std::string kHostA = "aaaaaaaa-0000-4000-8000-00000000000a";
const std::string kHostB = "bbbbbbbb-0000-4000-8000-00000000000b";
const std::string kNone = "00000000-0000-0000-0000-000000000000";
const std::string kWeb = "e0000000-0000-4000-8000-000000000001";
const std::string kDb = "e0000000-0000-4000-8000-000000000002";
const std::string kJob = "e0000000-0000-4000-8000-000000000003";
const std::string kLate = "e0000000-0000-4000-8000-000000000004";

inline std::string example(const std::string& name) { return kExamples + "/" + name + ".jsonl"; }

// Callers pass the arguments alone. The list is taken by value so that the tool's path can be put
// in front: runProcess gets program and arguments in one list.
inline ProcessResult tool(std::vector<std::string> args,
                          const ProcessOptions& options = ProcessOptions()) {
  args.insert(args.begin(), kTool);
  return runProcess(args, options);
}

// Empty lines stay and a last line without a line feed counts: "a\n\nb" gives "a", "" and "b".
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The last line gets its line feed too, so linesOf gives the same list back as long as no entry
// holds a line feed itself.
inline std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, just
// as an empty file does.
inline std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// True when every byte is printable ASCII or a line feed.
inline bool isPrintable(const std::string& text) {
  // Bytes from 0x80 up fail whether char is signed or not: as negative numbers they lie below
  // 0x20, as positive ones above 0x7e.
  for (const char c : text) {
    if (c != '\n' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// The eid goes in unescaped, so it must hold no quote or backslash.
inline std::string guid(const std::string& eid) { return "{\"values\":[[1,\"" + eid + "\"]]}"; }
inline std::string status(int value) {
  return "{\"values\":[[1313," + std::to_string(value) + "],[1314,0]]}";
}
inline std::string configLine(const std::string& eid, const std::string& source) {
  return "{\"type\":\"env:config_event\",\"message\":{\"children\":[[1866," + guid(eid) +
         "],[1870," + guid(source) + "],[1185,{\"values\":[[1,\"cfg\"]]}]]}}";
}
// The new status goes under 1312 and comes before the old one, under 1311.
inline std::string statusLine(const std::string& eid, const std::string& source, int next,
                              int old = 0) {
  return "{\"type\":\"env:status_event\",\"message\":{\"children\":[[1866," + guid(eid) +
         "],[1870," + guid(source) + "],[1312," + status(next) + "],[1311," + status(old) + "]]}}";
}

}  // namespace QRBTest
