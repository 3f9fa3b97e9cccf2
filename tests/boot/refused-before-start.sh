#!/bin/sh
# Settings only a firmware run can refuse are refused as bad input (exit
# status 2) before the emulator starts: it is named as one that does not
# exist, so a start would show as a different failure.
#
#   refused-before-start.sh CFGDB IMAGE.toml WORK_DIR
set -eu
cfgdb=${1:?usage: refused-before-start.sh CFGDB IMAGE.toml WORK_DIR}
source=${2:?}
work=${3:?}
. "$(dirname "$0")/fresh-run-folder.sh"

# OPTION or VARIABLE=VALUE|EXPECTED TEXT
rows="--base 0|--base '0': the volume (0x00000000-
--base 0x000FF000|would overlap the unmapped low memory that catches null pointers (0x00000000-0x000fffff)
--base 0x00100000|would overlap the boot stub's work area (0x00100000-0x007fffff)
--base 0x007FF000|would overlap the boot stub's work area
--base 0x01000000|would overlap the boot stub's RAM (0x01000000-0x0fffffff)
--base 0x0FFFF000|would overlap the boot stub's RAM
--base 0xFFFFF000|--base '0xFFFFF000': a volume of
--base 0x00800800|not a multiple of the volume's 4 KiB block size
CFGDB_IA32_TIMEOUT=abc|CFGDB_IA32_TIMEOUT 'abc': not a positive number of seconds
CFGDB_IA32_TIMEOUT=0|CFGDB_IA32_TIMEOUT '0': not a positive number
CFGDB_IA32_TIMEOUT=-5|CFGDB_IA32_TIMEOUT '-5': not a positive number
CFGDB_IA32_TIMEOUT=|CFGDB_IA32_TIMEOUT '': not a positive number
CFGDB_IA32_TIMEOUT=1e9|CFGDB_IA32_TIMEOUT '1e9': not a positive number"
rm -f "$work/failed"
echo "$rows" | while IFS='|' read -r setting expected; do
  status=0
  case $setting in
    --*) CFGDB_QEMU=qemu-never-started "$cfgdb" run --ia32 $setting "$work/image.bin" "$work/script" \
           >"$work/out" 2>"$work/err" || status=$? ;;
    *) env "$setting" CFGDB_QEMU=qemu-never-started "$cfgdb" run --ia32 "$work/image.bin" "$work/script" \
         >"$work/out" 2>"$work/err" || status=$? ;;
  esac
  if [ "$status" -ne 2 ] || ! grep -qF -- "$expected" "$work/err"; then
    echo "$setting: exit status $status (expected 2), standard error lacks \"$expected\":" >&2
    cat "$work/err" >&2
    echo fail >"$work/failed"
  fi
done
if [ -f "$work/failed" ]; then
  exit 1
fi
echo "every setting was refused before the emulator started"
