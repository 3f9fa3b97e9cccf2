#!/bin/sh
# Fails when a C or C++ file in the folders that follow .clang-format differs
# from what clang-format makes of it; `tools/check-format.sh --fix` rewrites
# them instead. make test runs the check (ctest test style.clang_format).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
folders="format host imagebuilder script sim tools pack boot imagecheck readback tests/support tests/imagebuilder tests/host tests/pack tests/readback tests/tools"
formatter=$(command -v clang-format || command -v clang-format-14 || true)
if [ -z "$formatter" ]; then
  echo "clang-format is missing: run tools/install-deps.sh" >&2
  exit 1
fi
files=$(find $folders -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) | sort)
if [ "${1:-}" = "--fix" ]; then
  # shellcheck disable=SC2086
  "$formatter" -i --style=file $files
  exit 0
fi
# shellcheck disable=SC2086
"$formatter" --dry-run --Werror --style=file $files
echo "$(echo "$files" | wc -l) files follow .clang-format"
