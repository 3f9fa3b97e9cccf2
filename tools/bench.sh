#!/bin/sh
# `make bench`: what the module's calls cost inside the simulated
# foundation, as steady-clock times (the -O2 host build) and as callgrind
# instruction counts (the -O2 host build, the same sources at the firmware
# build's own flags, and the floor beside them), and how much flash and
# stack the firmware object takes. Nothing here is a test: no number is
# checked against a goal.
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
bench_firmware="$build/bench/cfgdb_bench_firmware_flags"
object="$build/module/cfgdb_module.o"
objects="$build/module/CMakeFiles/cfgdb_firmware_objects.dir"

if [ ! -x "$bench" ]; then
  echo "bench.sh: $bench is not built; run make host first" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1)
echo "cfgdb benchmarks: the host build of the module (32-bit, $(basename "$build")) in the simulated PEI foundation"
echo "machine: $(nproc) cores, ${cpu:-unknown CPU}, load average $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)"

echo
echo "== Times (steady_clock; other work on the machine moves them, the instruction counts below do not)"
# shellcheck disable=SC2086
"$bench" time ${CFGDB_BENCH_ARGS:-}

echo
echo "== Instructions per call (valgrind --tool=callgrind; the same binary and input give the same counts)"
# counts BENCH OUT: runs BENCH's probes under callgrind and writes one line
# per probe to OUT: name, calls, then all, module, floor, simulator and
# harness instructions per call.
counts() {
  rm -f "$work"/cg.out*
  # Collection starts off: the program turns it on around each probe only.
  if ! valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/cg.out" \
      --compress-strings=no --compress-pos=no \
      "$1" count >"$work/stdout" 2>"$work/valgrind.log"; then
    echo "  the callgrind run of $1 failed:"
    sed 's/^/    /' "$work/valgrind.log" | tail -n 20
    exit 1
  fi
  : >"$2"
  # One dump per probe, named "CALL|CALLS". Each cost line is a self cost
  # of the current function and counts for the source file that defines it,
  # so code inlined from a shared header (the format library's byte helpers
  # and HOB walk) counts for the module, the floor or the simulator, whoever
  # inlined it; the line after a calls= line is the callee's inclusive cost
  # and is skipped, so the shares add up to the dump's summary.
  part=1
  while [ -f "$work/cg.out.$part" ]; do
    # Files are told apart by their place in the tree, not by an absolute
    # path: a compiler cache may record the path relative to the build or
    # the path of another checkout that compiled the same source.
    awk '
      /^desc: Trigger: Client Request: / { sub(/^desc: Trigger: Client Request: /, ""); name = $0; next }
      /^summary: / { summary = $2; next }
      /^fl=/ { fl = substr($0, 4); file = fl; next }
      /^(fi|fe)=/ { next }
      /^fn=/ { file = fl; next }
      /^calls=/ { skip = 1; next }
      /^[0-9]/ {
        if (skip) { skip = 0; next }
        if (file ~ /(^|\/)module\/(access|database|entry|enumeration|platform)\// && file !~ /tests\/module\//) m += $2
        else if (file ~ /(^|\/)module\/guids\.cpp$/) m += $2
        else if (file ~ /(^|\/)bench\/floor\.cpp$/) f += $2
        else if (file ~ /(^|\/)bench\//) h += $2
        else s += $2
      }
      END {
        calls = name; sub(/.*\|/, "", calls); sub(/\|[^|]*$/, "", name)
        if (m + f + s + h != summary) printf "  (%s: shares %d do not add up to %d)\n", name, m + f + s + h, summary > "/dev/stderr"
        printf "%s\t%d\t%.0f\t%.0f\t%.0f\t%.0f\t%.0f\n", name, calls, summary / calls, m / calls, f / calls, s / calls, h / calls
      }' "$work/cg.out.$part" >>"$2"
    part=$((part + 1))
  done
}

if ! command -v valgrind >/dev/null 2>&1; then
  echo "  valgrind is not installed; skipped"
else
  counts "$bench" "$work/o2.tsv"
  counts "$bench_firmware" "$work/fw.tsv"

  echo "  module instructions per call: the -O2 host build, the same sources at the firmware build's own flags"
  echo "  (only the services-pointer backend differs), and the floor (bench/floor.cpp, at the firmware flags),"
  echo "  which answers the same on every image here; ratio = firmware flags / floor."
  awk -F '\t' '
    FNR == NR { o2[$1] = $4; next }
    $1 ~ /^member: / || $1 ~ /^floor: / { if ($1 ~ /^floor: /) { n = $1; sub(/^floor: /, "", n); floor[n] = $5 }; next }
    { order[++rows] = $1; fw[$1] = $4; all[$1] = $3; sim[$1] = $6 }
    END {
      printf "  %-56s %9s %9s %9s %6s %10s\n", "call", "-O2", "fw flags", "floor", "ratio", "simulator"
      for (i = 1; i <= rows; ++i) {
        n = order[i]
        if (n in floor) printf "  %-56s %9d %9d %9d %6.2f %10d\n", n, o2[n], fw[n], floor[n], fw[n] / (floor[n] ? floor[n] : 1), sim[n]
        else printf "  %-56s %9d %9d %9s %6s %10d\n", n, o2[n], fw[n], "-", "-", sim[n]
      }
    }' "$work/o2.tsv" "$work/fw.tsv"
  echo "  simulator = the host foundation, its call log and the C library (firmware-flag run); variable-backed"
  echo "  reads have no floor: their cost is the foundation's."

  echo
  echo "  growth, instructions per step (module -O2 / module at firmware flags / floor, and the ratio fw / floor):"
  awk -F '\t' '
    FNR == NR { o2[$1] = $4; next }
    { fw[$1] = $4; if ($1 ~ /^floor: /) { n = $1; sub(/^floor: /, "", n); fl[n] = $5 } }
    function row(what, hi, lo, steps) {
      if (!(hi in fw) || !(lo in fw)) return
      a = (o2[hi] - o2[lo]) / steps; b = (fw[hi] - fw[lo]) / steps; c = (fl[hi] - fl[lo]) / steps
      printf "  %-56s %9.1f %9.1f %9.1f %6.2f\n", what, a, b, c, b / (c ? c : 1)
    }
    END {
      printf "  %-56s %9s %9s %9s %6s\n", "per", "-O2", "fw flags", "floor", "ratio"
      row("HOB ahead (GetLocal32, one walk)", "GetLocal32, 256 HOBs", "GetLocal32, 0 HOBs", 256)
      row("HOB ahead (SetLocal32, two walks)", "SetLocal32, 256 HOBs", "SetLocal32, 0 HOBs", 256)
      row("lower token (GetLocalSize, plain buffers)", "GetLocalSize, buffers, token 2000 of 2000", "GetLocalSize, buffers, token 1 of 2000", 1999)
      row("lower token (SetLocalPtr, SKU buffers)", "SetLocalPtr, SKU buffers, token 2000 of 2000", "SetLocalPtr, SKU buffers, token 1 of 2000", 1999)
      row("map entry (Get32, 1 GUID)", "Get32, 1 GUID, map entry 1024 of 1024", "Get32, 1 GUID, map entry 1 of 1024", 1023)
      row("GUID ahead (Get32, map entry 1024)", "Get32, 256 GUIDs, map entry 1024 of 1024", "Get32, 1 GUID, map entry 1024 of 1024", 255)
    }' "$work/o2.tsv" "$work/fw.tsv"

  echo
  echo "  every member once, 0 HOBs ahead, each on a token of its own width (module instructions per call):"
  awk -F '\t' '
    FNR == NR { if ($1 ~ /^member: /) o2[$1] = $4; next }
    $1 ~ /^member: / { n = $1; sub(/^member: /, "", n); printf "  %-56s %9d %9d\n", n, o2[$1], $4 }
  ' "$work/o2.tsv" "$work/fw.tsv" | { printf "  %-56s %9s %9s\n" "member" "-O2" "fw flags"; cat; }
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
  echo "  per object, by subsystem (the sums differ from the linked object: the link keeps one copy of inline"
  echo "  helpers that several objects emit out of line and drops what the entry point does not reach):"
  total_t=0
  total_r=0
  for dir in entry database access enumeration platform .; do
    [ -d "$objects/$dir" ] || continue
    sub_t=0
    sub_r=0
    for o in $(find "$objects/$dir" -maxdepth 1 -name '*.o' | sort); do
      name=$(basename "$o" .o)
      [ "$dir" = . ] || name="$dir/$name"
      # An object left behind by a source since removed is not part of the module.
      [ -f "$root/module/$name" ] || continue
      set -- $(sum_sections "$o")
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

echo
echo "== Stack of the firmware object, counted (-fstack-usage along the deepest direct-call path of each member;"
echo "   PEI services and set callbacks excluded) and measured under qemu-system-i386"
"$root/tools/stack_depth.sh" "$object" "$objects" >"$work/counted"

# measured: the boot stub's stack watch (boot/stack_watch.h) over a script
# that calls every member on a token of each kind (bench/stack/), run by
# boot/watch-stack.sh, which also checks that the watched run plays the
# script as the plain run does.
cfgdb="$build/tools/cfgdb/cfgdb"
measured="$work/measured"
: >"$measured"
if ! command -v qemu-system-i386 >/dev/null 2>&1 && [ -z "${CFGDB_QEMU:-}" ]; then
  echo "  (qemu-system-i386 is not installed; nothing measured)"
elif ! "$cfgdb" compile "$root/bench/stack/board.toml" -o "$work/stack.bin" >"$work/compile.log" 2>&1; then
  echo "  (the stack board does not compile:)"; sed 's/^/    /' "$work/compile.log"; exit 1
elif ! "$root/boot/watch-stack.sh" "$cfgdb" "$work/stack.bin" "$root/bench/stack/members.script" "$work/watch" \
    2>"$work/watch.log"; then
  echo "  (the stack watch failed:)"; sed 's/^/    /' "$work/watch.log" | tail -n 20; exit 1
else
  # The deepest of each member's calls, under the name of the function
  # behind it: several slots share one (GetLocalBool is GetLocal8,
  # CancelCallback is CallbackOnSet).
  awk '
    BEGIN { alias["GetLocalBool"] = "GetLocal8"; alias["GetBool"] = "Get8"; alias["SetLocalBool"] = "SetLocal8"
            alias["SetBool"] = "Set8"; alias["CancelCallback"] = "CallbackOnSet" }
    $1 == "stack" { f = ($2 in alias) ? alias[$2] : $2; if (!(f in d) || $3 > d[f]) d[f] = $3 }
    END { for (f in d) print f, d[f] }' \
    "$work/watch/stack" >"$measured"
fi
awk '
  FNR == NR { measured[$1] = $2; next }
  $1 == "deepest" { deepest = $2; next }
  /^  \(/ { notes = notes $0 "\n"; next }
  {
    name = $1; counted = $2; path = $0; sub(/^ *[^ ]+ +[0-9]+  /, "", path)
    m = (name in measured) ? measured[name] : "-"
    if (m != "-" && m + 0 > most + 0) most = m
    printf "  %-20s %7s %8s  %s\n", name, counted, m, path
  }
  END {
    printf "  %-20s %7s %8s\n", "deepest", deepest, (most == "" ? "-" : most)
    printf "%s", notes
  }' "$measured" "$work/counted" | { printf "  %-20s %7s %8s  %s\n" "member" "counted" "measured" "deepest counted path"; cat; }
