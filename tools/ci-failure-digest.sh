#!/bin/sh
# Prints the end of each failed test's output from a build tree's last ctest
# run, so the cause shows at the end of a CI log next to the stage times.
# usage: ci-failure-digest.sh BUILD_DIR [LINES]
dir=$1
lines=${2:-14}
failed="$dir/Testing/Temporary/LastTestsFailed.log"
log="$dir/Testing/Temporary/LastTest.log"
[ -s "$failed" ] && [ -f "$log" ] || exit 0
cut -d: -f2- "$failed" | head -n 3 | while IFS= read -r name; do
  echo "---- end of the output of $name ----"
  awk -v name="$name" '
    $0 ~ /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); inside = ($0 == name); out = 0; next }
    inside && $0 == "Output:" { out = 1; getline; n = 0; next }
    inside && out && $0 == "<end of output>" { out = 0; next }
    inside && out { buf[n++] = $0 }
    END { }
    inside && !out && /^Test time/ { for (i = 0; i < n; i++) print buf[i]; inside = 0 }
  ' "$log" | grep -v '^\[\(==========\|----------\)\]\|^Running main()\|^Note: Google Test filter\|^$' | tail -n "$lines"
done
