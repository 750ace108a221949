// qrb_without_membarrier: runs a program with the membarrier system call refused, so that the
// event bus takes its fenced way from the start (the tests run the bus suites through it).
//
//   qrb_without_membarrier ENOSYS|EPERM program [argument ...]
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "NoMembarrier.h"

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "ENOSYS") != 0 && std::strcmp(argv[1], "EPERM") != 0)) {
    std::fprintf(stderr, "usage: %s ENOSYS|EPERM program [argument ...]\n", argv[0]);
    return 2;
  }
  const int error = std::strcmp(argv[1], "ENOSYS") == 0 ? ENOSYS : EPERM;
  if (!QRBTest::refuseMembarrier(error) ||
      syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0U, 0) != -1 || errno != error) {
    std::fprintf(stderr, "%s: cannot refuse membarrier to this process\n", argv[0]);
    return 2;
  }
  execv(argv[2], argv + 2);
  std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[2], std::strerror(errno));
  return 2;
}
