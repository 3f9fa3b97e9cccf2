#!/bin/sh
# Keeps the files of a good --ia32 run, damages one byte of the volume, and
# replays the emulator's command line: the stub must refuse the volume with
# the expected message and the failed status.
#
#   expect-volume-refused.sh CFGDB IMAGE.toml WORK_DIR OFFSET|ui EXPECTED_TEXT
# OFFSET is a byte offset in the volume; "ui" names the first byte of the
# module's user-interface name, inside the data its file checksum covers.
set -eu
cfgdb=${1:?usage: expect-volume-refused.sh CFGDB IMAGE.toml WORK_DIR OFFSET|ui EXPECTED_TEXT}
source=${2:?}
work=${3:?}
where=${4:?}
expected=${5:?}
rm -rf "$work"
mkdir -p "$work"
"$cfgdb" compile "$source" -o "$work/image.bin"
echo "GetLocal32 1" >"$work/script"
CFGDB_IA32_KEEP="$work/kept" "$cfgdb" run --ia32 "$work/image.bin" "$work/script" >"$work/good.out"
volume="$work/kept/volume.fv"
if [ "$where" = ui ]; then
  where=$(grep -obUaP 'c\x00f\x00g\x00d\x00b\x00\x00\x00' "$volume" | head -n 1 | cut -d: -f1)
fi
printf '\125' | dd of="$volume" bs=1 seek="$where" conv=notrunc status=none
status=0
(cd "$work/kept" && eval "$(cat qemu.cmd)") || status=$?
if [ "$status" -ne 69 ]; then
  echo "the emulator exited with $status, expected 69 (the stub's failed exit)" >&2
  cat "$work/kept/stderr" >&2
  exit 1
fi
if ! grep -qF "$expected" "$work/kept/stderr"; then
  echo "the stub's report lacks '$expected':" >&2
  cat "$work/kept/stderr" >&2
  exit 1
fi
cat "$work/kept/stderr"
