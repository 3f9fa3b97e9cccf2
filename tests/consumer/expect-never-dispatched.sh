#!/bin/sh
# A consumer whose interfaces never appear: the module refuses the image
# (its callback table does not fit a HOB) and installs nothing, so the
# stub names the consumer as never dispatched, and the script still plays.
#
#   expect-never-dispatched.sh CFGDB CONSUMER.ffs IMAGE.toml WORK
set -eu
cfgdb=${1:?}
consumer=${2:?}
source=${3:?}
work=${4:?}
rm -rf "$work"
mkdir -p "$work"
"$cfgdb" compile "$source" -o "$work/image.bin"
echo 'GetLocal32 1' >"$work/script"
status=0
"$cfgdb" run --ia32 --unchecked --add "$consumer" "$work/image.bin" "$work/script" >"$work/out" 2>"$work/err" ||
  status=$?
expected_out='entry EFI_OUT_OF_RESOURCES
no-interface'
expected_err='cfgdb run --ia32: the PEIM 5B1C9F2E-7A4D-4E8B-9C3F-1D2E3F4A5B6C was never dispatched: its dependency expression never held'
if [ "$status" -ne 0 ] || [ "$(cat "$work/out")" != "$expected_out" ] || ! grep -qxF "$expected_err" "$work/err"; then
  echo "exit $status, standard output:" >&2
  cat "$work/out" >&2
  echo "standard error:" >&2
  cat "$work/err" >&2
  exit 1
fi
echo "the consumer was named as never dispatched"
