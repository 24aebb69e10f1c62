#!/bin/sh
# Refreshes tests/ctest-cost-data.txt, the test timings a fresh build tree
# starts from, from a build tree whose `make test` ran every test:
#   make test && tools/refresh-test-costs.sh [build]
# A sanitizer tree (make test-asan, make test-tsan) refreshes the file of its
# kind, tests/ctest-cost-data-<address|thread>.txt.
# ctest -j starts the tests it knows to be long first. A fresh clone has no
# timings of its own, so without this file it starts them in declaration
# order and a stage ends on a tail of long real-program tests started last.
# Only tests of half a second or more are kept: the rest start in any order.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
data="$build/Testing/Temporary/CTestCostData.txt"
[ -f "$data" ] || { echo "no $data: run the tests there first" >&2; exit 1; }
kind=$(sed -n 's/^CORANDEL_SANITIZE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
out="$here/tests/ctest-cost-data${kind:+-$kind}.txt"
# CTest's format: "<test> <runs> <average seconds>" per line, then "---" and
# the tests that failed last (none here). Names with a space do not read back.
awk '/^---/ { exit }
     NF == 3 && $3 >= 0.5 { printf "%s 1 %.1f\n", $1, $3 }' "$data" | sort >"$out.tmp"
echo "---" >>"$out.tmp"
mv "$out.tmp" "$out"
echo "$(($(wc -l <"$out") - 1)) test timings in $out"
