#!/usr/bin/env bash
# Prints why each test that ctest skipped was skipped: ctest lists their names only, and keeps their
# output (where skip_or_fail wrote the reason) in the build's Testing/Temporary/LastTest.log.
# Usage: skip_reasons.sh <ctest's output> <build folder>
#   prints "skipped: <test>: <the last line the test printed>" for each, nothing when none was skipped.
set -uo pipefail
output=$1
results=$2/Testing/Temporary/LastTest.log
[ -f "$output" ] || exit 0
sed -n '/^The following tests did not run:/,/^$/p' "$output" |
  sed -n 's/^[[:space:]]*[0-9]\{1,\} - \(.*\) (Skipped)$/\1/p' |
  while IFS= read -r name; do
    reason=
    if [ -f "$results" ]; then
      # A test's block: "<n>/<m> Test: <name>", then its output between "Output:" + a rule and "<end of output>".
      reason=$(awk -v name="$name" '
        $0 ~ /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); mine = ($0 == name); state = 0; next }
        mine && state == 0 && $0 == "Output:" { state = 1; next }
        mine && state == 1 { state = 2; next }
        mine && state == 2 && $0 == "<end of output>" { state = 3; next }
        mine && state == 2 && $0 ~ /[^[:space:]]/ { last = $0 }
        END { print last }' "$results" | tr -d '\r' | cut -c1-300)
    fi
    echo "skipped: $name: ${reason:-no reason printed}"
  done
