// The three things qrbreplay does, once its command line is parsed
// (ToolCommandLine.h): replay a trace, replay a group and compare its hosts
// (GroupCommand.cpp), or generate a trace. ReplayTool.h tells
// what a user sees of them; ToolIo.h how their statuses come out.
//
//   QRB::Replay::ToolIo io(streams);
//   return QRB::Replay::runReplay(line.replay, streams, io);
//
// The replay reads the trace line by line and never holds more than one line
// (TraceReader.h); a line the process has no memory for is reported as
// "FILE:LINE: out of memory reading this line" and ends the run with status
// 2, without the report. When standard error is a terminal, a progress line
// is kept there (ReplayTool.h). After a closed pipe, a replay that draws a
// timeline goes on to the end of the trace, quiet, and writes it; its
// warnings (TimelineRecorder::warnings) go to standard error after it.
//
// One run at a time per process, like the Replayer.
#pragma once

#include "qrbreplay/cli/ReplayTool.h"
#include "qrbreplay/cli/ToolCommandLine.h"
#include "qrbreplay/io/OutputFile.h"
#include "qrbreplay/io/ToolIo.h"

namespace QRB {
namespace Replay {

int runReplay(const ReplayRequest& request, const ToolStreams& streams, ToolIo& io);
int runGroup(const GroupRequest& request, const ToolStreams& streams, ToolIo& io);

// The standard streams, when they are files an output must not replace, and
// standard input's pipe, which the trace may come through (OutputFile.h).
std::vector<ProtectedFile> protectedStreams(const ToolStreams& streams);
int runGenerate(const GenerateRequest& request, const ToolStreams& streams, ToolIo& io);

}  // namespace Replay
}  // namespace QRB
