#include "QRBLibCore/QRBErrors.h"

#include <utility>
#include <vector>

#include "QRBCommon/QRBAssert.h"
#include "QRBCommon/QRBFormat.h"
#include "QRBCommon/QRBText.h"
#include "QRBErrorsWithoutArguments.h"
#include "QRBLibCore/QRBTLS.h"

namespace QRB {

// The three static objects below depend on each other in this order, and only
// the order within one translation unit is fixed, so they share this file. At
// unload they go in reverse: the holder first (its destructor discards the
// unloading thread's record, then deletes the key), then the registry, then
// QRBLibErrors. Other threads' records go when those threads end; a thread
// that ends after the key was deleted gets no call into this (maybe unmapped)
// library, and its record is lost with the process.

QRBErrorMap QRBLibErrors = {
    {-2, "The request was timed out"},
    {-3, "The request was cancelled"},
    {-4, "Connection to qrbagent was closed"},
    {-5, "Can't parse qrbagent message"},
    {-6, "Invalid parameters was specified"},
    {-7, "Invalid vocabulary was specified or vocabulary is missing"},
    {-8, "The request was not properly initialized"},
    {-18, "No more disk space available"},
};

namespace {

std::vector<const QRBErrorMap*> registry{&QRBLibErrors};

QRBTLS<QRBRequestErrorData> lastError;

const char* const* findText(const QRBErrorMap& map, std::int32_t code) {
  auto found = map.find(code);
  return found == map.end() ? nullptr : &found->second;
}

// The map given first, then the registered maps in the order of registration.
const char* lookUpText(const QRBErrorMap& map, std::int32_t code) {
  const char* const* text = findText(map, code);
  for (auto it = registry.begin(); text == nullptr && it != registry.end(); ++it) {
    text = findText(**it, code);
  }
  return text == nullptr ? nullptr : *text;
}

}  // namespace

void addErrorMap(const QRBErrorMap* map) {
  QRB_ASSERT(map != nullptr);
  if (map == nullptr) return;
  registry.push_back(map);
}

bool vformatError(const QRBErrorMap& map, std::int32_t code, std::string* out, va_list args) {
  QRB_ASSERT(out != nullptr);
  if (out == nullptr) return false;

  const char* text = lookUpText(map, code);
  if (text == nullptr) {
    *out = formatText("unknown error : %d", code);
    return false;
  }
  *out = vformatText(text, args);
  return true;
}

namespace Details {

bool formatErrorWithoutArguments(const QRBErrorMap& map, std::int32_t code, std::string* out) {
  QRB_ASSERT(out != nullptr);
  if (out == nullptr) return false;

  const char* text = lookUpText(map, code);
  if (text == nullptr) {
    *out = formatText("unknown error : %d", code);
    return false;
  }
  // printf with no arguments, except that a conversion is kept as written
  // instead of reading an argument that is not there.
  std::string result;
  for (const char* c = text; *c != '\0' && result.size() < kFormatBufferSize - 1; ++c) {
    result += *c;
    if (c[0] == '%' && c[1] == '%') ++c;
  }
  *out = std::move(result);
  return true;
}

}  // namespace Details

bool formatError(const QRBErrorMap& map, std::int32_t code, std::string* out, ...) {
  va_list args;
  va_start(args, out);
  bool found = vformatError(map, code, out, args);
  va_end(args);
  return found;
}

std::string formatErrorWithCode(QRBErrorMap& map, std::int32_t code, ...) {
  std::string text;
  va_list args;
  va_start(args, code);
  vformatError(map, code, &text, args);
  va_end(args);
  return "#" + intToStr(code) + " " + text;
}

void setLastErrorData(const QRBRequestErrorData& data) { lastError.get() = data; }

const QRBRequestErrorData& getLastErrorData() { return lastError.get(); }

}  // namespace QRB
