// qrbreplay: replays agent message traces through QRBLibCore. The logic lives
// in ReplayTool.cpp; see ReplayTool.h and README.md.
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "qrbreplay/cli/ReplayTool.h"
#include "qrbreplay/io/TemporaryFiles.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // A closed pipe then fails the write with EPIPE, and the tool ends quietly
  // with the status of its work so far (ToolIo.h) instead of dying by it.
  std::signal(SIGPIPE, SIG_IGN);
  // An interrupted run leaves no temporary file behind (OutputFile.h).
  QRB::Replay::removeTemporariesOnSignals();
  return QRB::Replay::runReplayTool(
      argc, argv, {std::cin, std::cout, std::cerr, isatty(1) == 1, isatty(2) == 1, 0, 1});
}
