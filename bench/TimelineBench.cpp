// The memory of --timeline: the replay of a generated trace with and without
// a TimelineRecorder, side by side, in-process, the trace streamed from the
// generator through a pipe (no file of gigabytes).
//
//   Timeline/Replay/N      the replay alone, quiet;
//   Timeline/Recorded/N    the same with the timeline recorded and drawn
//                          (into nothing) at the end;
//   Timeline/Page/N        the same with the details of the lines kept too
//                          and the viewer page written (into nothing), as
//                          --timeline FILE.html does;
// for N from 10^5 to 10^7 events over 1,000 environments (all of them
// lanes) on 16 hosts, and for 10^4 to 10^6 environments (1,000 lanes, the
// rest counted) with 10^5 events. The counters: peak_MiB, the process's peak
// resident memory during the run; heap_MiB, the heap in use at its end,
// with the recorder alive; items, what the model's tracks hold; page_MB,
// the page's size. The recorder's share is the difference of the rows, and
// stays level from 10^5 to 10^7 events and from 10^4 to 10^6 environments:
// it is bounded by the lanes and the picture's width, not by the trace
// (TimelineModel.h), and the page's details by the page (TimelineDetails.h).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <ext/stdio_filebuf.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

#include "BenchMemory.h"
#include "QRBTrace/QRBTraceReader.h"
#include "qrbreplay/generate/TraceGenerator.h"
#include "qrbreplay/replay/Replayer.h"
#include "qrbreplay/timeline/Timeline.h"
#include "qrbreplay/timeline/TimelinePage.h"
#include "qrbreplay/viewer/ViewerPage.h"

namespace {

// Takes everything, keeps nothing.
class Discard : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::size_t itemsOf(const QRB::Replay::TimelineModel& model) {
  std::size_t count = 0;
  for (const QRB::Replay::TimelineLane& lane : model.lanes) {
    count += lane.bands.items().size() + lane.journal.items().size() + lane.marks.items().size() +
             lane.labels.items().size();
  }
  return count;
}

// What a run keeps of the replay beside the cache.
enum class Keeps { kNothing, kTimeline, kPage };

// Replays the generated trace of `options`, with a recorder unless kNothing.
void replayGenerated(benchmark::State& state, const QRB::Replay::GeneratorOptions& options,
                     Keeps keeps) {
  std::signal(SIGPIPE, SIG_IGN);
  for (auto _ : state) {
    QRBBench::resetResidentPeak();
    const std::size_t heap = QRBBench::heapInUse();
    int ends[2];
    if (::pipe(ends) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    std::thread writer([&options, fd = ends[1]] {
      __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::out, 1 << 16);
      std::ostream out(&buffer);
      QRB::Replay::generateTrace(options, out);
    });
    std::size_t items = 0;
    std::size_t pageBytes = 0;
    {
      // Closed before the writer is waited for, so that it ends too when the
      // replay stops early (SIGPIPE is ignored).
      __gnu_cxx::stdio_filebuf<char> buffer(ends[0], std::ios::in, 1 << 16);
      std::istream in(&buffer);
      std::ostringstream out;
      QRB::Replay::ReplayOptions quiet;
      quiet.printLog = false;
      QRB::Replay::Replayer replayer(out, quiet);
      std::unique_ptr<QRB::Replay::TimelineRecorder> timeline;
      if (keeps != Keeps::kNothing) {
        timeline = std::make_unique<QRB::Replay::TimelineRecorder>(
            QRB::Replay::TimelineFilter(), keeps == Keeps::kPage
                                               ? QRB::Replay::TimelineKeeps::kDetails
                                               : QRB::Replay::TimelineKeeps::kModel);
        replayer.addObserver(timeline.get());
      }
      QRB::QRBTraceReader reader(in);
      std::string line;
      std::string why;
      while (reader.next(line) == QRB::QRBTraceReader::kLine) {
        if (replayer.replayLine(line, reader.lineNumber(), why) ==
            QRB::Replay::Replayer::kRefused) {
          state.SkipWithError(why.c_str());
          break;
        }
      }
      if (timeline) {
        Discard discard;
        std::ostream drawn(&discard);
        if (keeps == Keeps::kPage) {
          pageBytes = QRB::Replay::ViewerPage()
                          .write(QRB::Replay::timelinePage(timeline->model(), timeline->details(),
                                                           {"bench", "bench", reader.lineNumber()}),
                                 drawn)
                          .bytes;
        } else {
          timeline->writeSvg(drawn, "bench", reader.lineNumber());
        }
        items = itemsOf(timeline->model());
      }
      const std::size_t heapAtEnd = QRBBench::heapInUse();
      state.counters["heap_MiB"] =
          static_cast<double>(heapAtEnd > heap ? heapAtEnd - heap : 0) / (1024.0 * 1024.0);
    }
    writer.join();
    state.counters["peak_MiB"] = static_cast<double>(QRBBench::residentPeak()) / (1024.0 * 1024.0);
    state.counters["items"] = static_cast<double>(items);
    if (keeps == Keeps::kPage) state.counters["page_MB"] = static_cast<double>(pageBytes) / 1e6;
  }
  state.SetItemsProcessed(
      state.iterations() *
      static_cast<std::int64_t>(2 * (options.envs + options.hosts) + options.events));
}

QRB::Replay::GeneratorOptions trace(std::size_t envs, std::size_t events) {
  QRB::Replay::GeneratorOptions options;
  options.envs = envs;
  options.hosts = 16;
  options.events = events;
  options.seed = 7;
  return options;
}

void BM_TimelineEvents(benchmark::State& state, Keeps keeps) {
  replayGenerated(state, trace(1000, static_cast<std::size_t>(state.range(0))), keeps);
}

void BM_TimelineEnvironments(benchmark::State& state, Keeps keeps) {
  replayGenerated(state, trace(static_cast<std::size_t>(state.range(0)), 100000), keeps);
}

void events(benchmark::internal::Benchmark* run) {
  run->Arg(100000)->Arg(1000000)->Arg(10000000)->Iterations(1)->Unit(benchmark::kMillisecond);
}
void environments(benchmark::internal::Benchmark* run) {
  run->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_TimelineEvents, Replay, Keeps::kNothing)
    ->Name("Timeline/Replay")
    ->Apply(events);
BENCHMARK_CAPTURE(BM_TimelineEvents, Recorded, Keeps::kTimeline)
    ->Name("Timeline/Recorded")
    ->Apply(events);
BENCHMARK_CAPTURE(BM_TimelineEvents, Page, Keeps::kPage)->Name("Timeline/Page")->Apply(events);
BENCHMARK_CAPTURE(BM_TimelineEnvironments, Replay, Keeps::kNothing)
    ->Name("Timeline/Replay/envs")
    ->Apply(environments);
BENCHMARK_CAPTURE(BM_TimelineEnvironments, Recorded, Keeps::kTimeline)
    ->Name("Timeline/Recorded/envs")
    ->Apply(environments);
BENCHMARK_CAPTURE(BM_TimelineEnvironments, Page, Keeps::kPage)
    ->Name("Timeline/Page/envs")
    ->Apply(environments);

}  // namespace
