// Compiled, never run: the log macros keep put()'s printf check. As it
// stands the file builds warning-free under the project's flags (-Wformat=2
// and -Werror); built with QRB_LOG_MISMATCH, each call below that define is
// a format diagnostic (CheckLogFormat.cmake counts them).
#include "QRBCommon/QRBLog.h"

namespace QRBTest {

void logEveryLevel(const char* text, int number) {
  QRB_LOG_ERROR("Mod", "%s %d", text, number);
  QRB_LOG_WARNING("Mod", "%s", text);
  QRB_LOG_INFO("Mod", "plain");
  QRB_LOG_DEBUG("Mod", "%d%%", number);
  QRB_LOG_AS("QRB::Fixed::name", QRB::kLogInfo, "Mod", "%s", text);
#if defined(QRB_LOG_MISMATCH)
  QRB_LOG_INFO("Mod", "%s", number);                             // an int for %s
  QRB_LOG_WARNING("Mod", "%s and %d", text);                     // an argument missing
  QRB_LOG_ERROR("Mod", text);                                    // a format from outside
  QRB_LOG_AS("QRB::Fixed::name", QRB::kLogInfo, "Mod", "%d", text);  // a text for %d
#endif
}

}  // namespace QRBTest
