#!/bin/sh
# A script naming tokens and spaces, with --var-token and --fixed by name,
# run on the example board's source, must print exactly the transcript of
# the same script in numbers and GUIDs run on the compiled image.
#
#   named-run.sh CFGDB SOURCE_DIR WORK_DIR
set -eu
cfgdb=$1
source_dir=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
cp "$source_dir/examples/board.toml" board.toml
"$cfgdb" compile board.toml -o board.bin
cat >named.script <<'SCRIPT'
GetLocal32 boot_timeout
GetLocal16 memory_speed
GetLocal16 serial_port
Get8 board cpu_ratio
x.Set8 board cpu_ratio 40
GetNextToken board oem_string
GetNextTokenSpace board
var-del setup MemorySpeed
GetLocal16 memory_speed
callback fan_level 0 1
SetLocal8 fan_level 9
SCRIPT
cat >numbered.script <<'SCRIPT'
GetLocal32 1
GetLocal16 6
GetLocal16 5
Get8 6F1D2C3B-4A59-4E7D-8C1B-2A3F4E5D6C7B 16
x.Set8 6F1D2C3B-4A59-4E7D-8C1B-2A3F4E5D6C7B 16 40
GetNextToken 6F1D2C3B-4A59-4E7D-8C1B-2A3F4E5D6C7B 17
GetNextTokenSpace 6F1D2C3B-4A59-4E7D-8C1B-2A3F4E5D6C7B
var-del A1B2C3D4-E5F6-4789-9ABC-DEF012345678 MemorySpeed
GetLocal16 6
callback 4 0 1
SetLocal8 4 9
SCRIPT
"$cfgdb" run --var-token memory_speed=3200 --fixed serial_port=3412 board.toml named.script >named.out
"$cfgdb" run --var A1B2C3D4-E5F6-4789-9ABC-DEF012345678:MemorySpeed=800c --fixed 0x00800000=3412 \
  board.bin numbered.script >numbered.out
diff -u numbered.out named.out
# A bad name stops the run before its first call, naming the script line.
printf 'SetSku 0\nGetLocal8 fan_levels\n' >bad.script
if "$cfgdb" run board.toml bad.script >bad.out 2>bad.err; then
  echo "a script with an unknown name was played" >&2
  exit 1
else
  status=$?
fi
[ "$status" -eq 2 ] && [ ! -s bad.out ] && grep -qx "cfgdb run: bad.script:2: no token named 'fan_levels'" bad.err
# A refused option named by name is quoted as it was given; one variable
# or fixed byte given twice is refused, not taken from the later option.
while IFS='|' read -r message option; do
  # shellcheck disable=SC2086
  if "$cfgdb" run $option board.toml named.script >bad.out 2>bad.err; then
    echo "run $option was played" >&2
    exit 1
  fi
  grep -qxF -- "cfgdb run: $message" bad.err || { echo "run $option: $(cat bad.err)" >&2; exit 1; }
done <<'CASES'
--var 'setup:=01': the variable name is empty|--var=setup:=01
--var 'setup:MemorySpeed=zz': the data is not hex digits|--var=setup:MemorySpeed=zz
--fixed 'serial_port=zz': the data is not hex digits|--fixed=serial_port=zz
--var 'setup:MemorySpeed=02': the variable is given twice (first by --var 'setup:MemorySpeed=01')|--var=setup:MemorySpeed=01 --var=setup:MemorySpeed=02
--fixed '0x00800001=ff': byte 0x00800001 is given twice (first by --fixed 'serial_port=3412')|--fixed=serial_port=3412 --fixed=0x00800001=ff
CASES
