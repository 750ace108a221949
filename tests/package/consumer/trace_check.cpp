// What an outside reader of traces relies on: QRB::Trace alone (and
// qrbtrace.pc alone) gives the trace line's parser and writer with its time
// and host, the message text form and the core library's records, whose
// factories read the message.
#include <QRBLibCore.h>
#include <QRBTrace/QRBMessageText.h>
#include <QRBTrace/QRBTraceLine.h>
#include <QRBTrace/QRBTraceReader.h>
#include <QRBTrace/QRBTraceTime.h>

#include <cstdio>
#include <sstream>
#include <string>

int main() {
  std::istringstream trace(
      "# a status event\n"
      "{\"type\":\"env:status_event\",\"time\":\"2026-12-25T23:51:07.123456789Z\","
      "\"host\":\"aaaaaaaa-0000-4000-8000-00000000000a\",\"message\":{\"children\":["
      "[1866,{\"values\":[[1,\"e0000000-0000-4000-8000-000000000001\"]]}],"
      "[1870,{\"values\":[[1,\"aaaaaaaa-0000-4000-8000-00000000000a\"]]}],"
      "[1312,{\"values\":[[1313,1],[1314,0]]}],[1311,{\"values\":[[1313,0],[1314,0]]}]]}}\n");
  QRB::QRBTraceReader reader(trace);
  std::string line;
  int records = 0;
  int failures = 0;
  while (reader.next(line) == QRB::QRBTraceReader::kLine) {
    QRB::QRBTraceLine parsed = QRB::parseTraceLine(line);
    if (parsed.kind == QRB::QRBTraceLine::kComment) continue;
    if (parsed.kind != QRB::QRBTraceLine::kRecord) {
      std::printf("line %zu refused: %s\n", reader.lineNumber(), parsed.reason.c_str());
      ++failures;
      continue;
    }
    using Factory = QRB::QRBDerivedParserFactory<QRB::QRBEventData, QRB::QRBEventData>;
    Factory* factory = Factory::factoryInternalData()->findByKey(parsed.type);
    QRB::QRBEventData* raw = nullptr;
    if (factory == nullptr || factory->read(parsed.message, raw) != 0 || raw == nullptr) {
      std::printf("line %zu: no record read\n", reader.lineNumber());
      ++failures;
    }
    // Using the record type also makes the program load the core library,
    // whose objects register the factories, under a linker that drops
    // unused libraries (--as-needed).
    const auto* status = dynamic_cast<const QRB::QRBEnvStatusEvent*>(raw);
    if (status == nullptr || status->eid.toString() != "e0000000-0000-4000-8000-000000000001") {
      std::printf("line %zu: not the status event written\n", reader.lineNumber());
      ++failures;
    }
    delete raw;
    if (!parsed.time || QRB::formatTraceTime(*parsed.time) != "2026-12-25T23:51:07.123456789Z") {
      std::printf("line %zu: not the time written\n", reader.lineNumber());
      ++failures;
    }
    if (QRB::formatTraceLine(parsed.type, parsed.message.root(), parsed.time, parsed.host) !=
        line) {
      std::printf("line %zu does not format back the same\n", reader.lineNumber());
      ++failures;
    }
    ++records;
  }
  std::printf("%d trace line read, %d failures\n", records, failures);
  return failures == 0 && records == 1 ? 0 : 1;
}
