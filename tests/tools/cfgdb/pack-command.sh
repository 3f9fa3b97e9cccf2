#!/bin/sh
# `cfgdb pack` end to end: both outputs are written, and bad input is
# refused with status 2 and a message naming the option or file.
#
#   pack-command.sh CFGDB IMAGE.toml WORK_DIR
set -eu
cfgdb=${1:?usage: pack-command.sh CFGDB IMAGE.toml WORK_DIR}
source=${2:?}
work=${3:?}
rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$cfgdb" compile "$source" -o image.bin
"$cfgdb" pack image.bin -o module.ffs
"$cfgdb" pack image.bin --fv 0xFF8A5000 -o module.fv
[ "$(head -c 44 module.fv | tail -c 4)" = _FVH ] || { echo "module.fv has no volume signature" >&2; exit 1; }
[ $(($(wc -c <module.fv) % 4096)) -eq 0 ] || { echo "module.fv is not whole 4 KiB blocks" >&2; exit 1; }

refused() {
  expected=$1
  shift
  status=0
  "$cfgdb" pack "$@" >out 2>err || status=$?
  if [ "$status" -ne 2 ] || ! grep -qF "$expected" err; then
    echo "cfgdb pack $*: status $status, expected 2 and '$expected'; standard error:" >&2
    cat err >&2
    exit 1
  fi
}
refused "cfgdb pack: --fv '0x1234': not a multiple of the volume's 4 KiB block size" image.bin --fv 0x1234 -o x.fv
refused "cfgdb pack: cannot read 'missing.bin': No such file or directory" missing.bin -o x.ffs
refused "cfgdb pack: 'image.bin': module image: not a PE32 image: no MZ header" image.bin --module image.bin -o x.ffs
echo "pack wrote module.ffs and module.fv and refused bad input"
