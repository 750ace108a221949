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
class HostReplay::WatchedCache : public QRBEnvCache {
 public:
  struct Touched {
    QRBEID eid;
    std::optional<EnvFields> before;
    std::optional<EnvFields> after;
  };

  int insert(const QRBEnv& env) override {
    Touched* touched = find(env.getEID());
    const int result = QRBEnvCache::insert(env);
    if (result == 0) {
      if (touched == nullptr) touched = &add(env.getEID(), std::nullopt);
      touched->after = EnvFields::of(env);
    }
    return result;
  }

  int update(const QRBEnv& env) override {
    Touched* touched = find(env.getEID());
    std::optional<EnvFields> before;
    if (touched == nullptr) before = current(env.getEID());
    const int result = QRBEnvCache::update(env);
    if (result == 0) {
      if (touched == nullptr) touched = &add(env.getEID(), std::move(before));
      touched->after = EnvFields::of(env);
    }
    return result;
  }

  int remove(const QRBEID& eid) override {
    Touched* touched = find(eid);
    std::optional<EnvFields> before;
    if (touched == nullptr) before = current(eid);
    const int result = QRBEnvCache::remove(eid);
    if (result == 0) {
      if (touched == nullptr) touched = &add(eid, std::move(before));
      touched->after.reset();
    }
    return result;
  }

  std::vector<Touched>& touchedRecords() { return touched; }

 private:
  std::optional<EnvFields> current(const QRBEID& eid) const {
    const boost::shared_ptr<QRBEnv> copy = QRBEnvCache::getEnvCopy(eid);
    if (!copy) return std::nullopt;
    return EnvFields::of(*copy);
  }
  Touched* find(const QRBEID& eid) {
    for (Touched& t : touched) {
      if (t.eid == eid) return &t;
    }
    return nullptr;
  }
  Touched& add(const QRBEID& eid, std::optional<EnvFields> before) {
    touched.push_back(Touched{eid, std::move(before), std::nullopt});
    return touched.back();
  }

  // The records the line being replayed wrote; a line writes one or a few.
  std::vector<Touched> touched;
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
    const bool same =
        t.before.has_value() == t.after.has_value() && (!t.before || *t.before == *t.after);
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
      LineEnvelope envelope;
      if (status == QRBTraceReader::kTooLong) {
        envelope.kind = LineEnvelope::kUnreadable;
      } else {
        envelope = envelopes.read(line);
      }
      if (!ownsLine(envelope, file)) {
        if (status == QRBTraceReader::kTooLong) reader.skipLine();
        continue;
      }
      ++read;
      ++stats.lines;
      lineNumber = reader.number();
      if (envelope.time) {
        const std::int64_t time = *envelope.time;
        if (!stats.firstTime) stats.firstTime = time;
        stats.lastTime = time;
        if (lastOwnTime && time < *lastOwnTime) {
          ++stats.linesBack;
          stats.mostBack = std::max(stats.mostBack, *lastOwnTime - time);
        } else {
          lastOwnTime = time;
        }
        last = GroupMoment{std::max(time, last.time), true};
      } else {
        last.timed = false;
      }
      chunk.upTo = last;
      chunk.upToLine = lineNumber;
      if (status == QRBTraceReader::kTooLong) {
        // Worded as the one-host replay words it.
        std::string reason = "the line is longer than " + std::to_string(options.maxLineBytes) +
                             " bytes (--max-line-bytes)";
        if (options.keepGoing) {
          reason += "; skipped its " + std::to_string(reader.skipLine()) + " bytes";
        } else {
          reason += "; the rest of it was not read";
        }
        replayer.refuseLine(lineNumber, reason);
        refuse(chunk, reason);
        continue;
      }
      std::string reason;
      const Replayer::Outcome outcome = replayer.replayLine(line, lineNumber, reason);
      if (outcome == Replayer::kRefused) {
        refuse(chunk, reason);
      } else if (outcome == Replayer::kReplayed) {
        takeChanges(chunk);
      }
    }
  } catch (const std::bad_alloc&) {
    std::string().swap(line);
    watched->touchedRecords().clear();
    failed = reader.fileName() + ':' + std::to_string(reader.fileLine()) +
             ": out of memory reading this line";
    ended = true;
  } catch (const std::exception& e) {
    watched->touchedRecords().clear();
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
