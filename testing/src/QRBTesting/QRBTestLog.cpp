/*
 * Gives a test access to the log entries gathered by its capture member, and prints them
 * formatted, each followed by a newline.
 */
#include "QRBTesting/QRBTestLog.h"

namespace QRB {

QRBTestLog::QRBTestLog() = default;
QRBTestLog::~QRBTestLog() = default;

std::vector<LogEntry> QRBTestLog::entries() const { return capture.entries(); }

std::vector<std::string> QRBTestLog::texts() const { return capture.texts(); }

void QRBTestLog::clear() { capture.clear(); }

void QRBTestLog::print(std::ostream& out) const {
  for (const LogEntry& entry : capture.entries()) out << formatLogEntry(entry) << "\n";
}

}  // namespace QRB
