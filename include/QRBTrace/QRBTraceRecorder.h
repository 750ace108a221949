/// @file
/// QRBTraceRecorder: records every event that the dispatchers it is attached to
/// deliver, one trace line each, into a file that qrbreplay replays, and keeps
/// the last lines in memory. The class page holds the contract.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBEventData.h"
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBSubscription.h"
#include "QRBTrace/QRBTraceExport.h"

namespace QRB {

namespace Details {
class QRBTraceRecorderCore;
}

/// How a QRBTraceRecorder records.
struct QRBTraceRecorderOptions {
  /// The trace file; empty: no file, only the ring.
  std::string path;
  /// A line that would take the file past this starts a new file; 0: never.
  std::uint64_t maxFileBytes = std::uint64_t(64) << 20;
  /// Rotated files kept besides the current one (path.1 is the newest).
  std::size_t keepFiles = 4;
  /// The last lines kept in memory for dump(); 0: none.
  std::size_t ringLines = 10000;
  /// The host written on every line; the empty EID: no "host" member.
  QRBEID host;
  /// For tests and simulations only: the time of each line, in nanoseconds
  /// since 1970-01-01T00:00:00Z; empty (the default): the system clock. Called
  /// under the recorder's line lock, a spin lock: it must be quick and must
  /// not call into the recorder.
  std::function<std::int64_t()> clock;
};

/// What a QRBTraceRecorder did with the events it saw.
struct QRBTraceRecorderStats {
  /// Events made into a trace line.
  std::uint64_t recorded = 0;
  /// Events whose payload's type has no parser factory, or without a payload.
  std::uint64_t skipped = 0;
  /// Lines that did not reach the file, and events that could not be made
  /// into a line.
  std::uint64_t lost = 0;
};

/// QRBTraceRecorder: records every event that the dispatchers it is attached
/// to deliver, one trace line each, into a file that qrbreplay replays, and
/// keeps the last lines in memory.
///
/// @code
///   QRB::QRBTraceRecorderOptions options;
///   options.path = "/var/lib/qrbagent/agent.jsonl";  // empty: no file, only the ring
///   options.maxFileBytes = 64 << 20;   // past this the file rotates: agent.jsonl.1, .2, ...
///   options.keepFiles = 4;             // rotated files kept besides the current one
///   options.ringLines = 10000;         // the last lines kept in memory for dump(); 0: none
///   options.host = hostEid;            // written on every line
///   QRB::QRBTraceRecorder recorder(options);  // std::system_error: the file cannot be opened
///   QRB::QRBSubscription s = recorder.attach(statusEvents.genericSide());
///   ...
///   recorder.flush();                  // what waits in memory reaches the file
///   recorder.dump("/tmp/last.jsonl");  // the ring, oldest first; 0, or -1
///   QRB::QRBTraceRecorderStats st = recorder.stats();  // recorded, skipped, lost
/// @endcode
///
/// A line per event (QRBTrace/QRBTraceLine.h): the registry key of the parser
/// factory registered for the payload's run-time type, the time of delivery,
/// the host (unless options.host is the empty EID) and the payload written
/// through that factory. The time is taken when the line gets its place in the
/// trace, under the recorder's line lock, so times never decrease down a trace
/// unless the system clock is set back.
///
/// attach() subscribes the recorder to a dispatcher of generic events (the
/// generic side of a logged dispatcher, or a QRBEventDispatcher) at the given
/// priority, by default the lowest value there is, so that the recorder sees
/// each event before every other receiver (but one subscribed earlier at that
/// same value) and a receiver that throws later does not keep the event out
/// of the trace. The subscription it returns ends that entry; the recorder may
/// be attached to any number of dispatchers.
///
/// What becomes of an event, counted in stats():
/// - recorded: made into a line, which goes to the file and the ring;
/// - skipped: its payload's type has no factory in the registry (or it has no
///   payload). The first such event of each type is logged;
/// - lost: the line did not reach the file because a write failed (a full
///   disk, a pipe whose reader is behind; see below), or the event could not
///   be made into a line: its factory's write returned nonzero (logged once
///   per type), or something threw on the way, such as std::bad_alloc when
///   memory ran out (not logged, since logging needs memory too). A line lost
///   to a failed write was recorded first, so it is counted in both.
/// Nothing is thrown into a delivery: an event the recorder cannot record is
/// counted, and the delivery goes on.
///
/// The file: opened for appending and created (mode 0600) when missing; a
/// file that an earlier run left ending inside a line gets a line end first
/// (one the recorder may write but not read gets one in any case: at worst a
/// blank line, which readers skip).
/// A relative path is taken from the directory current at construction, and
/// stays there when the process changes directory; log entries name it whole.
/// Lines wait in memory, in chunks of 64 KiB, and reach the file on flush(),
/// when the recorder is destroyed, and whenever a chunk is full: the delivery
/// whose line does not fit writes it, unless another thread is writing then,
/// which writes it next. There is no timer, since the library has no threads
/// of its own. While one thread writes, the others go on recording into the
/// next chunks; once two full chunks wait besides the one being filled, a
/// delivery waits for the file before its line gets a place. So at most four
/// chunks of lines (256 KiB) are in memory and not yet in the file: the one
/// being filled, two full ones and the one being written. That is what a
/// crash of the process may lose (no more than 64 KiB of it while the file
/// keeps up); what was written is the kernel's, and a crash of the machine
/// loses what the kernel had not yet put on disk.
///
/// A line that would take the file past maxFileBytes starts a new file:
/// agent.jsonl becomes agent.jsonl.1, agent.jsonl.1 becomes agent.jsonl.2,
/// and so on up to keepFiles (the oldest is dropped; with keepFiles 0 the old
/// file is removed). Files rotate between whole lines, so the current file
/// always ends with the newest whole line written; a line longer than
/// maxFileBytes stands alone in a file, and maxFileBytes 0 never rotates. A
/// path that is not itself a regular file (a device, a pipe, a symbolic link,
/// whose rotation would move the link) is written as it is and never rotated.
///
/// A pipe (a FIFO at the path, or /dev/stdout when it is one) is opened
/// without waiting for a reader: with none, the constructor throws
/// std::system_error (ENXIO), and dump() gives -1. Lines go into a pipe in
/// pieces of whole lines that the pipe takes whole or not at all, so its
/// reader never sees a broken line (but for a line longer than PIPE_BUF,
/// 4 KiB). A write waits at most one second in all for the reader to make
/// room; what did not fit by then is lost (counted and logged), and while
/// writes keep failing they do not wait, so a reader that stopped costs a
/// delivery that one second once. A closed pipe fails a write (EPIPE) without
/// raising SIGPIPE.
///
/// A write that fails, or stops short, loses the lines it did not take; a
/// piece of a line it left in the file is cut off again, so the file still
/// ends with a whole line (where that cannot be done, as on a device, the next
/// write starts with a line end). Writing goes on with the next lines. A file
/// that cannot be created again after a rotation is tried again at each later
/// write, its lines lost meanwhile. A rotation whose rename fails keeps
/// writing to the current file and tries again after another maxFileBytes. A
/// file that another program removes, moves away or cuts short is followed:
/// before each write the path (for a file that rotates) or the open file is
/// looked at again, so the next write creates the path anew, or measures the
/// file again (an outside rotation that moves the file works); a file cut
/// inside a line (truncate -s 100) gets a line end before the next line, so
/// only the cut line is broken and a replay reads on. Once the path was a
/// plain file, a symbolic link put in its place is never followed: its lines
/// are lost until the link is gone.
///
/// Log entries (module "QRBTrace", level 3, through the common runtime's
/// Log2 and put, never while the recorder holds a lock):
/// @code{.unparsed}
///   "Trace recorder skips events of type %s: no parser factory is registered for it"
///   "Trace recorder skips events without a payload"
///   "Trace recorder loses events of type %s: its parser factory's write returned %d"
///   "Trace recorder cannot %s %s: %s; lines are lost until a write succeeds"
///       (write or open, the path, the system's reason), once per run of failures
///   "Trace recorder writes %s again; %llu lines were lost"
///   "Trace recorder cannot rotate %s: %s; the file grows on"
///       (once per write of the lines that waited)
/// @endcode
/// Types are named as the compiler spells them ("QRB::QRBEnvStatusEvent").
///
/// The ring: the last ringLines lines, kept as they were written, whether or
/// not they reached the file. dump(path) writes them, oldest first, as the
/// whole content of `path`. A regular file there is replaced by a complete new
/// one written beside it (mode 0600), so a dump that fails leaves the old file
/// as it was; another kind of file (a device, a pipe, waited for as above) is
/// written as it is. The recorder's own current file is refused, whatever
/// name reaches it.
///
/// Cost: the payload is written into a message tree and the line formatted on
/// the delivering thread with no lock held. Under the line lock, a spin lock
/// held about as long as a clock read takes, the line gets its time, its
/// place in the chunk being filled and its slot in the ring; it is copied
/// into both after, so deliveries on several threads copy at once. Every
/// 64 KiB one delivery writes a chunk (after one lstat or fstat of the file).
/// Memory: the ring's slots, made at construction (64 bytes each), and the
/// ring's lines; the chunks (one or two, up to six of 64 KiB while the file is
/// behind); a line's text per thread that recorded, of at most 4 KiB, kept for
/// its next line and freed when the thread ends; and the start of a line for
/// each record type met. Nothing grows with the number of events.
/// bench/TraceRecorderBench.cpp measures a status event recorded to a file
/// beside a plain delivery (about 1.2 microseconds more, where it was written,
/// of which the factory's write takes some 0.9), and the same on 1, 2, 4 and
/// 8 threads at once: four threads record about twice as many events as one.
///
/// Not supported: two recorders (or any other writer) on one file; an outside
/// rotation that copies the file and cuts it (lines written between the two
/// are lost, as with any writer); recording handleEventLoss notices, which
/// have no trace line; using the recorder in a child process that fork() made
/// while another thread was inside it; an options.clock that calls into the
/// recorder.
///
/// Thread safety: deliveries on any number of threads may reach one recorder
/// at once; each line goes into the trace whole, never interleaved with
/// another, and the lines of one thread in the order it delivered them.
/// flush(), dump() and stats() may be called from any thread, also from
/// inside a delivery (flush() and dump() wait for a write in progress).
/// While it holds a lock the recorder calls nothing outside the trace library
/// but options.clock (under the line lock) and the system's file calls (under
/// the file lock): the factory's write and the log sink run without either.
/// Destroying the recorder flushes and closes the file: a delivery still in
/// progress on another thread either got its place before (its line is
/// written) or is dropped. Subscriptions and dispatchers may outlive the
/// recorder, and the recorder may outlive them: its receiver stays alive
/// while any dispatcher holds it and records nothing once the recorder is
/// gone. No call may begin on the recorder once its destruction has begun.
class QRBTRACE_EXPORT QRBTraceRecorder {
 public:
  /// attach()'s default: before every other receiver.
  static constexpr int kFirstPriority = std::numeric_limits<int>::min();

  /// Opens options.path (when not empty). Throws std::system_error when the
  /// file cannot be opened or created, or is a pipe that nobody reads (ENXIO).
  explicit QRBTraceRecorder(const QRBTraceRecorderOptions& options);
  /// Flushes and closes the file; see the file comment for what stays.
  ~QRBTraceRecorder();
  QRBTraceRecorder(const QRBTraceRecorder&) = delete;
  QRBTraceRecorder& operator=(const QRBTraceRecorder&) = delete;

  /// Subscribes the recorder to `dispatcher` at `priority`. Out of memory
  /// reaches the caller as std::bad_alloc, with nothing subscribed.
  QRBSubscription attach(QRBDispatcher<QRBEvent>& dispatcher, int priority = kFirstPriority);
  /// Writes the lines recorded before the call that wait in memory: 0, or -1
  /// when a write failed (its lines are counted lost). 0 without a file.
  int flush();
  /// Writes the ring, oldest line first, as the whole content of `path`: 0, or
  /// -1 when it cannot be written (nothing of an existing regular file is
  /// changed then; a pipe without a reader, or whose reader takes too long,
  /// gives -1 too).
  int dump(const std::string& path) const;
  QRBTraceRecorderStats stats() const;

 private:
  boost::intrusive_ptr<Details::QRBTraceRecorderCore> core;
};

}  // namespace QRB
