// Runs a check in a forked child, for what a test process cannot take back: a fork() while
// other threads are inside the library, a deadlock. The child runs `body` and exits with its
// result; the parent waits at most `limit` and kills a child that has not exited by then.
//
//   EXPECT_EQ(QRBTest::runInChild([] { return doInChild() ? 0 : 1; }), 0);
//
// The child must not start threads (ThreadSanitizer forbids it after a fork with threads).
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace QRBTest {

// The child's exit status, or -1 if it had to be killed (or did not exit normally).
inline int runInChild(const std::function<int()>& body,
                      std::chrono::seconds limit = std::chrono::seconds(20)) {
  const pid_t child = fork();
  if (child < 0) return -2;
  if (child == 0) _exit(body());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

}  // namespace QRBTest
