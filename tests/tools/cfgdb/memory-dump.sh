#!/bin/sh
# A script with sets, SKU switches and callback registrations, played with
# --dump-memory: `inspect --memory` on the dump must show what the script's
# getters read last, the bytes its `dump` line printed, and the recorders
# in the slots it filled. RUN_OPTIONS (say --ia32 --base 0xFF8A5000) pick
# where it plays; the table is the same everywhere but for the addresses.
#
#   memory-dump.sh CFGDB SOURCE_DIR WORK_DIR [RUN_OPTIONS...]
set -eu
cfgdb=$1
source_dir=$2
work=$3
shift 3
run_options=$*
rm -rf "$work"
mkdir -p "$work"
cd "$work"
board=$source_dir/examples/board.toml
cat >live.script <<'SCRIPT'
callback boot_timeout 0 3
callback boot_timeout 5 7
callback fan_level 2 1
SetLocal32 boot_timeout 0x2a
SetSku 3
SetLocal8 fan_level 9
SetSku 0
SetLocal8 fan_level 4
SetSku 3
SetLocalPtr board_name 6c616220626f617264
x.Set8 board cpu_ratio 40
callback fan_level 2 0
callback oem_string 7 8
GetLocal16 memory_speed
GetLocal32 boot_timeout
GetLocal8 fast_boot
GetLocal8 fan_level
Get8 board cpu_ratio
GetLocalSize board_name
dump
SCRIPT
# shellcheck disable=SC2086
"$cfgdb" run $run_options --var-token memory_speed=3200 --dump-memory live.bin "$board" live.script >live.out
"$cfgdb" inspect --memory live.bin --source "$board" >live.txt

fail() {
  echo "$1" >&2
  echo "--- transcript" >&2
  cat live.out >&2
  echo "--- inspect --memory" >&2
  cat live.txt >&2
  exit 1
}

# The value the table shows for token N, as the first hex number on its line.
shown() {
  awk -v N="$1" '$1 == N { if (match($0, /0x[0-9a-f]+ \(/)) print substr($0, RSTART, RLENGTH - 2); exit }' live.txt
}
# The last getters, then GetLocalSize and dump: the transcript's last lines.
last() { tail -n 7 live.out | sed -n "$1p"; }
for pair in 1:6 2:1 3:2 4:4 5:7; do
  line=${pair%%:*}
  token=${pair#*:}
  [ "$(last "$line")" = "$(shown "$token")" ] ||
    fail "token $token: the getter read $(last "$line"), inspect shows '$(shown "$token")'"
done
size=$(last 6)
grep -q "^    3  board_name .*\[$size\] \"lab board\"$" live.txt || fail "board_name: the getter's size $size is not shown"

# The working database's bytes in the dump are the ones `dump` printed.
base=$(sed -n 's/^memory live.bin: [0-9]* bytes from \(0x[0-9a-f]*\);.*/\1/p' live.txt)
database=$(sed -n 's/.*working database at \(0x[0-9a-f]*\) (\([0-9]*\) bytes.*/\1 \2/p' live.txt)
set -- $database
skip=$(($1 - base))
bytes=$(od -An -tx1 -v -j "$skip" -N "$2" live.bin | tr -d ' \n')
[ "db $bytes" = "$(last 7)" ] || fail "the dump's database is not what the script's dump line printed"

# The table, addresses aside, is the one every run gives.
sed -e '1d' -e 's/0x[0-9a-f]\{8\} (recorder/ADDRESS (recorder/' live.txt >live.masked
diff -u "$source_dir/tests/readback/expected/live-board.txt" live.masked || fail "the live table differs"

# The same dump without its sidecar reads the same from its base, the list
# found by scanning; a wrong base finds no list.
cp live.bin raw.bin
plain='s/\(callback slot [0-7]: \).*/\1ADDRESS/'
"$cfgdb" inspect --memory raw.bin --base "$base" --source "$board" | sed -e '1d' -e 's/^raw.bin/live.bin/' -e "$plain" \
  >raw.plain
sed -e "$plain" live.masked >live.plain
diff -u live.plain raw.plain || fail "the dump read by scanning differs"
"$cfgdb" inspect --memory - --base "$base" --source "$board" <raw.bin | sed -e '1d' -e 's/^-:/live.bin:/' -e "$plain" \
  >stdin.plain
diff -u live.plain stdin.plain || fail "the dump read from standard input differs"
if "$cfgdb" inspect --memory live.bin --base 0x10 >/dev/null 2>wrong.err; then
  fail "a base the sidecar contradicts was taken"
fi
grep -q "^cfgdb inspect: --base 0x00000010 disagrees with the base $base that sidecar 'live.bin.json' gives 'live.bin'$" \
  wrong.err || fail "wrong base: $(cat wrong.err)"

# A path that is not UTF-8 is shown with U+FFFD in --json, of a dump and of
# an image alike.
odd=$(printf 'odd\377')
cp live.bin "$odd.bin"
cp live.bin.json "$odd.bin.json"
"$cfgdb" inspect --memory "$odd.bin" --json >odd.json 2>odd.err || fail "--json of $odd.bin: $(cat odd.err)"
grep -q "\"dump\": \"odd$(printf '\357\277\275').bin\"" odd.json || fail "--json of $odd.bin: $(head -c 300 odd.json)"
"$cfgdb" compile "$board" -o "$odd.image" 2>odd.err || fail "compile to $odd.image: $(cat odd.err)"
"$cfgdb" inspect "$odd.image" --json >odd.json 2>odd.err || fail "--json of $odd.image: $(cat odd.err)"

# A source of another layout names no token of the dump.
other=$source_dir/examples/consumer/sku_board.toml
if "$cfgdb" inspect --memory live.bin --source "$other" >/dev/null 2>other.err; then
  fail "a source of another layout named the dump's tokens"
fi
grep -q "^cfgdb inspect: $other does not describe live.bin: its tokens or GUIDs differ from the working database's$" \
  other.err || fail "another layout: $(cat other.err)"

# What changed since the image, in one command.
status=0
"$cfgdb" diff "$board" --memory live.bin >diff.out || status=$?
[ "$status" -eq 1 ] || fail "diff --memory answered $status"
sed -e 's/"0x[0-9a-f]\{8\} (recorder/"ADDRESS (recorder/' diff.out >diff.masked
diff -u "$source_dir/tests/readback/expected/live-board.diff" diff.masked || fail "diff --memory differs"

# Damage reported in words, status 2: a dump cut short of its list's end,
# and a working database that breaks the format (the report still shown).
expect_refused() {
  status=0
  "$cfgdb" inspect --memory "$1" --base "$base" >refused.out 2>refused.err || status=$?
  [ "$status" -eq 2 ] || fail "inspect --memory $1 answered $status"
  grep -q "$2" refused.err || fail "inspect --memory $1: $(cat refused.err)"
}
head -c "$skip" live.bin >cut.bin
expect_refused cut.bin "^cfgdb inspect: cut.bin: no HOB list found in $base-0x[0-9a-f]*: no handoff HOB starts a list that walks to its end HOB (the first: cut.bin: the HOB list from 0x[0-9a-f]* runs out of the dump"
cp live.bin broken.bin
# TokenTableOffset (byte 28 of the database) far past its end.
printf '\377\377' | dd of=broken.bin bs=1 seek=$((skip + 28)) conv=notrunc 2>/dev/null
expect_refused broken.bin "^cfgdb inspect: broken.bin: the working database at $1 breaks the format ([0-9]* errors\?, listed in the report)"
grep -q '^check: [0-9]* errors\?' refused.out || fail "the broken database's report: $(cat refused.out)"

# A dump that cannot be written fails the run after its transcript.
status=0
# shellcheck disable=SC2086
"$cfgdb" run $run_options --dump-memory missing/live.bin "$board" live.script >unwritten.out 2>unwritten.err || status=$?
[ "$status" -eq 1 ] || fail "a run whose dump cannot be written answered $status"
grep -q "cannot write 'missing/live.bin" unwritten.err || fail "unwritten dump: $(cat unwritten.err)"
[ ! -e missing ] || fail "the unwritten dump left a file"
