// TemporaryFiles: the temporary files qrbreplay has made and not yet renamed
// into place (OutputFile.h), listed where a signal handler can reach them, so
// that SIGINT, SIGTERM and SIGHUP remove them before the process ends.
//
//   int main(...) {
//     QRB::Replay::removeTemporariesOnSignals();   // once, before any output file
//     ...
//   }
//   // in OutputFile:
//   QRB::Replay::TemporaryFiles::Held held;       // those signals wait meanwhile
//   int fd = ::open(name, O_CREAT | O_EXCL ...);
//   int slot = QRB::Replay::TemporaryFiles::list(name);
//
// The list is a fixed table of kTemporarySlots names of at most
// kMaxTemporaryPath bytes, written only while those signals are held (Held),
// so the handler reads whole entries; it calls nothing but unlink, then
// gives the signal its default action and raises it again, so the process
// still ends by that signal and its parent sees it. The three signals are
// blocked while the handler runs, and its action is not reset before it
// runs: a second signal that comes at once (timeout(1) sends one to the
// process and one to its group) waits for it instead of ending the process
// first. A signal that was ignored when the handlers were installed
// (nohup, a background job) stays ignored. A name that does not fit the
// table (more files at once, or a longer path) is not listed: the file is
// still removed by the tool itself on every other way out.
//
// SIGKILL cannot be caught: a killed run leaves its file, named
// ".NAME.PID.N.tmp" beside the output NAME (PID the process's, N from 0),
// which may be deleted.
//
// One thread, like the tool: list and unlist are called from the thread the
// signals are delivered to.
#pragma once

#include <cstddef>
#include <string>

#include <signal.h>

namespace QRB {
namespace Replay {

constexpr std::size_t kTemporarySlots = 8;
constexpr std::size_t kMaxTemporaryPath = 4096;

void removeTemporariesOnSignals();

namespace TemporaryFiles {

// SIGINT, SIGTERM and SIGHUP wait while one lives (and come once it ends).
class Held {
 public:
  Held();
  ~Held();
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  sigset_t previous;
};

// Lists `path` for removal on those signals; its slot, or -1 when it does
// not fit. Call with the signals held, right after the file was made.
int list(const std::string& path);
// Takes the slot's name off the list (-1: nothing); with the signals held,
// in the same step as the rename or unlink that ends the file's life.
void unlist(int slot);

}  // namespace TemporaryFiles
}  // namespace Replay
}  // namespace QRB
