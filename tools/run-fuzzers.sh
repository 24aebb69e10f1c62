#!/bin/sh
# Runs every libFuzzer target in a folder for a fixed time each, starting
# from its seed corpus under tools/fuzz-seeds/<target>/ when there is one;
# tools/fuzz-seeds/<target>.seconds, when present, gives that target its own time.
set -eu
dir=$1
seconds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
export QT_QPA_PLATFORM=offscreen
for fuzzer in "$dir"/*_fuzz; do
  name=$(basename "$fuzzer")
  corpus=$(mktemp -d)
  if [ -d "$here/fuzz-seeds/$name" ]; then cp "$here/fuzz-seeds/$name"/* "$corpus"/; fi
  run_for=$seconds
  if [ -f "$here/fuzz-seeds/$name.seconds" ]; then run_for=$(cat "$here/fuzz-seeds/$name.seconds"); fi
  echo "fuzz: $name for ${run_for} s"
  "$fuzzer" -max_total_time="$run_for" -print_final_stats=0 "$corpus" >"$corpus.log" 2>&1 || {
    tail -n 60 "$corpus.log"
    echo "fuzz: $name failed" >&2
    exit 1
  }
  rm -rf "$corpus" "$corpus.log"
done
