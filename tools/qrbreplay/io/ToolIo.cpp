/*
 * Each check samples its stream and latches the failure's errno in outError or errError, where 0
 * means good; once set, the value stays. The checks must run soon after a write, before another
 * call changes errno. finish comes last and turns the two values into the exit status.
 */
#include "qrbreplay/io/ToolIo.h"

#include <cerrno>
#include <cstring>

namespace QRB {
namespace Replay {
namespace {

// A failed stream whose call left no errno (a string stream out of memory)
// still failed, for a reason unknown.
constexpr int kNoReason = -1;
int failure() { return errno != 0 ? errno : kNoReason; }

}  // namespace

std::string writeFailure(const std::string& what, int error) {
  // Only a positive errno has a text: kNoReason (-1) gives just "cannot write the output".
  return "cannot write " + what + (error > 0 ? std::string(": ") + std::strerror(error) : "");
}

void ToolIo::diagnose(const std::string& line) {
  if (errError != 0) return;
  streams.err << line << '\n' << std::flush;
  errOk();
}

int ToolIo::usageError(const std::string& reason) {
  diagnose("qrbreplay: " + reason);
  return kExitUsage;
}

bool ToolIo::outOk() {
  if (outError == 0 && !streams.out) outError = failure();
  return outError == 0;
}

bool ToolIo::errOk() {
  if (errError == 0 && !streams.err) errError = failure();
  return errError == 0;
}

bool ToolIo::mustStop() { return !outOk() || (!errOk() && errError == EPIPE); }

bool ToolIo::onlyPipesClosed() {
  outOk();
  errOk();
  return (outError == 0 || outError == EPIPE) && (errError == 0 || errError == EPIPE);
}

int ToolIo::finish(int status) {
  // Buffered bytes may fail only at the flush, so outOk is asked again after it.
  if (outOk()) streams.out.flush();
  if (!outOk()) {
    if (outError == EPIPE) return status;
    diagnose("qrbreplay: " + writeFailure("the output", outError));
    return kExitUsage;
  }
  if (!errOk()) return errError == EPIPE ? status : kExitUsage;
  return status;
}

}  // namespace Replay
}  // namespace QRB
