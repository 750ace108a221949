/*
 * Formats through std::to_string, so even -2147483648 needs no special case.
 */
#include "QRBCommon/QRBText.h"

namespace QRB {

std::string intToStr(std::int32_t value) { return std::to_string(value); }

}  // namespace QRB
