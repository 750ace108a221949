// What the benchmarks measure memory with (Linux, glibc): the heap in use by
// malloc's own count, and the process's resident memory and its peak, which
// can be reset.
//
//   QRBBench::resetResidentPeak();
//   const std::size_t before = QRBBench::heapInUse();
//   ...                                    // build something
//   state.counters["heap"] = QRBBench::heapInUse() - before;
#pragma once

#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace QRBBench {

// Heap in use, allocator overhead included (mallinfo2).
inline std::size_t heapInUse() { return mallinfo2().uordblks; }

// A field of /proc/self/status in bytes ("VmHWM:", "VmRSS:"); 0 where unknown.
inline std::size_t residentField(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string name(field);
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name, 0) == 0) return std::stoul(line.substr(name.size())) * 1024;
  }
  return 0;
}

// Peak resident memory since the last reset.
inline std::size_t residentPeak() { return residentField("VmHWM:"); }
inline std::size_t residentNow() { return residentField("VmRSS:"); }

// Gives free heap back to the system and resets the peak to what is resident
// now (/proc/self/clear_refs); false where the peak cannot be reset.
inline bool resetResidentPeak() {
  malloc_trim(0);
  return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
}

}  // namespace QRBBench
