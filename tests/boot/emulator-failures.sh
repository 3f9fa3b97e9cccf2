#!/bin/sh
# Every way the emulator can end that is not the boot stub's own report is a
# failed firmware run: exit status 1, with what the emulator wrote on its
# standard error. Each row names a fake emulator (a shell script standing in
# for qemu-system-i386: it writes COM1 to its standard output) or a limit
# on the real one, and the text the message must hold.
#
#   emulator-failures.sh CFGDB IMAGE.toml WORK_DIR
set -eu
cfgdb=${1:?usage: emulator-failures.sh CFGDB IMAGE.toml WORK_DIR}
source=${2:?}
work=${3:?}
. "$(dirname "$0")/fresh-run-folder.sh"

# NAME|FAKE BODY (empty: the real emulator under ulimit -v)|EXPECTED TEXT
# 65 is the status of the stub's "played" report; a fake that leaves with it
# claims a played run.
rows='exits-0|exit 0|exited with status 0 before the boot stub reported (a triple fault ends it so)
exits-1|echo "fake: cannot initialise" >&2; exit 1|exited with status 1 before the boot stub reported; set CFGDB_IA32_KEEP=DIR to keep the run'"'"'s files; its standard error:
exits-1-message|echo "fake: cannot initialise" >&2; exit 1|fake: cannot initialise
killed|kill -9 $$|was killed by signal 9
half-transcript|printf "entry EFI_SUCCESS\\n0x0000" ; exit 65|transcript stops short: line 2 of the host run'"'"'s is missing or incomplete
empty-transcript|exit 65|transcript stops short: line 1 of the host run'"'"'s
other-transcript|printf "entry EFI_SUCCESS\\n0x00000008\\n" ; exit 65|transcript differs from the host run'"'"'s at line 2
longer-transcript|printf "entry EFI_SUCCESS\\n0x00000007\\nmore\\n" ; exit 65|transcript differs from the host run'"'"'s at line 3
no-memory||its standard error:'
echo "$rows" | while IFS='|' read -r name body expected; do
  [ -n "$name" ] || continue
  fake="$work/$name.sh"
  status=0
  if [ -n "$body" ]; then
    printf '#!/bin/sh\n%s\n' "$body" >"$fake"
    chmod +x "$fake"
    CFGDB_QEMU="$fake" "$cfgdb" run --ia32 "$work/image.bin" "$work/script" >"$work/$name.out" 2>"$work/$name.err" ||
      status=$?
  else
    # Too little address space for the emulator's code buffer: QEMU itself
    # fails with status 1, the code the stub's reports never use.
    (ulimit -v 400000 && "$cfgdb" run --ia32 "$work/image.bin" "$work/script") >"$work/$name.out" \
      2>"$work/$name.err" || status=$?
  fi
  if [ "$status" -ne 1 ] || ! grep -qF "$expected" "$work/$name.err"; then
    echo "$name: exit status $status (expected 1), standard error lacks '$expected':" >&2
    cat "$work/$name.err" >&2
    echo fail >"$work/failed"
  fi
done

# A kept run names every file it keeps: with --dump-memory, the memory stream.
printf '#!/bin/sh\nexit 1\n' >"$work/kept.sh"
chmod +x "$work/kept.sh"
status=0
CFGDB_IA32_KEEP="$work/kept" CFGDB_QEMU="$work/kept.sh" "$cfgdb" run --ia32 --dump-memory "$work/kept.dump" \
  "$work/image.bin" "$work/script" >"$work/kept.out" 2>"$work/kept.err" || status=$?
expected="kept in $work/kept (volume.fv, run.bin, stdout, stderr, qemu.log, qemu.cmd, memory.stream)"
if [ "$status" -ne 1 ] || ! grep -qF "$expected" "$work/kept.err" || [ ! -f "$work/kept/memory.stream" ]; then
  echo "kept: exit status $status (expected 1), standard error lacks '$expected' or no memory.stream:" >&2
  cat "$work/kept.err" >&2
  echo fail >"$work/failed"
fi
if [ -f "$work/failed" ]; then
  exit 1
fi
echo "every emulator failure failed the run"
