#!/bin/sh
# Runs every libFuzzer target in a folder, one per core at a time, each for a
# fixed processor time, starting from its seed corpus under tools/fuzz-seeds/<target>/
# when there is one; tools/fuzz-seeds/<target>.seconds, when present, gives
# that target its own time, and <target>.options extra libFuzzer flags (such
# as -max_len=). Prints the log of every target that failed.
#   run-fuzzers.sh <folder> [seconds] [parallel jobs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)

if [ "$1" = "--one" ]; then
  # One target: --one <fuzzer> <seconds> <work folder>
  fuzzer=$2
  name=$(basename "$fuzzer")
  corpus="$4/$name"
  mkdir -p "$corpus/crashes"
  if [ -d "$here/fuzz-seeds/$name" ]; then cp "$here/fuzz-seeds/$name"/* "$corpus"/; fi
  run_for=$3
  if [ -f "$here/fuzz-seeds/$name.seconds" ]; then run_for=$(cat "$here/fuzz-seeds/$name.seconds"); fi
  options=""
  if [ -f "$here/fuzz-seeds/$name.options" ]; then options=$(cat "$here/fuzz-seeds/$name.options"); fi
  echo "fuzz: $name for ${run_for} s"
  # The time is processor time: a target sharing the machine with other
  # work (CI runs the fuzzers beside a test stage, at idle priority) runs on
  # from its grown corpus until it has had all of it, for at most four times
  # as long on the clock (a target that mostly waits stops there).
  left=$run_for
  used=0
  round=0
  until=$(( $(date +%s) + 4 * run_for ))
  : >"$corpus.log"
  while [ "$left" -ge 2 ] && [ "$(date +%s)" -lt "$until" ]; do
    round=$((round + 1))
    # shellcheck disable=SC2086 # the options are separate words
    if ! QT_QPA_PLATFORM=offscreen "$fuzzer" -max_total_time="$left" -print_final_stats=0 $options \
        -artifact_prefix="$corpus/crashes/" "$corpus" >>"$corpus.log" 2>&1; then
      touch "$corpus.failed"
      echo "fuzz: $name failed"
      exit 0
    fi
    # Read in this shell: a command substitution would see only its own children.
    times >"$corpus.times"
    used=$(awk 'NR == 2 {
      n = split($0, f, /[ ms]+/); t = 0
      for (i = 1; i + 1 <= n; i += 2) if (f[i] != "") t += f[i] * 60 + f[i + 1]
      printf "%d", t }' "$corpus.times")
    left=$((run_for - used))
  done
  echo "fuzz: $name clean (${used} s of processor time in $round run(s))"
  exit 0
fi

dir=$1
seconds=${2:-30}
jobs=${3:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ls "$dir"/*_fuzz | xargs -P "$jobs" -I '{}' "$0" --one '{}' "$seconds" "$work"
failed=0
for mark in "$work"/*.failed; do
  [ -e "$mark" ] || continue
  log="${mark%.failed}.log"
  echo "---- $(basename "${mark%.failed}") ----"
  tail -n 60 "$log"
  # Keep what made it fail beyond this run.
  mkdir -p fuzz-crashes
  cp "${mark%.failed}/crashes/"* fuzz-crashes/ 2>/dev/null || true
  failed=1
done
[ "$failed" -eq 0 ] || { echo "fuzz: some targets failed" >&2; exit 1; }
