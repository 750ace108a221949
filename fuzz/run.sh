#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while each, one after the other.
#   fuzz/run.sh <fuzz build dir> <seconds per target>
# Each target starts from its committed seeds (fuzz/corpus/<target>, only
# read) and grows its own corpus in <build>/corpus/<target>. A crash, leak or
# hang leaves its input in <build>/artifacts/ and fails the run; turn it into
# a regular test case before fixing it. Prints one line per target.
set -uo pipefail

build=${1:?fuzz build directory}
seconds=${2:?seconds per target}
seeds="$(cd "$(dirname "$0")" && pwd)/corpus"

status=0
for target in $(tr ';' ' ' <"$build/fuzz_targets.txt"); do
  corpus="$build/corpus/$target"
  log="$build/$target.log"
  mkdir -p "$corpus" "$build/artifacts"
  start=$(date +%s)
  if "$build/$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target-" "$corpus" "$seeds/$target" >"$log" 2>&1; then
    result="no crash"
  else
    result="FAILED"
    status=1
  fi
  elapsed=$(($(date +%s) - start))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$target: $result, ${elapsed} s, ${runs:-?} executions, corpus $(ls "$corpus" | wc -l) inputs"
  if [ "$result" = FAILED ]; then tail -n 60 "$log"; fi
done
exit $status
