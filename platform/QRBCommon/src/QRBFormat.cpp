#include "QRBCommon/QRBFormat.h"

#include <cstdio>

namespace QRB {

std::string vformatText(const char* format, va_list args) {
  if (format == nullptr) return std::string();
  char buffer[kFormatBufferSize] = {};
  // The format is the caller's, checked where it is a literal (put and
  // formatText carry the format attribute); error maps bring theirs as data.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
#endif
  int written = std::vsnprintf(buffer, sizeof buffer, format, args);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
  if (written < 0) return std::string();
  // vsnprintf has already cut the text to sizeof buffer - 1 characters.
  return std::string(buffer);
}

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformatText(format, args);
  va_end(args);
  return text;
}

}  // namespace QRB
