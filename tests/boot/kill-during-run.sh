#!/bin/sh
# Kills `cfgdb run --ia32` while the emulator runs a module that never
# returns, once with each signal (SIGINT reset to its default action, as a
# shell starts a background command with it ignored), and passes only when the emulator is gone
# afterwards (not running; a zombie that no init reaps is gone), nothing is
# left in the run's private temporary folder, and cfgdb ended by that
# signal (128 + its number).
#
#   kill-during-run.sh CFGDB IMAGE.toml MODULE.efi WORK_DIR
set -eu
cfgdb=${1:?usage: kill-during-run.sh CFGDB IMAGE.toml MODULE.efi WORK_DIR}
source=${2:?}
module=${3:?}
work=${4:?}
. "$(dirname "$0")/fresh-run-folder.sh"
mkdir "$work/tmp"

running() {  # PID: true while the process exists and is not a zombie
  [ -r "/proc/$1/stat" ] && ! sed 's/^.*) //' "/proc/$1/stat" | grep -q '^Z'
}

for row in TERM:15 INT:2 HUP:1 KILL:9; do
  signal=${row%%:*}
  TMPDIR="$work/tmp" CFGDB_IA32_TIMEOUT=60 env --default-signal=INT "$cfgdb" run --ia32 --module "$module" "$work/image.bin" "$work/script" \
    >"$work/$signal.out" 2>"$work/$signal.err" &
  run=$!
  emulator=""
  for _ in $(seq 100); do
    emulator=$(pgrep -P "$run" || true)
    [ -z "$emulator" ] || break
    sleep 0.05
  done
  if [ -z "$emulator" ]; then
    echo "$signal: the emulator never started" >&2
    cat "$work/$signal.err" >&2
    exit 1
  fi
  sleep 0.5
  kill -s "$signal" "$run"
  status=0
  wait "$run" || status=$?
  expected=$((128 + ${row#*:}))
  if [ "$status" -ne "$expected" ]; then
    echo "$signal: cfgdb ended with status $status, expected $expected" >&2
    exit 1
  fi
  for _ in $(seq 50); do
    running "$emulator" || break
    sleep 0.05
  done
  if running "$emulator"; then
    echo "$signal: the emulator (pid $emulator) outlived cfgdb" >&2
    kill -s KILL "$emulator"
    exit 1
  fi
  if [ -n "$(ls -A "$work/tmp")" ]; then
    echo "$signal: the run left files in its temporary folder:" >&2
    ls -lA "$work/tmp" >&2
    exit 1
  fi
done
echo "no signal left the emulator or a file behind"
