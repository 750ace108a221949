// qrbreplay group: the files checked and sorted into hosts, the hosts
// replayed and compared, the report (ToolCommands.h).
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qrbreplay/cli/ToolCommands.h"
#include "qrbreplay/group/GroupExplain.h"
#include "qrbreplay/group/GroupReplay.h"
#include "qrbreplay/group/GroupReport.h"
#include "qrbreplay/io/OutputFile.h"
#include "qrbreplay/io/TraceFiles.h"
#include "qrbreplay/timeline/GroupTimeline.h"
#include "qrbreplay/timeline/TimelineSvg.h"
#include "qrbreplay/viewer/ViewerPage.h"

namespace QRB {
namespace Replay {
namespace {

void warn(ToolIo& io, const std::string& text) { io.diagnose("qrbreplay: warning: " + text); }

// Called only for a host whose linesBack is above 0, so the count chooses just between singular
// and plural: 1 gives "on 1 line, by ...", 3 gives "on 3 lines, the most by ...".
std::string timesBackWarning(const HostReplay& host) {
  const HostSummary& s = host.summary();
  return host.name() + ": the time goes back on " + std::to_string(s.linesBack) +
         (s.linesBack == 1 ? " line, by " : " lines, the most by ") +
         durationText(static_cast<std::uint64_t>(s.mostBack)) +
         "; its lines replay in their files' order, each at its host's latest time so far";
}

// The picture's title: the group's files by their own names.
std::string groupTitle(const std::vector<TraceFile>& files) {
  // For a name without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole
  // name is kept; "logs/a.jsonl" gives "a.jsonl".
  const auto base = [](const std::string& path) { return path.substr(path.find_last_of('/') + 1); };
  if (files.size() == 1) return base(files.front().path);
  return base(files.front().path) + " and " + std::to_string(files.size() - 1) +
         (files.size() == 2 ? " more file" : " more files");
}

}  // namespace

// The steps run from cheap to costly: check, scan, plan, open the picture, replay, report, draw.
// The report is written only after group.run has succeeded, so a usage error before that point
// leaves `out` without a report.
int runGroup(const GroupRequest& request, const ToolStreams& streams, ToolIo& io) {
  std::vector<TraceFile> files;
  std::vector<std::string> warnings;
  std::string reason;
  if (!checkTraceFiles(request.traces, files, warnings, reason,
                       "group reads each file twice, once for its hosts and times and once to "
                       "replay it")) {
    return io.finish(io.usageError(reason));
  }
  GroupOptions options;
  options.jobs = request.jobs != 0 ? request.jobs : defaultJobs();
  options.host.maxLineBytes = request.maxLineBytes;
  options.host.keepGoing = request.keepGoing;
  options.settle = request.settle;
  std::vector<FileScan> scans;
  if (!scanTraceFiles(files, request.maxLineBytes, options.jobs, scans, reason)) {
    return io.finish(io.usageError(reason));
  }
  GroupPlan plan;
  if (!planGroup(files, scans, plan, reason)) return io.finish(io.usageError(reason));
  warnings.insert(warnings.end(), plan.warnings.begin(), plan.warnings.end());
  // The warnings of the file check and of the plan wait until both have succeeded; when either
  // refuses, the reason is the only thing said.
  for (const std::string& warning : warnings) warn(io, warning);

  // Opened before the replay, so that a long replay does not end in a
  // timeline that cannot be written.
  std::unique_ptr<OutputFile> timelineFile;
  if (!request.timeline.empty()) {
    // The picture must not overwrite what the run reads or writes, so the streams and every trace
    // file go into the list that OutputFile is given to guard against.
    std::vector<ProtectedFile> inputs = protectedStreams(streams);
    for (const TraceFile& file : files) {
      const std::vector<ProtectedFile> trace = protectedPath(file.path, "the trace itself");
      inputs.insert(inputs.end(), trace.begin(), trace.end());
    }
    timelineFile = std::make_unique<OutputFile>(request.timeline, std::move(inputs));
    if (!timelineFile->open(reason)) return io.finish(io.usageError("--timeline: " + reason));
  }

  // `plan` is moved from here on; later code reads it through group.plan().
  GroupReplay group(std::move(plan), options);
  std::unique_ptr<GroupTimeline> timeline;
  if (timelineFile) {
    timeline = std::make_unique<GroupTimeline>(
        group, request.timelinePage ? TimelineKeeps::kDetails : TimelineKeeps::kModel);
  }
  // Declared ahead of the handler, which holds it by reference and is called while group.run is
  // working; it has to live until the report has been printed.
  GroupRefusals refusals;
  group.setRefusalHandler([&](std::size_t, const StreamRefusal& refusal) {
    const std::string& file = group.plan().files[refusal.file].shown;
    ++refusals.count;
    // `count` takes in every refusal, while the list stops at kMaxListedRefusals, so memory stays
    // bounded with --keep-going on a bad trace.
    if (refusals.listed.size() < kMaxListedRefusals) {
      refusals.listed.push_back(GroupRefusal{file, refusal.fileLine, refusal.reason});
    }
    io.diagnose(file + ':' + std::to_string(refusal.fileLine) + ": " + refusal.reason);
    return !io.mustStop();
  });
  std::unique_ptr<GroupStory> story;
  if (request.explain) story = std::make_unique<GroupStory>(request.explained, group);
  if (!group.run(reason)) return io.finish(io.usageError(reason));
  // A refused line outranks a disagreement, as it makes the comparison partial: 2 refusals and 5
  // disagreements give 1, not 3.
  const int status = refusals.count > 0                           ? kExitRefused
                     : group.disagreementCount() > 0 ? kExitDisagree
                                                                  : kExitOk;
  if (io.mustStop()) return io.finish(status);
  for (std::size_t h = 0; h < group.hostCount(); ++h) {
    if (group.host(h).summary().linesBack > 0) warn(io, timesBackWarning(group.host(h)));
  }
  if (story && request.format == ReportFormat::kJson) {
    story->writeJson(group, refusals, streams.out);
  } else if (story) {
    story->writeTable(group, request.timePrecision, streams.out);
  } else if (request.format == ReportFormat::kJson) {
    printGroupJson(group, refusals, streams.out);
  } else {
    printGroupTable(group, request.timePrecision, streams.out);
  }
  streams.out.flush();
  // A failed write ends the run here, and the picture is never committed. When the only trouble is
  // a closed pipe, the picture is still drawn.
  if (!io.outOk() && !io.onlyPipesClosed()) return io.finish(status);
  if (timeline) {
    const std::string title = groupTitle(files);
    if (request.timelinePage) {
      ViewerPage().write(timeline->page(title), timelineFile->stream());
    } else {
      timeline->writeSvg(timelineFile->stream(), title);
    }
    // The picture takes its name only at this commit. EPIPE means that its reader went away, which
    // keeps the status of the replay; other failures are usage errors.
    if (!timelineFile->commit(reason)) {
      return io.finish(timelineFile->error() == EPIPE ? status : io.usageError(reason));
    }
    for (const std::string& warning : timeline->warnings()) warn(io, warning);
  }
  return io.finish(status);
}

}  // namespace Replay
}  // namespace QRB
