// qrb_trace_floor FILE: the floor of reading a trace (TraceFloor.h), as a
// program of its own, so that a replay (`qrbreplay --quiet FILE`) can be
// timed against it process for process; bench/replay-ratio.sh does that.
// Prints the lines read; exits 1 at a line that is not a JSON object, 2 when
// the file cannot be read.
#include <cstdio>
#include <fstream>
#include <string>

#include "TraceFloor.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qrb_trace_floor FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "qrb_trace_floor: cannot read %s\n", argv[1]);
    return 2;
  }
  QRBBench::TraceFloor floor;
  unsigned long long lines = 0;
  for (std::string line; std::getline(in, line);) {
    ++lines;
    if (!floor.read(line)) {
      std::fprintf(stderr, "%s:%llu: not a JSON object\n", argv[1], lines);
      return 1;
    }
  }
  if (in.bad()) {
    std::fprintf(stderr, "qrb_trace_floor: cannot read %s\n", argv[1]);
    return 2;
  }
  std::printf("%llu lines (%llu)\n", lines, static_cast<unsigned long long>(floor.total()));
  return 0;
}
