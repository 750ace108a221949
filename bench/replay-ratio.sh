#!/bin/bash
# The replay against the floor of reading its trace, process for process:
# `qrbreplay --quiet TRACE` and `qrb_trace_floor TRACE` (bench/TraceFloor.h)
# run in turn, pinned to one core, ROUNDS times each, on a trace that
# `qrbreplay generate` writes. Prints each round's CPU times (user and system)
# and their ratio, then the median, lowest and highest ratio.
#
#   bench/replay-ratio.sh BUILD_DIR [EVENTS [ROUNDS [CORE [GENERATE_OPTIONS...]]]]
#   bench/replay-ratio.sh build/bench 1000000 7 2
#   bench/replay-ratio.sh build/bench 1000000 7 2 --envs 1000 --hosts 16
#
# BUILD_DIR is a build with the benchmarks (make bench builds build/bench);
# EVENTS defaults to 10^6, ROUNDS to 7, CORE to 0. The trace is written to a
# temporary directory and removed at the end.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [EVENTS [ROUNDS [CORE [GENERATE_OPTIONS...]]]]}
events=${2:-1000000}
rounds=${3:-7}
core=${4:-0}
shift $(($# < 4 ? $# : 4))
replay=$build/tools/qrbreplay/qrbreplay
floor=$build/bench/qrb_trace_floor
for program in "$replay" "$floor"; do
  [ -x "$program" ] || { echo "$0: $program is not built" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trace=$work/trace.jsonl
"$replay" generate --events "$events" "$@" -o "$trace"
echo "trace: $(wc -l < "$trace") lines, $(du -h "$trace" | cut -f1); qrbreplay generate --events $events $*"

# CPU seconds (user + system) of one pinned run.
cpu() {
  local TIMEFORMAT='%U %S' times
  times=$({ time taskset -c "$core" "$@" > /dev/null; } 2>&1)
  awk '{printf "%.3f", $1 + $2}' <<< "$times"
}

ratios=()
for round in $(seq "$rounds"); do
  f=$(cpu "$floor" "$trace")
  r=$(cpu "$replay" --quiet "$trace")
  ratio=$(awk -v r="$r" -v f="$f" 'BEGIN {printf "%.2f", r / f}')
  ratios+=("$ratio")
  echo "round $round: floor ${f}s, replay ${r}s, ratio $ratio"
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '
  {v[NR] = $1}
  END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
       printf "replay / floor: median %.2f, lowest %.2f, highest %.2f (%d rounds)\n", m, v[1], v[NR], NR}'
