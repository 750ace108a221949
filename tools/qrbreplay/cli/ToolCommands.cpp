#include "qrbreplay/cli/ToolCommands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "QRBTrace/QRBPrintable.h"
#include "QRBTrace/QRBTraceReader.h"
#include "qrbreplay/generate/TraceGenerator.h"
#include "qrbreplay/group/GroupReplay.h"
#include "qrbreplay/group/TraceScan.h"
#include "qrbreplay/io/OutputFile.h"
#include "qrbreplay/io/ProgressLine.h"
#include "qrbreplay/io/TraceFiles.h"
#include "qrbreplay/replay/CacheReport.h"
#include "qrbreplay/replay/Explain.h"
#include "qrbreplay/replay/Replayer.h"
#include "qrbreplay/timeline/Timeline.h"
#include "qrbreplay/timeline/TimelinePage.h"
#include "qrbreplay/viewer/ViewerPage.h"

namespace QRB {
namespace Replay {
namespace {

// The size of a regular file, or 0.
std::uint64_t regularSize(int result, const struct stat& info) {
  return result == 0 && S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
}

}  // namespace

std::vector<ProtectedFile> protectedStreams(const ToolStreams& streams) {
  std::vector<ProtectedFile> files = protectedFd(streams.inFd, "the standard input");
  const std::vector<ProtectedFile> out =
      protectedFd(streams.outFd, "the standard output", Protect::filesOnly);
  files.insert(files.end(), out.begin(), out.end());
  return files;
}

int runReplay(const ReplayRequest& request, const ToolStreams& streams, ToolIo& io) {
  std::string name = "<stdin>";
  std::string title = "<stdin>";
  std::vector<ProtectedFile> inputs = protectedStreams(streams);
  std::uint64_t size = 0;
  struct stat info;
  // Files: one host's, oldest first (TraceScan.h); none: standard input.
  std::unique_ptr<TraceFileReader> files;
  if (!request.traces.empty()) {
    std::vector<TraceFile> given;
    std::vector<std::string> warnings;
    std::string reason;
    if (!checkTraceFiles(request.traces, given, warnings, reason,
                         request.traces.size() > 1
                             ? "several files are read twice, once for their hosts and times, "
                               "to put them oldest first, and once to replay them"
                             : nullptr)) {
      return io.finish(io.usageError(reason));
    }
    for (const std::string& warning : warnings) io.diagnose("qrbreplay: warning: " + warning);
    if (given.size() > 1) {
      std::vector<FileScan> scans;
      std::vector<TraceFile> ordered;
      if (!scanTraceFiles(given, request.maxLineBytes, defaultJobs(), scans, reason) ||
          !planOneHost(given, scans, ordered, reason)) {
        return io.finish(io.usageError(reason));
      }
      given = std::move(ordered);
    }
    for (const TraceFile& file : given) {
      const std::vector<ProtectedFile> trace = protectedPath(file.path, "the trace itself");
      inputs.insert(inputs.end(), trace.begin(), trace.end());
    }
    // The files' own names: the picture of a trace does not depend on where
    // the trace lies.
    const auto base = [](const std::string& path) {
      return path.substr(path.find_last_of('/') + 1);
    };
    title = given.size() == 1 ? base(given.front().path)
                              : base(given.front().path) + " to " + base(given.back().path) + " (" +
                                    std::to_string(given.size()) + " files)";
    files = std::make_unique<TraceFileReader>(std::move(given), request.maxLineBytes);
    size = files->totalBytes();
  } else if (streams.inFd >= 0) {
    size = regularSize(::fstat(streams.inFd, &info), info);
  }
  // Opened before the replay, so that a long replay does not end in a
  // timeline that cannot be written.
  std::unique_ptr<OutputFile> timelineFile;
  if (!request.timeline.empty()) {
    timelineFile = std::make_unique<OutputFile>(request.timeline, std::move(inputs));
    std::string reason;
    if (!timelineFile->open(reason)) return io.finish(io.usageError("--timeline: " + reason));
  }

  const ReportFormat format = request.format;
  ReplayOptions options;
  // A JSON report is the whole of standard output.
  options.printLog = !request.quiet && format != ReportFormat::kJson;
  options.printEvents = request.events;
  options.format = format == ReportFormat::kJsonLines ? LineFormat::kJsonLines : LineFormat::kText;
  options.timePrecision = request.timePrecision;
  ProgressLine progress =
      files ? ProgressLine(
                  io, streams.errIsTerminal, [&files] { return files->bytesRead(); }, size)
            : ProgressLine(io, streams.errIsTerminal, streams.in, size);
  Replayer replayer(streams.out, options);
  if (streams.errIsTerminal && streams.outIsTerminal) {
    replayer.setBeforeOutput([&progress] { progress.clear(); });
  }
  std::unique_ptr<StoryWriter> story;
  if (request.explain) {
    story = std::make_unique<StoryWriter>(request.explained, streams.out, format,
                                          request.timePrecision);
    if (streams.errIsTerminal && streams.outIsTerminal) {
      story->setBeforeOutput([&progress] { progress.clear(); });
    }
    replayer.addObserver(story.get());
  }
  std::unique_ptr<TimelineRecorder> timeline;
  if (timelineFile) {
    timeline = std::make_unique<TimelineRecorder>(
        TimelineFilter{request.timelineEnvs, request.timelineHosts},
        request.timelinePage ? TimelineKeeps::kDetails : TimelineKeeps::kModel);
    replayer.addObserver(timeline.get());
  }

  ReplaySummary summary;
  Refusals refusals;
  QRBTraceReader standardInput(streams.in, request.maxLineBytes);
  const auto next = [&](std::string& text) {
    return files ? files->next(text) : standardInput.next(text);
  };
  const auto skipLine = [&] { return files ? files->skipLine() : standardInput.skipLine(); };
  // The line's number in the replay (across the files, as if they were one),
  // and where a message puts it: FILE:LINE of its own file.
  const auto lineNumber = [&] { return files ? files->number() : standardInput.lineNumber(); };
  const auto where = [&] {
    return files ? files->fileName() + ':' + std::to_string(files->fileLine())
                 : name + ':' + std::to_string(standardInput.lineNumber());
  };
  std::string line;
  std::size_t number = 0;
  // A reader of standard output or error that left (| head) had what it
  // wanted; a file the run writes is still owed, so the replay goes on to the
  // end of the trace for it, writing nothing more to the closed stream.
  bool silent = false;
  try {
    for (;;) {
      const QRBTraceReader::Status status = next(line);
      if (status == QRBTraceReader::kEnd) break;
      if (status == QRBTraceReader::kError) {
        const int error = errno;
        progress.clear();
        return io.finish(io.usageError(
            files ? files->error() : "cannot read " + name + ": " + std::strerror(error)));
      }
      number = lineNumber();
      std::string reason;
      bool refused = false;
      if (status == QRBTraceReader::kTooLong) {
        // Refused as soon as it passes the limit: without --keep-going the
        // rest is never read, so an endless line ends the replay too.
        reason = "the line is longer than " + std::to_string(request.maxLineBytes) +
                 " bytes (--max-line-bytes)";
        if (request.keepGoing) {
          reason += "; skipped its " + std::to_string(skipLine()) + " bytes";
        } else {
          reason += "; the rest of it was not read";
        }
        replayer.refuseLine(number, reason);
        refused = true;
      } else {
        refused = replayer.replayLine(line, number, reason) == Replayer::kRefused;
      }
      if (refused) {
        ++summary.refused;
        if (refusals.size() < kMaxListedRefusals) refusals.push_back(RefusedLine{number, reason});
        progress.clear();
        io.diagnose(where() + ": " + reason);
        if (!request.keepGoing) break;
      }
      if (io.mustStop()) {
        if (!timeline || !io.onlyPipesClosed()) break;
        if (!silent && !io.outOk()) {
          silent = true;
          replayer.stopPrinting();
        }
      }
      progress.update(number, summary.refused);
    }
  } catch (const std::bad_alloc&) {
    // What the line took is given back before the message is made.
    std::string().swap(line);
    progress.clear();
    io.diagnose(where() + ": out of memory reading this line");
    return io.finish(kExitUsage);
  }
  progress.clear();
  const int status = summary.refused > 0 ? kExitRefused : kExitOk;
  if (io.mustStop() && !(timeline && io.onlyPipesClosed())) return io.finish(status);

  summary.events = replayer.eventsReplayed();
  if (io.outOk()) {
    if (story) {
      story->finish(replayer.envCache(), summary, refusals);
    } else if (format == ReportFormat::kTable) {
      printCacheTable(replayer.envCache(), summary, streams.out);
    } else {
      printCacheJson(replayer.envCache(), summary, refusals, streams.out,
                     format == ReportFormat::kJsonLines);
    }
    streams.out.flush();
  }
  if (!io.outOk() && !io.onlyPipesClosed()) return io.finish(status);
  if (timeline) {
    if (request.timelinePage) {
      ViewerPage().write(
          timelinePage(timeline->model(), timeline->details(), {title, title, lineNumber()}),
          timelineFile->stream());
    } else {
      timeline->writeSvg(timelineFile->stream(), title, lineNumber());
    }
    std::string reason;
    if (!timelineFile->commit(reason)) {
      // A pipe whose reader left is no failure of the replay (ToolIo.h).
      return io.finish(timelineFile->error() == EPIPE ? status : io.usageError(reason));
    }
    for (const std::string& warning : timeline->warnings()) {
      io.diagnose("qrbreplay: warning: " + warning);
    }
  }
  return io.finish(status);
}

int runGenerate(const GenerateRequest& request, const ToolStreams& streams, ToolIo& io) {
  // "-o /dev/stdout > trace.jsonl": the file standard output writes, where
  // it writes (appending after ">>"), is what was meant.
  if (request.output.empty() ||
      (namesFileOf(request.output, streams.outFd) && !namesFileOf(request.output, streams.inFd))) {
    generateTrace(request.options, streams.out);
    return io.finish(kExitOk);
  }
  OutputFile file(request.output, protectedStreams(streams));
  std::string reason;
  if (!file.open(reason)) return io.finish(io.usageError("--output: " + reason));
  generateTrace(request.options, file.stream());
  if (!file.commit(reason)) {
    return io.finish(file.error() == EPIPE ? kExitOk : io.usageError(reason));
  }
  return io.finish(kExitOk);
}

}  // namespace Replay
}  // namespace QRB
