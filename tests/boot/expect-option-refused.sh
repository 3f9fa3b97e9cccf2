#!/bin/sh
# Runs --ia32 with one bad option and passes only when the run is refused
# before the emulator starts: exit status 2 and EXPECTED_TEXT as the whole
# of standard error.
#
#   expect-option-refused.sh CFGDB IMAGE.toml WORK_DIR EXPECTED_TEXT OPTION VALUE
set -eu
cfgdb=${1:?usage: expect-option-refused.sh CFGDB IMAGE.toml WORK_DIR EXPECTED_TEXT OPTION VALUE}
source=${2:?}
work=${3:?}
expected=${4:?}
option=${5:?}
value=${6:?}
rm -rf "$work"
mkdir -p "$work"
"$cfgdb" compile "$source" -o "$work/image.bin"
: >"$work/script"
status=0
CFGDB_QEMU=qemu-system-i386-never-started "$cfgdb" run --ia32 "$option" "$value" "$work/image.bin" "$work/script" \
  >"$work/stdout" 2>"$work/stderr" || status=$?
if [ "$status" -ne 2 ] || [ "$(cat "$work/stderr")" != "$expected" ]; then
  echo "exit status $status, expected 2; standard error, expected '$expected':" >&2
  cat "$work/stderr" >&2
  exit 1
fi
cat "$work/stderr"
