// printf formatting of a text that is not the caller's own (an error map's), with arguments
// whose kinds are known (QRBFormatArgument): every argument is checked against its conversion
// before anything is formatted, so that a mismatch is reported instead of reading an argument
// as what it is not. Not exported.
#pragma once

#include <cstddef>
#include <string>

#include "QRBLibCore/QRBFormatArgument.h"

namespace QRB {
namespace Details {

// When every argument matches its conversion, in order, and there are at least as many as the
// conversions take (more are ignored, as printf ignores them): sets *out to `format` formatted with
// them, as vsnprintf would into 4096 bytes (cut to 4095 characters; an encoding error gives an
// empty text), and returns true. Otherwise returns false with *problem saying what does not match
// (*out unchanged). Refused whatever the arguments: %n, positional arguments (%1$d), an unknown
// conversion.
bool formatChecked(const char* format, const QRBFormatArgument* args, std::size_t count,
                   std::string* out, std::string* problem);

// `format` as it stands, for a caller with no arguments for it: "%%" gives "%", every other
// conversion stays as written; cut to 4095 characters.
std::string textWithoutArguments(const char* format);

}  // namespace Details
}  // namespace QRB
