// The replay tool's line handling on arbitrary traces: the bytes, split at
// newlines, are parsed as trace lines and replayed through one Replayer.
//
// A refused line must give a reason that is one line of printable ASCII (no
// input byte may reach a terminal as it is) and leave the cache exactly as it
// was; a record line must format back to a line that parses into the same
// type, time, host and message; quoting any line for a message must be printable too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "QRBFunctionalityCore/QRBEnv.h"
#include "QRBTrace/QRBPrintable.h"
#include "QRBTrace/QRBTraceLine.h"
#include "qrbreplay/replay/Replayer.h"

namespace {

[[noreturn]] void fail(std::size_t line, const char* what) {
  std::fprintf(stderr, "trace line %zu: %s\n", line, what);
  std::abort();
}

bool isOnePrintableLine(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

bool sameRecords(const std::vector<QRB::QRBEnv>& a, const std::vector<QRB::QRBEnv>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].getEID() != b[i].getEID() || a[i].getParentEID() != b[i].getParentEID() ||
        a[i].getStatus() != b[i].getStatus() || a[i].getConfig() != b[i].getConfig() ||
        a[i].getVirtualConfig() != b[i].getVirtualConfig()) {
      return false;
    }
    for (int reason = 0; reason < QRB::QRBAlertData::kReasonCount; ++reason) {
      if (a[i].getAlertType(reason) != b[i].getAlertType(reason)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string trace(reinterpret_cast<const char*>(data), size);
  std::ostringstream output;
  QRB::Replay::Replayer replayer(output, QRB::Replay::ReplayOptions{true, true});

  std::size_t number = 0;
  for (std::size_t start = 0; start <= trace.size();) {
    std::size_t end = trace.find('\n', start);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(start, end - start);
    start = end + 1;
    ++number;

    if (!isOnePrintableLine(QRB::printableQuoted(line))) {
      fail(number, "a quoted line is not one printable line");
    }

    const QRB::QRBTraceLine parsed = QRB::parseTraceLine(line);
    if (parsed.kind == QRB::QRBTraceLine::kRefused) {
      if (!isOnePrintableLine(parsed.reason)) fail(number, "a refusal without a one-line reason");
    } else if (parsed.kind == QRB::QRBTraceLine::kRecord) {
      const std::string again =
          QRB::formatTraceLine(parsed.type, parsed.message.root(), parsed.time, parsed.host);
      const QRB::QRBTraceLine reparsed = QRB::parseTraceLine(again);
      if (reparsed.kind != QRB::QRBTraceLine::kRecord || reparsed.type != parsed.type ||
          reparsed.message.root() != parsed.message.root() || reparsed.time != parsed.time ||
          reparsed.host != parsed.host) {
        fail(number, "a formatted line does not parse back the same");
      }
    }

    const std::vector<QRB::QRBEnv> before = replayer.environments();
    std::string reason;
    const QRB::Replay::Replayer::Outcome outcome = replayer.replayLine(line, number, reason);
    if (outcome == QRB::Replay::Replayer::kRefused) {
      if (!isOnePrintableLine(reason)) fail(number, "a line refused without a printable reason");
      if (!sameRecords(before, replayer.environments()))
        fail(number, "a refused line changed the cache");
    }
    if ((outcome == QRB::Replay::Replayer::kSkipped) !=
        (parsed.kind == QRB::QRBTraceLine::kComment)) {
      fail(number, "the replayer and the parser disagree about a comment");
    }
    if (end == trace.size()) break;
  }
  return 0;
}
