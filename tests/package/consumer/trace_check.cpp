// What an outside reader of traces relies on: QRB::Trace alone (and
// qrbtrace.pc alone) gives the trace line's parser and writer with its time
// and host, the message text form, the core library's records, whose
// factories read the message, and the recorder, which writes the line again.
#include <QRBLibCore.h>
#include <QRBTrace/QRBMessageText.h>
#include <QRBTrace/QRBTraceLine.h>
#include <QRBTrace/QRBTraceReader.h>
#include <QRBTrace/QRBTraceRecorder.h>
#include <QRBTrace/QRBTraceTime.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

using Factory = QRB::QRBDerivedParserFactory<QRB::QRBEventData, QRB::QRBEventData>;

// Records a copy of `status` through a recorder whose clock gives `time`, and
// whether the line it keeps has that record, time, host and type again.
bool recordsItAgain(const QRB::QRBEnvStatusEvent& status, std::int64_t time,
                    const QRB::QRBEID& host, const std::string& type) {
  QRB::QRBTraceRecorderOptions options;  // no file: the ring only
  options.host = host;
  options.clock = [time] { return time; };
  QRB::QRBTraceRecorder recorder(options);
  QRB::QRBEventDispatcher dispatcher;
  QRB::QRBSubscription subscription = recorder.attach(dispatcher);
  dispatcher.handleEvent(QRB::QRBEvent(boost::make_shared<QRB::QRBEnvStatusEvent>(status)));
  char path[] = "/tmp/qrb-trace-check-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return false;
  ::close(fd);
  const bool dumped = recorder.dump(path) == 0;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  ::unlink(path);
  QRB::QRBTraceLine again = QRB::parseTraceLine(line);
  if (!dumped || again.kind != QRB::QRBTraceLine::kRecord || again.type != type ||
      again.time != time || again.host != host) {
    return false;
  }
  QRB::QRBEventData* raw = nullptr;
  if (Factory::factoryInternalData()->findByKey(type)->read(again.message, raw) != 0) return false;
  const std::unique_ptr<QRB::QRBEventData> read(raw);
  const auto* back = dynamic_cast<const QRB::QRBEnvStatusEvent*>(read.get());
  return back != nullptr && *back == status;
}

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
    if (status != nullptr && parsed.time &&
        !recordsItAgain(*status, *parsed.time, parsed.host, parsed.type)) {
      std::printf("line %zu: the recorder does not record it again\n", reader.lineNumber());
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
