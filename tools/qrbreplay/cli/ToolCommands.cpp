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
#include "qrbreplay/io/OutputFile.h"
#include "qrbreplay/io/ProgressLine.h"
#include "qrbreplay/replay/CacheReport.h"
#include "qrbreplay/replay/Explain.h"
#include "qrbreplay/replay/Replayer.h"
#include "qrbreplay/timeline/Timeline.h"
#include "qrbreplay/timeline/TimelinePage.h"
#include "qrbreplay/viewer/ViewerPage.h"

namespace QRB {
namespace Replay {
namespace {

// File names come from the command line; like everything from the input,
// they are quoted printably.
std::string shownName(const std::string& name) { return printableText(name, 200); }

// Opens a trace file; the reason on failure.
bool openTrace(const std::string& path, std::ifstream& file, std::string& reason) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    reason = "cannot open " + shownName(path) + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    reason = "cannot read " + shownName(path) + ": it is a directory";
    return false;
  }
  file.open(path, std::ios::in | std::ios::binary);
  if (!file) {
    reason = "cannot open " + shownName(path) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// The size of a regular file, or 0.
std::uint64_t regularSize(int result, const struct stat& info) {
  return result == 0 && S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// The standard streams, when they are files an output must not replace, and
// standard input's pipe, which the trace may come through.
std::vector<ProtectedFile> protectedStreams(const ToolStreams& streams) {
  std::vector<ProtectedFile> files = protectedFd(streams.inFd, "the standard input");
  const std::vector<ProtectedFile> out =
      protectedFd(streams.outFd, "the standard output", Protect::filesOnly);
  files.insert(files.end(), out.begin(), out.end());
  return files;
}

}  // namespace

int runReplay(const ReplayRequest& request, const ToolStreams& streams, ToolIo& io) {
  std::ifstream file;
  std::istream* in = &streams.in;
  std::string name = "<stdin>";
  std::string title = "<stdin>";
  std::vector<ProtectedFile> inputs = protectedStreams(streams);
  std::uint64_t size = 0;
  struct stat info;
  if (!request.trace.empty()) {
    std::string reason;
    if (!openTrace(request.trace, file, reason)) return io.finish(io.usageError(reason));
    in = &file;
    name = shownName(request.trace);
    // The file's own name: the picture of a trace does not depend on where
    // the trace lies.
    title = request.trace.substr(request.trace.find_last_of('/') + 1);
    const std::vector<ProtectedFile> trace = protectedPath(request.trace, "the trace itself");
    inputs.insert(inputs.end(), trace.begin(), trace.end());
    size = regularSize(::stat(request.trace.c_str(), &info), info);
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
  ProgressLine progress(io, streams.errIsTerminal, *in, size);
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
  QRBTraceReader reader(*in, request.maxLineBytes);
  std::string line;
  std::size_t number = 0;
  // A reader of standard output or error that left (| head) had what it
  // wanted; a file the run writes is still owed, so the replay goes on to the
  // end of the trace for it, writing nothing more to the closed stream.
  bool silent = false;
  try {
    for (;;) {
      number = reader.lineNumber() + 1;
      const QRBTraceReader::Status status = reader.next(line);
      if (status == QRBTraceReader::kEnd) break;
      if (status == QRBTraceReader::kError) {
        const int error = errno;
        progress.clear();
        return io.finish(io.usageError("cannot read " + name + ": " + std::strerror(error)));
      }
      number = reader.lineNumber();
      std::string reason;
      bool refused = false;
      if (status == QRBTraceReader::kTooLong) {
        // Refused as soon as it passes the limit: without --keep-going the
        // rest is never read, so an endless line ends the replay too.
        reason = "the line is longer than " + std::to_string(request.maxLineBytes) +
                 " bytes (--max-line-bytes)";
        if (request.keepGoing) {
          reason += "; skipped its " + std::to_string(reader.skipLine()) + " bytes";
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
        io.diagnose(name + ':' + std::to_string(number) + ": " + reason);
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
    io.diagnose(name + ':' + std::to_string(number) + ": out of memory reading this line");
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
          timelinePage(timeline->model(), timeline->details(), {title, title, reader.lineNumber()}),
          timelineFile->stream());
    } else {
      timeline->writeSvg(timelineFile->stream(), title, reader.lineNumber());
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
