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

// Whether this build runs under a sanitizer (several times slower): a test
// whose size shows a limit in the plain suite may take a smaller one there,
// where what it checks is the memory and thread safety of the same paths.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

// `plain` in a plain build, `sanitized` under a sanitizer.
template <class T>
constexpr T sanitizerScale(T plain, T sanitized) {
  return kSanitizedBuild ? sanitized : plain;
}

}  // namespace QRBTest
