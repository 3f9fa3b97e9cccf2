#!/bin/sh
# `make demo`: compile the sample board, show where its tokens landed, then
# start the module on it in the host simulator and replay a consumer's calls,
# then pack it and replay the same calls on the module's firmware under QEMU.
set -eu
build=${1:-build/host}
cfgdb="$build/tools/cfgdb/cfgdb"
image="$build/examples/board.bin"
mkdir -p "$(dirname "$image")"

echo "== cfgdb compile examples/board.toml --layout"
"$cfgdb" compile examples/board.toml -o "$image" --layout
echo
echo "== cfgdb run (the serial port lives at 0x00800000; MemorySpeed is set in the variable store)"
# The transcript has one line per call (callback lines come before the
# call that ran them); show each call beside its answer.
"$cfgdb" run --fixed 0x00800000=f803 --var A1B2C3D4-E5F6-4789-9ABC-DEF012345678:MemorySpeed=2003 \
  "$image" examples/demo.script |
  awk -v script=examples/demo.script '
    BEGIN {
      while ((getline line < script) > 0) {
        sub(/#.*/, "", line); gsub(/^[ \t]+|[ \t]+$/, "", line)
        if (line != "") calls[++count] = line
      }
    }
    NR == 1 { print; next }
    /^cb / { printf "    %s\n", $0; next }
    { printf "%-58s -> %s\n", calls[++seen], $0 }'

echo
echo "== cfgdb pack: the module's PEIM file and a firmware volume for 0xFFF00000"
"$cfgdb" pack "$image" -o "$build/examples/cfgdb.ffs"
"$cfgdb" pack "$image" --fv 0xFFF00000 -o "$build/examples/cfgdb.fv"
ls -l "$build/examples/cfgdb.ffs" "$build/examples/cfgdb.fv" | awk '{ print "  " $NF ": " $5 " bytes" }'
echo
echo "== cfgdb run --ia32: the same calls on the module's firmware, under qemu-system-i386"
"$cfgdb" run --fixed 0x00800000=f803 --var A1B2C3D4-E5F6-4789-9ABC-DEF012345678:MemorySpeed=2003 \
  "$image" examples/demo.script >"$build/examples/host.transcript"
"$cfgdb" run --ia32 --fixed 0x00800000=f803 --var A1B2C3D4-E5F6-4789-9ABC-DEF012345678:MemorySpeed=2003 \
  "$image" examples/demo.script >"$build/examples/ia32.transcript"
head -n 4 "$build/examples/ia32.transcript"
echo "  ... ($(wc -l <"$build/examples/ia32.transcript") lines)"
if cmp -s "$build/examples/host.transcript" "$build/examples/ia32.transcript"; then
  echo "The IA-32 run under QEMU printed the host run's transcript, byte for byte."
else
  echo "The IA-32 run under QEMU differs from the host run:" >&2
  diff "$build/examples/host.transcript" "$build/examples/ia32.transcript" >&2
  exit 1
fi
