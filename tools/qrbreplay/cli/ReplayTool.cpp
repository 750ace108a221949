/*
 * Runs one command line from its arguments to its exit code. run() has the arguments parsed, and
 * the resulting action picks a command or a help text to print. runReplayTool owns the ToolIo that
 * both share and turns an exception from any of this into a usage error.
 */
#include "qrbreplay/cli/ReplayTool.h"

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "QRBTrace/QRBPrintable.h"
#include "qrbreplay/cli/ToolCommandLine.h"
#include "qrbreplay/cli/ToolCommands.h"
#include "qrbreplay/cli/ToolHelp.h"
#include "qrbreplay/io/ToolIo.h"

namespace QRB {
namespace Replay {
namespace {

int run(int argc, const char* const* argv, const ToolStreams& streams, ToolIo& io) {
  // argv[0] is skipped only when there is one: with argc 0 both ends are argv and the list is
  // empty.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CommandLine line = parseCommandLine(args);
  switch (line.action) {
    case CommandLine::kReplay:
      return runReplay(line.replay, streams, io);
    case CommandLine::kGroup:
      return runGroup(line.group, streams, io);
    case CommandLine::kGenerate:
      return runGenerate(line.generate, streams, io);
    case CommandLine::kHelp:
      io.out() << helpText();
      return io.finish(kExitOk);
    case CommandLine::kGroupHelp:
      io.out() << groupHelpText();
      return io.finish(kExitOk);
    case CommandLine::kGenerateHelp:
      io.out() << generateHelpText();
      return io.finish(kExitOk);
    case CommandLine::kVersion:
      io.out() << versionText();
      return io.finish(kExitOk);
    case CommandLine::kUsageError:
      break;
  }
  return io.finish(io.usageError(line.error + " (see --help)"));
}

}  // namespace

int runReplayTool(int argc, const char* const* argv, const ToolStreams& streams) {
  ToolIo io(streams);
  try {
    return run(argc, argv, streams, io);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so this handler has to stand before the general
    // one to be reached.
    return io.finish(io.usageError("out of memory"));
  } catch (const std::exception& e) {
    return io.finish(io.usageError("unexpected failure: " + printableText(e.what(), 400)));
  }
}

}  // namespace Replay
}  // namespace QRB
