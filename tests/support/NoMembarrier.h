// Refuses the membarrier system call to every thread of this process from now on, as a
// seccomp filter added by a container runtime or a sandbox would; there is no way back.
//
//   if (!QRBTest::refuseMembarrier(EPERM)) GTEST_SKIP() << "no seccomp here";
#pragma once

#include <seccomp.h>

namespace QRBTest {

// The call then fails with `error` (ENOSYS: as on a kernel without it; EPERM: refused).
inline bool refuseMembarrier(int error) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  const bool ok = filter != nullptr && seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1) == 0 &&
                  seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), SCMP_SYS(membarrier), 0) == 0 &&
                  seccomp_load(filter) == 0;
  if (filter != nullptr) seccomp_release(filter);
  return ok;
}

}  // namespace QRBTest
