/*
 * Keeps one formatted message per thread: each set replaces the last, and a thread that has set
 * none reads an empty string.
 */
#include "QRBCommon/QRBErrorMessage.h"

#include <cstdarg>

#include "QRBCommon/QRBFormat.h"

namespace QRB {
namespace {
thread_local std::string currentMessage;
}

void setErrorMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  currentMessage = vformatText(format, args);
  va_end(args);
}

std::string getErrorMessage() { return currentMessage; }

}  // namespace QRB
