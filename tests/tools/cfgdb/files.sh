#!/bin/sh
# Files in and out of every command: a failed write (a full device, a full
# disk, a file size limit, an unwritable folder) is status 2 naming the file
# and the reason, and leaves the old file byte for byte; standard output is
# checked alike; an output never lands on an input or on another output;
# `pack` refuses what `check` refuses; a source (.toml) is taken wherever an
# image is, and --source names an image's tokens.
#
#   files.sh CFGDB SOURCE_DIR WORK_DIR PACK
#
# PACK is "pack" where this build has the module's firmware, else "nopack".
# As root, the script runs again in a mount namespace of its own, where it
# mounts the small tmpfs folders of the full-disk and read-only cases (they
# go when it ends); elsewhere those cases are skipped, with a line saying so.
set -eu
cfgdb=${1:?usage: files.sh CFGDB SOURCE_DIR WORK_DIR PACK}
source_dir=${2:?}
work=${3:?}
pack=${4:?}
if [ "$(id -u)" = 0 ] && [ -z "${CFGDB_FILES_NAMESPACE:-}" ] && unshare -m true 2>/dev/null; then
  CFGDB_FILES_NAMESPACE=1 exec unshare -m "$0" "$@"
fi
rm -rf "$work"
mkdir -p "$work"
cd "$work"
# Loops read from pipes run in subshells, so failures are counted in a file.
: >failures
fail() {
  echo "$*" >&2
  [ ! -s err ] || sed 's/^/  stderr: /' err >&2
  echo "$*" >>failures
}

cp "$source_dir/examples/board.toml" board.toml
"$cfgdb" compile board.toml -o board.bin
"$cfgdb" compile "$source_dir/tests/transcripts/cases/refused-image/image.toml" -o broken.bin
cp board.toml board.toml.orig
cp board.bin board.bin.orig
printf 'GetLocal32 1\nGetLocal8 4\n' >numbered.script
printf 'GetLocal32 boot_timeout\nGetLocal8 fan_level\n' >named.script
head -c 100 board.bin >truncated.bin
: >empty.bin
printf x >one.bin

# runs ARGS...: cfgdb with standard output in out and standard error in err; sets status.
runs() {
  status=0
  "$cfgdb" "$@" >out 2>err || status=$?
}

# The commands that write a file; OUT stands for it.
writers() {
  echo "compile board.toml -o OUT"
  echo "compile board.toml --header OUT"
  echo "set board.bin 1=9 -o OUT"
  echo "set board.toml 1=9 -o OUT"
  echo "inspect board.bin --svg OUT"
  if [ "$pack" = pack ]; then
    echo "pack board.bin -o OUT"
    echo "pack board.bin --fv 0xFF8A5000 -o OUT"
  fi
}

# refuses_write HOW FOLDER OUT REASON: every writer, its output at OUT
# (in FOLDER, which holds nothing else but a filler file), exits 2 with
# "cannot write 'OUT': REASON" and leaves OUT's old bytes and no other file.
# HOW is "plain", or "limited" for a file size limit of 0 blocks.
refuses_write() {
  how=$1 folder=$2 out=$3 reason=$4
  before=""
  [ -z "$folder" ] || before=$(ls -A "$folder")
  writers | while read -r line; do
    # shellcheck disable=SC2046 # the words of the line are the arguments
    set -- $(echo "$line" | sed "s|OUT|$out|")
    status=0
    if [ "$how" = limited ]; then
      # The limit binds the command only; its messages go through a pipe.
      { (ulimit -f 0 && exec "$cfgdb" "$@" 2>&1 >/dev/null) || echo "status $?"; } | cat >err
      grep -q '^status 2$' err || status=1
    else
      "$cfgdb" "$@" >/dev/null 2>err || status=$?
      [ "$status" -eq 2 ] || status=1
    fi
    [ "$status" -ne 1 ] || fail "$how: cfgdb $*: not status 2"
    grep -qF -- "cannot write '$out': $reason" err || fail "$how: cfgdb $*: no \"cannot write '$out': $reason\""
    if [ -n "$folder" ]; then
      cmp -s "$out" board.bin.orig || fail "$how: cfgdb $*: the old $out changed"
      [ "$(ls -A "$folder")" = "$before" ] || fail "$how: cfgdb $*: left $(ls -A "$folder")"
    fi
  done
}

refuses_write plain "" /dev/full "No space left on device"
mkdir limited
cp board.bin.orig limited/old.bin
refuses_write limited limited limited/old.bin "File too large"
if [ "$(id -u)" != 0 ]; then
  mkdir locked
  cp board.bin.orig locked/old.bin
  chmod a-w locked
  refuses_write plain locked locked/old.bin "Permission denied"
  chmod u+w locked
  echo "skipped: the full disk (it needs root to mount a small tmpfs)"
elif [ -n "${CFGDB_FILES_NAMESPACE:-}" ]; then
  mkdir full locked
  mount -t tmpfs -o size=16k tmpfs full
  cp board.bin.orig full/old.bin
  head -c 1048576 /dev/zero >full/filler 2>/dev/null || true
  refuses_write plain full full/old.bin "No space left on device"
  mount -t tmpfs -o size=16k tmpfs locked
  cp board.bin.orig locked/old.bin
  mount -o remount,ro locked
  refuses_write plain locked locked/old.bin "Read-only file system"
else
  echo "skipped: the full disk and the unwritable folder (root without a mount namespace of its own)"
fi

# Standard output on a full device, and under a file size limit, is a failed write.
"$cfgdb" set board.bin --source board.toml fan_level@3=7 -o lab.bin
{
  echo "inspect board.bin"
  echo "inspect --json board.bin"
  echo "inspect --toml board.bin"
  echo "check board.bin"
  echo "compile board.toml --layout"
  echo "compile board.toml -o -"
  echo "set board.bin 1=9 -o -"
  echo "run board.bin numbered.script"
  echo "diff board.bin lab.bin"
  echo "--help"
  [ "$pack" != pack ] || echo "pack board.bin -o -"
} | while read -r line; do
  # shellcheck disable=SC2086
  status=0
  "$cfgdb" $line >/dev/full 2>err || status=$?
  [ "$status" -eq 2 ] && [ "$(grep -c ": cannot write standard output: No space left on device$" err)" -eq 1 ] ||
    fail "cfgdb $line >/dev/full: status $status, or not one message"
  { (ulimit -f 0 && exec "$cfgdb" $line 2>&1 >limited/copy) || echo "status $?"; } | cat >err
  grep -q '^status 2$' err && grep -q ": cannot write standard output: File too large$" err ||
    fail "cfgdb $line >limited/copy under ulimit -f 0"
done

# An output that cannot be written leaves the command's other outputs as
# they were, standard output among them.
echo "old bytes" >kept.orig
while read -r redirect line; do
  cp kept.orig kept
  status=0
  # shellcheck disable=SC2086
  "$cfgdb" $line >"$redirect" 2>err || status=$?
  [ "$status" -eq 2 ] && cmp -s kept kept.orig || fail "cfgdb $line >$redirect: status $status, or kept changed"
done <<'CASES'
/dev/null compile board.toml -o kept --header /dev/full
/dev/null compile board.toml --header kept -o /dev/full
/dev/full compile board.toml -o kept --layout
/dev/full inspect board.bin --svg kept
CASES

# An output that is an input or another output, and "-" twice on one side,
# are refused before anything is read or written.
ln -s board.toml link.toml
cp board.bin twin.bin
while IFS='|' read -r message line; do
  # shellcheck disable=SC2086
  runs $line
  [ "$status" -eq 2 ] && grep -qF -- "$message" err || fail "cfgdb $line: status $status, expected 2 and '$message'"
  cmp -s board.toml board.toml.orig && cmp -s board.bin board.bin.orig || fail "cfgdb $line: an input changed"
  [ ! -e x ] || fail "cfgdb $line: wrote x"
done <<'CASES'
-o 'board.toml' is the same file as SOURCE 'board.toml'|compile board.toml -o board.toml
--header 'board.toml' is the same file as SOURCE 'board.toml'|compile board.toml --header board.toml
-o './board.toml' is the same file as SOURCE 'board.toml'|compile board.toml -o ./board.toml
-o 'link.toml' is the same file as SOURCE 'board.toml'|compile board.toml -o link.toml
--header 'x' is the same file as -o 'x': each output needs a file of its own|compile board.toml -o x --header x
-o and --layout both write standard output|compile board.toml -o - --layout
--svg 'board.bin' is the same file as IMAGE 'board.bin'|inspect board.bin --svg board.bin
the report and --svg both write standard output|inspect board.bin --svg -
-o 'board.toml' is the same file as IMAGE 'board.toml'|set board.toml 1=9 -o board.toml
-o 'board.toml' is the same file as --source 'board.toml'|set board.bin --source board.toml 1=9 -o board.toml
A and B both read standard input; at most one input can be '-'|diff - -
IMAGE and SCRIPT both read standard input|run -
CASES
# Standard output appended to an input is that input: refused, the input
# left as it was.
while IFS='|' read -r input message line; do
  cp "$input" victim
  status=0
  # shellcheck disable=SC2086
  "$cfgdb" $line >>"$input" 2>err || status=$?
  [ "$status" -eq 2 ] && grep -qF -- "$message" err && cmp -s "$input" victim ||
    fail "cfgdb $line >>$input: status $status, expected 2 and '$message'"
done <<'CASES'
board.toml|--layout (standard output) is the same file as SOURCE 'board.toml'|compile board.toml --layout
board.bin|the report (standard output) is the same file as IMAGE 'board.bin'|inspect board.bin
board.bin|the report (standard output) is the same file as A 'board.bin'|diff board.bin lab.bin
board.bin|the report (standard output) is the same file as IMAGE 'board.bin'|check board.bin
numbered.script|the transcript (standard output) is the same file as SCRIPT 'numbered.script'|run board.bin numbered.script
CASES
if [ "$pack" = pack ]; then
  runs pack board.bin -o board.bin
  [ "$status" -eq 2 ] && grep -qF -- "-o 'board.bin' is the same file as IMAGE 'board.bin'" err &&
    cmp -s board.bin board.bin.orig || fail "cfgdb pack board.bin -o board.bin: status $status"
fi

# `pack` refuses, with check's lines, what `check` refuses; --unchecked packs it.
if [ "$pack" = pack ]; then
  "$cfgdb" pack board.bin -o board.ffs
  printf 'not a board at all, but text that is long enough to hold the whole header of one\n' >text.bin
  for image in empty.bin truncated.bin text.bin board.ffs broken.bin; do
    runs pack "$image" -o x
    [ "$status" -eq 2 ] && grep -q "^cfgdb pack: $image: error: image, " err &&
      grep -q "^cfgdb pack: IMAGE '$image' breaks [0-9]* rules\? of the format and is not packed" err ||
      fail "cfgdb pack $image: status $status"
    [ ! -e x ] || fail "cfgdb pack $image: wrote x"
  done
  runs pack --unchecked broken.bin -o x
  [ "$status" -eq 0 ] && [ -s x ] || fail "cfgdb pack --unchecked broken.bin: status $status"
  rm -f x
fi

# A source is taken wherever an image is: what each command answers for the
# source is what it answers for the image compiled from it (names aside).
same() {
  [ "$status" -eq "$1" ] || fail "$2: status $status, expected $1"
  sed 's/board\.toml/board.bin/g' out >out.named
  cmp -s out.named "$3" || fail "$2: not as for board.bin"
}
runs check board.bin
cp out check.bin.out
runs check board.toml
same 0 "check board.toml" check.bin.out
cp board.toml Board.TOML
runs check Board.TOML
sed 's/Board\.TOML/board.toml/g' out >out.upper && mv out.upper out
same 0 "check Board.TOML" check.bin.out
runs inspect board.bin --source board.toml
cp out inspect.bin.out
runs inspect board.toml
same 0 "inspect board.toml" inspect.bin.out
runs inspect - --source board.toml <board.bin
sed 's/^stdin:/board.bin:/' out >out.stdin && cmp -s out.stdin inspect.bin.out || fail "inspect - --source: not as for board.bin"
runs run board.bin numbered.script
cp out run.bin.out
runs run board.toml named.script
same 0 "run board.toml named.script" run.bin.out
runs run board.bin --source board.toml named.script
same 0 "run board.bin --source board.toml named.script" run.bin.out
runs run --source board.toml - named.script <board.bin
same 0 "run --source board.toml - named.script" run.bin.out
runs diff board.toml board.bin
[ "$status" -eq 0 ] && [ ! -s out ] || fail "diff board.toml board.bin: status $status"
runs diff board.bin lab.bin --source board.toml
[ "$status" -eq 1 ] && grep -qx "token 4 fan_level, sku 3, value.integer: 5 -> 7" out ||
  fail "diff --source: status $status"
"$cfgdb" set board.toml fan_level@3=7 -o from-source.bin
cmp -s from-source.bin lab.bin || fail "set board.toml: not as set board.bin --source board.toml"
"$cfgdb" set - 4@3=7 -o - <board.bin >from-stdin.bin
cmp -s from-stdin.bin lab.bin || fail "set - -o -: not as set board.bin -o lab.bin"
if [ "$pack" = pack ]; then
  "$cfgdb" pack board.toml -o from-source.ffs
  cmp -s from-source.ffs board.ffs || fail "pack board.toml: not as pack board.bin"
fi
sed 's/cpu_ratio/cpu_ratios/' board.toml >other.toml
while IFS='|' read -r message line; do
  # shellcheck disable=SC2086
  runs $line
  [ "$status" -eq 2 ] && grep -qF -- "$message" err || fail "cfgdb $line: status $status, expected 2 and '$message'"
done <<'CASES'
--source 'board.toml' names the tokens of an image; IMAGE 'board.toml' is a source and names its own|inspect board.toml --source board.toml
--source names a source file; standard input ('-') is only ever an image|inspect board.bin --source -
--var-token needs names: an image source (.toml) as IMAGE, or --source|run --var-token memory_speed=1 board.bin numbered.script
cannot read 'missing.toml': No such file or directory|compile missing.toml -o x
cannot read 'missing.toml': No such file or directory|check missing.toml
cannot read 'missing.toml': No such file or directory|run board.bin --source missing.toml numbered.script
A 'empty.bin': 0 bytes cannot hold the 63-byte database header|diff empty.bin board.bin
A 'one.bin': 1 byte cannot hold the 63-byte database header|diff one.bin board.bin
B 'truncated.bin': ImageLength 253 is beyond the image's 100 bytes|diff board.bin truncated.bin
A 'named.script': 44 bytes cannot hold the 63-byte database header|diff named.script board.bin
CASES
# One byte is counted as one byte in every report of it.
runs check one.bin
[ "$status" -eq 1 ] && grep -qF "the image's 1 byte cannot hold the 63-byte header" out || fail "check one.bin: status $status"
runs inspect one.bin
grep -qxF "one.bin: 1 byte holds no database header" out || fail "inspect one.bin: status $status"
runs run one.bin numbered.script
[ "$status" -eq 2 ] && ! grep -qF "1 bytes" err || fail "run one.bin: status $status"
sed 's/zero_init_length = 16/zero_init_length = 1/' board.toml >tail1.toml
runs inspect tail1.toml
grep -qF "zero tail: 1 byte at 0xfd" out || fail "inspect tail1.toml: status $status"
runs diff board.bin board.toml --source other.toml
[ "$status" -eq 0 ] || fail "diff with --source for one image: status $status"
[ ! -s failures ]
