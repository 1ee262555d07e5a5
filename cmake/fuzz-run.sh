#!/bin/sh
# A fuzz target's bounded run, as a test: SECONDS from the seed corpus and
# a fresh corpus of its own in WORK; a finding fails the test and leaves the
# input in WORK/artifacts/.
#
# Usage: fuzz-run.sh TARGET SECONDS WORK DICTIONARY SEEDS
set -eu

target=$1 seconds=$2 work=$3 dictionary=$4 seeds=$5
name=$(basename "$target")

rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
echo "fuzz: running $name for ${seconds}s"
status=0
"$target" -dict="$dictionary" -max_total_time="$seconds" -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
  "$work/corpus" "$seeds" >"$work/fuzz.log" 2>&1 || status=$?

if [ "$status" -ne 0 ]; then
  tail -n 60 "$work/fuzz.log"
  echo "fuzz: FAILED (status $status); inputs found in $work/artifacts:"
  ls -1 "$work/artifacts" || true
  echo "fuzz: rerun one in a g++ build: build/fuzz/${name}_replay FILE"
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)' \
  "$work/fuzz.log" || true
echo "fuzz: corpus $(find "$work/corpus" -type f | wc -l) inputs; no finding"
