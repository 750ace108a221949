#include "qrbreplay/group/HostReplay.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "QRBCommon/QRBLog.h"
#include "QRBTrace/QRBPrintable.h"

namespace QRB {
namespace Replay {
namespace {

std::vector<TraceFile> filesOf(const GroupHost& host, const std::vector<TraceFile>& groupFiles) {
  std::vector<TraceFile> files;
  for (const HostFile& file : host.files) files.push_back(groupFiles[file.file]);
  return files;
}

ReplayOptions quietOptions() {
  ReplayOptions options;
  options.printLog = false;
  options.printEvents = false;
  options.logSinkScope = LogSinkScope::kThread;
  return options;
}

}  // namespace

// The host's cache, telling which records a line wrote, and what they were
// before its first write: the updater's own writes and the journal's alike.
// The updater reads a record before it writes it; that read tells what it
// was, so that most writes cost no read of their own.
class HostReplay::WatchedCache : public QRBEnvCache {
 public:
  struct Touched {
    QRBEID eid;
    std::optional<EnvFields> before;
    std::optional<EnvFields> after;
    bool written = false;
  };

  boost::shared_ptr<QRBEnv> getEnvCopy(const QRBEID& eid) const override {
    boost::shared_ptr<QRBEnv> copy = QRBEnvCache::getEnvCopy(eid);
    if (watching && find(eid) == nullptr) add(eid, copy.get());
    return copy;
  }

  // Reads count while a line replays only: the report's reads are not the
  // line's.
  void watch(bool on) {
    watching = on;
    if (!on) touched.clear();
  }

  int insert(const QRBEnv& env) override {
    Touched& touched = entry(env.getEID());
    const int result = QRBEnvCache::insert(env);
    if (result == 0) written(touched, EnvFields::of(env));
    return result;
  }

  int update(const QRBEnv& env) override {
    Touched& touched = entry(env.getEID());
    const int result = QRBEnvCache::update(env);
    if (result == 0) written(touched, EnvFields::of(env));
    return result;
  }

  int remove(const QRBEID& eid) override {
    Touched& touched = entry(eid);
    const int result = QRBEnvCache::remove(eid);
    if (result == 0) written(touched, std::nullopt);
    return result;
  }

  // The records the line being replayed read or wrote; a line touches one or
  // a few.
  std::vector<Touched>& touchedRecords() { return touched; }

 private:
  Touched* find(const QRBEID& eid) const {
    for (Touched& t : touched) {
      if (t.eid == eid) return &t;
    }
    return nullptr;
  }
  Touched& add(const QRBEID& eid, const QRBEnv* record) const {
    touched.push_back(Touched{
        eid, record != nullptr ? std::optional<EnvFields>(EnvFields::of(*record)) : std::nullopt,
        std::nullopt, false});
    return touched.back();
  }
  // The entry of a record about to be written, with what it was when the
  // line has not read it yet (a record the journal restores).
  Touched& entry(const QRBEID& eid) {
    if (Touched* found = find(eid)) return *found;
    return add(eid, QRBEnvCache::getEnvCopy(eid).get());
  }
  static void written(Touched& touched, std::optional<EnvFields> after) {
    touched.after = std::move(after);
    touched.written = true;
  }

  mutable std::vector<Touched> touched;
  bool watching = false;
};

HostReplay::HostReplay(const GroupHost& host, const std::vector<TraceFile>& groupFiles,
                       HostReplayOptions options_)
    : hostName(host.name),
      hostEid(host.host),
      options(options_),
      reader(filesOf(host, groupFiles), options_.maxLineBytes),
      watched(new WatchedCache),
      replayer(discarded, quietOptions(), watched) {
  for (const HostFile& file : host.files) {
    roles.push_back(FileRole{file.file, file.shared, file.firstHost});
    stats.files.push_back(groupFiles[file.file].shown);
  }
}

HostReplay::~HostReplay() = default;

bool HostReplay::ownsLine(const LineEnvelope& envelope, std::size_t file) {
  if (file != roleFile) {
    roleFile = file;
    fileHost = roles[file].firstHost;
  }
  if (envelope.host.isValid()) fileHost = envelope.host;
  return !roles[file].shared || fileHost == hostEid;
}

void HostReplay::see(const std::optional<std::int64_t>& time) {
  if (!time) {
    last.timed = false;
    return;
  }
  if (!stats.firstTime) stats.firstTime = time;
  stats.lastTime = time;
  if (lastOwnTime && *time < *lastOwnTime) {
    ++stats.linesBack;
    // Unsigned: from 2262 back to 1677 overflows a signed difference.
    stats.mostBack = std::max(stats.mostBack, static_cast<std::uint64_t>(*lastOwnTime) -
                                                  static_cast<std::uint64_t>(*time));
  } else {
    lastOwnTime = time;
  }
  last = GroupMoment{std::max(*time, last.time), true};
}

void HostReplay::refuse(StreamChunk& chunk, const std::string& reason) {
  ++stats.refused;
  StreamItem item;
  item.at = last;
  item.line = lineNumber;
  item.refusal = std::make_unique<StreamRefusal>(
      StreamRefusal{roles[reader.fileIndex()].groupFile, reader.fileLine(), reason});
  chunk.items.push_back(std::move(item));
  if (!options.keepGoing) {
    stats.stopped = true;
    ended = true;
  }
}

void HostReplay::takeChanges(StreamChunk& chunk) {
  std::vector<WatchedCache::Touched>& touched = watched->touchedRecords();
  for (WatchedCache::Touched& t : touched) {
    const bool same = !t.written || (t.before.has_value() == t.after.has_value() &&
                                     (!t.before || *t.before == *t.after));
    if (same) continue;
    StreamItem item;
    item.at = last;
    item.line = lineNumber;
    item.change = EnvChange{t.eid, std::move(t.before), std::move(t.after)};
    chunk.items.push_back(std::move(item));
  }
  touched.clear();
}

bool HostReplay::fill(StreamChunk& chunk, std::size_t maxItems, std::size_t maxLines) {
  if (ended) {
    chunk.last = true;
    return false;
  }
  const ScopedThreadLogSink sink(replayer.logSink());
  std::size_t read = 0;
  try {
    while (!ended && chunk.items.size() < maxItems && read < maxLines) {
      const QRBTraceReader::Status status = reader.next(line);
      if (status == QRBTraceReader::kEnd) {
        ended = true;
        break;
      }
      if (status == QRBTraceReader::kError) {
        failed = reader.error();
        ended = true;
        break;
      }
      const std::size_t file = reader.fileIndex();
      const bool tooLong = status == QRBTraceReader::kTooLong;
      // Only a file shared with other hosts is read for the lines' hosts.
      if (roles[file].shared) {
        static const LineEnvelope kUnread{LineEnvelope::kUnreadable, std::nullopt, QRBEID()};
        if (!ownsLine(tooLong ? kUnread : envelopes.read(line), file)) {
          if (tooLong) reader.skipLine();
          continue;
        }
      }
      ++read;
      ++stats.lines;
      lineNumber = reader.number();
      chunk.upToLine = lineNumber;
      if (tooLong) {
        // Worded as the one-host replay words it.
        std::string reason = "the line is longer than " + std::to_string(options.maxLineBytes) +
                             " bytes (--max-line-bytes)";
        if (options.keepGoing) {
          reason += "; skipped its " + std::to_string(reader.skipLine()) + " bytes";
        } else {
          reason += "; the rest of it was not read";
        }
        replayer.refuseLine(lineNumber, reason);
        see(std::nullopt);
        chunk.upTo = last;
        refuse(chunk, reason);
        continue;
      }
      std::string reason;
      watched->watch(true);
      const Replayer::Outcome outcome = replayer.replayLine(line, lineNumber, reason);
      // The time of a line that replayed; a refused line's is not known.
      see(outcome == Replayer::kReplayed ? replayer.replayedTime() : std::nullopt);
      chunk.upTo = last;
      if (outcome == Replayer::kReplayed) takeChanges(chunk);
      watched->watch(false);
      if (outcome == Replayer::kRefused) refuse(chunk, reason);
    }
  } catch (const std::bad_alloc&) {
    std::string().swap(line);
    watched->watch(false);
    failed = reader.fileName() + ':' + std::to_string(reader.fileLine()) +
             ": out of memory reading this line";
    ended = true;
  } catch (const std::exception& e) {
    watched->watch(false);
    failed = reader.fileName() + ':' + std::to_string(reader.fileLine()) +
             ": unexpected failure: " + printableText(e.what(), 400);
    ended = true;
  }
  stats.events = replayer.eventsReplayed();
  if (ended) {
    stats.environments = replayer.envCache().size();
    chunk.last = true;
  }
  return !ended;
}

}  // namespace Replay
}  // namespace QRB
