#!/bin/sh
# Plays a script under --ia32 twice: once as cfgdb run plays it, keeping its
# files, then once more from the kept emulator command line with the boot
# stub's stack watch on ("stack-watch" on the kernel command line). Fails
# unless both runs play the script and write the same transcript.
#
#   boot/watch-stack.sh CFGDB IMAGE.bin SCRIPT WORK_DIR
#
# Leaves WORK_DIR/transcript and WORK_DIR/stack, the stub's "stack MEMBER
# BYTES" lines, one per member call and one for the entry point.
set -eu
cfgdb=${1:?usage: watch-stack.sh CFGDB IMAGE.bin SCRIPT WORK_DIR}
image=${2:?}
script=${3:?}
work=${4:?}
rm -rf "$work"
mkdir -p "$work"
# --unchecked: the measurement also serves the odd images of the tests.
if ! CFGDB_IA32_KEEP="$work/ia32" "$cfgdb" run --ia32 --unchecked "$image" "$script" >"$work/transcript" 2>"$work/run.log"; then
  echo "watch-stack.sh: $script does not play under --ia32:" >&2
  cat "$work/run.log" >&2
  exit 1
fi
eval "set -- $(cat "$work/ia32/qemu.cmd")"
status=0
"$@" -append stack-watch >"$work/qemu.log" 2>&1 || status=$?
# The stub leaves through isa-debug-exit; a played script exits with 65.
if [ "$status" -ne 65 ] || ! cmp -s "$work/ia32/stdout" "$work/transcript"; then
  echo "watch-stack.sh: the stack-watch run did not play $script as the plain run did (status $status):" >&2
  diff "$work/transcript" "$work/ia32/stdout" >&2 || true
  cat "$work/ia32/stderr" "$work/qemu.log" >&2
  exit 1
fi
grep '^stack ' "$work/ia32/stderr" >"$work/stack" || true
