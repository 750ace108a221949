// Formatting an error code for a caller that has no format arguments, inside
// the library (defaultHandleError). Not exported.
#pragma once

#include <cstdint>
#include <string>

#include "QRBLibCore/QRBErrors.h"

namespace QRB {
namespace Details {

// Looks `code` up as formatError does and gives its text as it stands: "%%"
// becomes "%", every other conversion stays as written, so a module's text
// that expects arguments cannot make the library read missing ones. The
// result, the "unknown error : <code>" fallback and the cut to 4095
// characters are formatError's.
bool formatErrorWithoutArguments(const QRBErrorMap& map, std::int32_t code, std::string* out);

}  // namespace Details
}  // namespace QRB
