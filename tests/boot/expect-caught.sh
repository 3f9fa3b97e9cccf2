#!/bin/sh
# Plays an empty script on a module under --ia32 and passes only when the
# run fails with exit status 1 and standard error names what failed (the
# environment of the test may name a missing emulator or a short time-out).
# OPTIONs go to `cfgdb run` as well; with EXPECTED_STATUS=2 in the
# environment the run must instead be refused as bad input.
#
#   expect-caught.sh CFGDB IMAGE.toml MODULE.efi WORK_DIR EXPECTED_TEXT [OPTION...]
set -eu
cfgdb=${1:?usage: expect-caught.sh CFGDB IMAGE.toml MODULE.efi WORK_DIR EXPECTED_TEXT [OPTION...]}
source=${2:?}
module=${3:?}
work=${4:?}
expected=${5:?}
shift 5
wanted=${EXPECTED_STATUS:-1}
rm -rf "$work"
mkdir -p "$work"
"$cfgdb" compile "$source" -o "$work/image.bin"
: >"$work/script"
status=0
"$cfgdb" run --ia32 --module "$module" "$@" "$work/image.bin" "$work/script" >"$work/stdout" 2>"$work/stderr" ||
  status=$?
if [ "$status" -ne "$wanted" ]; then
  echo "exit status $status, expected $wanted; standard error:" >&2
  cat "$work/stderr" >&2
  exit 1
fi
if ! grep -qF "$expected" "$work/stderr"; then
  echo "standard error lacks '$expected':" >&2
  cat "$work/stderr" >&2
  exit 1
fi
cat "$work/stderr"
