// The two readers of a trace line on the same bytes: the one-pass reader
// must accept exactly the lines the detailed reader accepts, with the same
// record (type, time, host, message), and QRBTraceLineParser, reading line
// after line into one record, must give what the detailed reader gives,
// refusals and their reasons included.
//
// The input is split at newlines into lines; each is also tried with its
// first byte dropped and with a NUL byte appended, which reach the readers'
// edges (a cut token, a byte after the document) more often than mutation
// alone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "QRBTrace/QRBMessageText.h"
#include "QRBTrace/QRBTraceLine.h"
#include "QRBTraceLineReaders.h"

namespace {

[[noreturn]] void fail(const std::string& line, const char* what) {
  std::fprintf(stderr, "%s on the line (%zu bytes): %s\n", what, line.size(),
               line.substr(0, 400).c_str());
  std::abort();
}

bool sameRecord(const QRB::QRBTraceLine& a, const QRB::QRBTraceLine& b) {
  return a.kind == b.kind && a.type == b.type && a.time == b.time && a.host == b.host &&
         a.message.root() == b.message.root();
}

QRB::Details::QRBFastTraceLineReader& fastReader() {
  static QRB::Details::QRBFastTraceLineReader reader;
  return reader;
}

QRB::QRBTraceLineParser& lineParser() {
  static QRB::QRBTraceLineParser parser;
  return parser;
}

void check(const std::string& line) {
  // Both carry the record of the line before into this one.
  static QRB::QRBTraceLine fastRecord;
  static QRB::QRBTraceLine parsed;

  const QRB::QRBTraceLine detailed = QRB::Details::readTraceLineInDetail(line);
  const bool accepted = fastReader().read(line, fastRecord);
  if (accepted != (detailed.kind == QRB::QRBTraceLine::kRecord)) {
    fail(line, accepted ? "the fast reader accepts what the detailed one refuses"
                        : "the fast reader refuses what the detailed one accepts");
  }
  if (accepted && !sameRecord(fastRecord, detailed)) fail(line, "the readers' records differ");

  lineParser().parse(line, parsed);
  if (!sameRecord(parsed, detailed) || parsed.reason != detailed.reason) {
    fail(line, "the parser gives another result than the detailed reader");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(start, end - start);
    check(line);
    if (!line.empty()) check(line.substr(1));
    check(line + std::string(1, '\0'));
    if (end == input.size()) break;
    start = end + 1;
  }
  return 0;
}
