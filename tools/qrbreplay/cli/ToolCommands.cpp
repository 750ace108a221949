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
#include "qrbreplay/replay/CacheReport.h"
#include "qrbreplay/replay/Explain.h"
#include "qrbreplay/io/OutputFile.h"
#include "qrbreplay/replay/Replayer.h"
#include "qrbreplay/timeline/Timeline.h"
#include "qrbreplay/generate/TraceGenerator.h"

namespace QRB {
namespace Replay {
namespace {

constexpr std::size_t kProgressEvery = 1000;

// File names come from the command line; like everything from the input,
// they are quoted printably.
std::string shownName(const std::string& name) { return printableText(name, 200); }

// "812 KiB", "3.4 MiB", "1.2 GiB".
std::string bytesText(std::uint64_t bytes) {
  const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

// One line on a terminal's standard error that shows how far the replay got:
// with the bytes read and a percentage when the trace is a regular file.
class ProgressLine {
 public:
  ProgressLine(ToolIo& io_, bool enabled_, std::istream& in_, std::uint64_t total_)
      : io(io_), enabled(enabled_), in(in_), total(total_) {}
  ~ProgressLine() { clear(); }

  void update(std::size_t lines, std::size_t refused) {
    if (!enabled || lines % kProgressEvery != 0) return;
    io.out().flush();
    std::string text = "\rqrbreplay: " + std::to_string(lines) + " lines replayed";
    // The buffer's own position, which asks the stream for nothing else.
    const std::streamoff read = in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
    if (total > 0 && read >= 0) {
      const std::uint64_t done = static_cast<std::uint64_t>(read);
      text += " (" + bytesText(done) + " of " + bytesText(total) + ", " +
              std::to_string(done >= total ? 100 : done * 100 / total) + "%)";
    }
    if (refused > 0) text += ", " + std::to_string(refused) + " refused";
    io.err() << text << "\033[K" << std::flush;
    io.errOk();
    shown = true;
  }
  void clear() {
    if (!shown) return;
    io.err() << "\r\033[K" << std::flush;
    io.errOk();
    shown = false;
  }

 private:
  ToolIo& io;
  bool enabled;
  std::istream& in;
  std::uint64_t total;
  bool shown = false;
};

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
  ProgressLine progress(io, streams.errIsTerminal, *in, size);
  Replayer replayer(streams.out, options);
  if (streams.errIsTerminal && streams.outIsTerminal) {
    replayer.setBeforeOutput([&progress] { progress.clear(); });
  }
  std::unique_ptr<StoryWriter> story;
  if (request.explain) {
    story = std::make_unique<StoryWriter>(request.explained, streams.out, format);
    if (streams.errIsTerminal && streams.outIsTerminal) {
      story->setBeforeOutput([&progress] { progress.clear(); });
    }
    replayer.addObserver(story.get());
  }
  std::unique_ptr<TimelineRecorder> timeline;
  if (timelineFile) {
    timeline = std::make_unique<TimelineRecorder>(
        TimelineFilter{request.timelineEnvs, request.timelineHosts});
    replayer.addObserver(timeline.get());
  }

  ReplaySummary summary;
  Refusals refusals;
  QRBTraceReader reader(*in, request.maxLineBytes);
  std::string line;
  std::size_t number = 0;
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
      if (io.mustStop()) break;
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
  if (io.mustStop()) return io.finish(status);

  summary.events = replayer.eventsReplayed();
  if (story) {
    story->finish(replayer.envCache(), summary, refusals);
  } else if (format == ReportFormat::kTable) {
    printCacheTable(replayer.environments(), summary, streams.out);
  } else {
    printCacheJson(replayer.environments(), summary, refusals, streams.out,
                   format == ReportFormat::kJsonLines);
  }
  streams.out.flush();
  if (!io.outOk()) return io.finish(status);
  if (timeline) {
    timeline->writeSvg(timelineFile->stream(), title, reader.lineNumber());
    std::string reason;
    if (!timelineFile->commit(reason)) {
      // A pipe whose reader left is no failure of the replay (ToolIo.h).
      return io.finish(timelineFile->error() == EPIPE ? status : io.usageError(reason));
    }
  }
  return io.finish(status);
}

int runGenerate(const GenerateRequest& request, const ToolStreams& streams, ToolIo& io) {
  if (request.output.empty()) {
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
