#!/bin/sh
# Prints line and branch coverage, from the tests already run in a coverage
# build folder, as one table: the module, the script player, the simulator,
# the image builder and the tools. Branches that only exception unwinding
# takes, and those the compiler proved unreachable, are not counted. The
# per-line detail stays in BUILD/coverage.json for gcovr's other reports.
#
#   tools/coverage.sh BUILD        make coverage runs it on build/coverage
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: tools/coverage.sh BUILD}" && pwd)
json="$build/coverage.json"

gcovr --root "$root" --object-directory "$build" --exclude-throw-branches --exclude-unreachable-branches \
  --filter "$root/(module|script|sim|imagebuilder|tools)/" -j "${JOBS:-4}" --json "$json" "$build"

# One gcovr summary per part, read from the JSON just written.
printf '%-14s %26s %26s\n' part lines branches
for part in "module:module" "script player:script" "simulator:sim" "image builder:imagebuilder" "tools:tools"; do
  name=${part%%:*}
  folder=${part#*:}
  summary=$(gcovr --root "$root" --add-tracefile "$json" --filter "$root/$folder/" --print-summary -o /dev/null)
  lines=$(printf '%s\n' "$summary" | sed -n 's/^lines: *\(.*\)$/\1/p')
  branches=$(printf '%s\n' "$summary" | sed -n 's/^branches: *\(.*\)$/\1/p')
  printf '%-14s %26s %26s\n' "$name" "$lines" "$branches"
done
