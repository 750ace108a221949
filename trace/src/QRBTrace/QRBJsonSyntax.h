// What the readers of JSON text in this library share about the syntax
// errors of nlohmann-json, the parser they diagnose with (jsonSyntaxReason,
// QRBTrace/QRBMessageText.h, words the rest).
#pragma once

#include <string>

namespace QRB {
namespace Details {

// nlohmann-json's lexer takes a NUL byte outside a string for the end of its
// input, so the readers look for one themselves and refuse it with this
// reason, at its byte offset.
extern const char* const kNulByteReason;

// Whether a parse error of nlohmann-json (its what()) is the input ending
// where more was expected ("... - unexpected end of input; expected ...").
bool isEndOfInputError(const std::string& parserMessage);

}  // namespace Details
}  // namespace QRB
