// The writers of the text form and of trace times, into a buffer the caller
// keeps: what toMessageText and formatTraceTime do, without a text of their
// own, for the recorder, which writes a line per event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "QRBMessage/QRBMessageElement.h"

namespace QRB {
namespace Details {

/// The characters of every trace time: "YYYY-MM-DDTHH:MM:SS.NNNNNNNNNZ".
constexpr std::size_t kTraceTimeLength = 30;

/// toMessageText(element) in the compact layout, appended to `out`.
void appendMessageText(std::string& out, const QRBMessageElement& element);

/// formatTraceTime(nanoseconds), written into text[0] to text[29].
void writeTraceTime(char* text, std::int64_t nanoseconds);

}  // namespace Details
}  // namespace QRB
