#!/bin/sh
# `make bench`: what the module's calls cost on the host build inside the
# simulated foundation, as steady-clock times and as callgrind instruction
# counts, and how much flash the firmware object takes. Nothing here is a
# test: no number is checked against a goal.
#
#   tools/bench.sh [BUILD_DIR]      BUILD_DIR defaults to build/host
#   CFGDB_BENCH_ARGS="--reps 15"    passed on to the timing run
set -eu
build=${1:-build/host}
root=$(cd "$(dirname "$0")/.." && pwd)
# Debug information names source files as the build was configured; prefer
# that path to this script's, in case the two spell the tree differently.
configured=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[ -n "$configured" ] && root=$configured
bench="$build/bench/cfgdb_bench"
object="$build/module/cfgdb_module.o"
objects="$build/module/CMakeFiles/cfgdb_firmware_objects.dir"

if [ ! -x "$bench" ]; then
  echo "bench.sh: $bench is not built; run make host first" >&2
  exit 1
fi

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1)
echo "cfgdb benchmarks: the host build of the module (32-bit, $(basename "$build")) in the simulated PEI foundation"
echo "machine: $(nproc) cores, ${cpu:-unknown CPU}, load average $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)"

echo
echo "== Times (steady_clock; other work on the machine moves them, the instruction counts below do not)"
# shellcheck disable=SC2086
"$bench" time ${CFGDB_BENCH_ARGS:-}

echo
echo "== Instructions per call (valgrind --tool=callgrind; the same binary and input give the same counts)"
if ! command -v valgrind >/dev/null 2>&1; then
  echo "  valgrind is not installed; skipped"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # Collection starts off: the program turns it on around each probe only.
  if ! valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/cg.out" \
      --compress-strings=no --compress-pos=no \
      "$bench" count >"$work/stdout" 2>"$work/valgrind.log"; then
    echo "  the callgrind run failed:"
    sed 's/^/    /' "$work/valgrind.log" | tail -n 20
    exit 1
  fi
  printf '  %-52s %8s %8s %10s %8s\n' "call" "all" "module" "simulator" "harness"
  # One dump per probe, named "CALL|CALLS". Each cost line is the self cost
  # of the current source file (inlined files count for themselves); the
  # line after a calls= line is the callee's inclusive cost and is skipped,
  # so the three shares add up to the dump's summary.
  part=1
  while [ -f "$work/cg.out.$part" ]; do
    dump="$work/cg.out.$part"
    part=$((part + 1))
    awk -v module="$root/module/" -v harness="$root/bench/" '
      /^desc: Trigger: Client Request: / { sub(/^desc: Trigger: Client Request: /, ""); name = $0; next }
      /^summary: / { summary = $2; next }
      /^fl=/ { fl = substr($0, 4); file = fl; next }
      /^(fi|fe)=/ { file = substr($0, 4); next }
      /^fn=/ { file = fl; next }
      /^calls=/ { skip = 1; next }
      /^[0-9]/ {
        if (skip) { skip = 0; next }
        if (index(file, module) == 1) m += $2
        else if (index(file, harness) == 1) h += $2
        else s += $2
      }
      END {
        calls = name; sub(/.*\|/, "", calls); sub(/\|[^|]*$/, "", name)
        if (m + s + h != summary) printf "  (%s: shares %d do not add up to %d)\n", name, m + s + h, summary
        printf "  %-52s %8.0f %8.0f %10.0f %8.0f\n", name, summary / calls, m / calls, s / calls, h / calls
      }' "$dump"
  done
  echo "  all = module + simulator + harness; module counts the module's own source files (-O2 host code),"
  echo "  simulator the host foundation, its call log and the C library, harness the probe loop and call wrapper."
fi

echo
echo "== Footprint of the firmware object $object (size -A)"
if [ ! -f "$object" ]; then
  echo "  not built (CFGDB_FIRMWARE is off)"
  exit 0
fi
# .text and .rodata come in one section per function or table
# (-ffunction-sections); each kind is summed.
sum_sections() {
  size -A "$1" | awk '$1 ~ /^\.text/ { t += $2 } $1 ~ /^\.rodata/ { r += $2 } END { printf "%d %d\n", t, r }'
}
set -- $(sum_sections "$object")
printf '  %-40s %7s %7s\n' "" ".text" ".rodata"
printf '  %-40s %7d %7d\n' "cfgdb_module.o (linked)" "$1" "$2"
if [ -d "$objects" ]; then
  echo "  per object, by subsystem (the sums differ a little from the linked object: the link keeps one copy of"
  echo "  inline helpers that several objects emit out of line, and pads merged .rodata to its alignment):"
  total_t=0
  total_r=0
  for dir in entry database access enumeration platform .; do
    [ -d "$objects/$dir" ] || continue
    sub_t=0
    sub_r=0
    for o in $(find "$objects/$dir" -maxdepth 1 -name '*.o' | sort); do
      set -- $(sum_sections "$o")
      name=$(basename "$o" .o)
      [ "$dir" = . ] || name="$dir/$name"
      printf '    %-38s %7d %7d\n' "$name" "$1" "$2"
      sub_t=$((sub_t + $1))
      sub_r=$((sub_r + $2))
    done
    [ "$dir" = . ] || printf '  %-40s %7d %7d\n' "$dir/ (subsystem)" "$sub_t" "$sub_r"
    total_t=$((total_t + sub_t))
    total_r=$((total_r + sub_r))
  done
  printf '  %-40s %7d %7d\n' "all objects" "$total_t" "$total_r"
fi
echo "  largest functions in the linked object:"
size -A "$object" | awk '$1 ~ /^\.text\./ { sub(/^\.text\./, "", $1); print $2, $1 }' | sort -rn | head -n 6 |
  while read -r bytes symbol; do
    printf '    %5d  %s\n' "$bytes" "$(echo "$symbol" | c++filt)"
  done
