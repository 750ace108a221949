// The length of stress, fault and property runs. The regular suite runs them
// short enough for ThreadSanitizer in CI; `make stress` sets QRB_STRESS=1 for
// the long mode.
//
//   const int threads = QRBTest::stressScale(4, 16);   // 4 in CI, 16 under make stress
#pragma once

#include <cstdlib>
#include <cstring>

namespace QRBTest {

inline bool longStressMode() {
  const char* value = std::getenv("QRB_STRESS");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

template <class T>
T stressScale(T regular, T longMode) {
  return longStressMode() ? longMode : regular;
}

}  // namespace QRBTest
