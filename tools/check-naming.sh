#!/bin/sh
# Fails when a name in the folders below breaks the naming rules of
# .clang-tidy (its readability-identifier-naming check, and nothing else).
# make test runs it (ctest test style.clang_tidy_naming) on the host build's
# compile database:
#
#   tools/check-naming.sh BUILD_DIR
#
# A folder joins the check by adding its name to `folders`.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/host}" && pwd)
cd "$root"

folders="format host sim pack script tools imagecheck imagebuilder readback"
# Files the check leaves out for now; none today.
pending=""

tidy=$(command -v clang-tidy || command -v clang-tidy-14 || true)
if [ -z "$tidy" ]; then
  echo "clang-tidy is missing: run tools/install-deps.sh" >&2
  exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "$build/compile_commands.json is missing: configure the build first" >&2
  exit 1
fi

# clang reads g++'s commands, less the code-generation flags only g++ knows
# (the freestanding objects'), and only the first command of a source built
# twice (host and freestanding, or into a tool and a test); the names depend
# on neither.
database=$build/naming
mkdir -p "$database"
sed -e 's/ -fno-tree-loop-distribute-patterns//g' -e 's/ --param=max-inline-insns-size=[0-9]*//g' \
  "$build/compile_commands.json" | awk '
  /^\{/ { entry = ""; file = "" }
  /^  "file": / { file = $0 }
  /^\{/, /^\},?$/ { sub(/^\},$/, "}"); entry = entry $0 "\n" }
  /^\},?$/ { if (!(file in seen)) { seen[file] = 1; printf "%s%s", (count++ ? ",\n" : "[\n"), substr(entry, 1, length(entry) - 1) } }
  END { print "\n]" }' >"$database/compile_commands.json"

folder_pattern=$(echo $folders | tr ' ' '|')
files=$(find $folders -type f -name '*.cpp' | sort)
jobs=$(nproc 2>/dev/null || echo 2)
report=$database/report.txt
# One clang-tidy per file, in parallel; a header is checked through the
# sources that include it.
# shellcheck disable=SC2086
echo "$files" | xargs -P "$jobs" -n 1 "$tidy" -p "$database" --quiet \
  --checks='-*,readability-identifier-naming' --header-filter="^$root/($folder_pattern)/" \
  2>/dev/null | grep -E '(warning|error): ' | sort -u >"$report" || true

skip=$(for file in $pending; do printf '%s\n' "^$root/$file:"; done)
found=$(grep -v -E "$(echo "$skip" | tr '\n' '|' | sed 's/|$//')" "$report" || true)
if [ -n "$found" ]; then
  echo "$found"
  echo "names that break .clang-tidy's naming rules: $(echo "$found" | wc -l)" >&2
  exit 1
fi
echo "$(echo "$files" | wc -l) sources in $folders follow the naming rules"
