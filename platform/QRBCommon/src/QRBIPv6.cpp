/*
 * Converts addresses between text and 16 bytes in network order, storing IPv4 input in its
 * IPv4-mapped IPv6 form.
 */
#include "QRBCommon/QRBIPv6.h"

#include <arpa/inet.h>

#include <cstring>

namespace QRB {

bool QRBIPv6::fromString(const std::string& text, QRBIPv6& out) {
  // inet_pton stops at the first NUL, so text after an embedded one would be ignored unnoticed.
  if (text.find('\0') != std::string::npos) return false;
  Bytes parsed{};
  if (inet_pton(AF_INET6, text.c_str(), parsed.data()) == 1) {
    out = QRBIPv6(parsed);
    return true;
  }
  std::uint8_t v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
    // Bytes 0 to 9 must be zero whatever the failed IPv6 attempt left; the IPv4 bytes fill 12 to
    // 15.
    parsed = Bytes{};
    parsed[10] = 0xff;
    parsed[11] = 0xff;
    std::memcpy(parsed.data() + 12, v4, sizeof v4);
    out = QRBIPv6(parsed);
    return true;
  }
  return false;
}

bool QRBIPv6::isAny() const { return bytes == Bytes{}; }

std::string QRBIPv6::toString() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, bytes.data(), text, sizeof text) == nullptr) return std::string();
  return text;
}

}  // namespace QRB
