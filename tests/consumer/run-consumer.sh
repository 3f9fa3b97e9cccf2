#!/bin/sh
# Runs an example consumer PEIM under the IA-32 boot stub, in a volume where
# it lies ahead of the module, and compares what it reports with a host run
# of the same calls and with what `cfgdb inspect` says of the board; the
# volume that ran is the one `cfgdb pack --add` writes.
#
#   run-consumer.sh CFGDB CONSUMER.ffs SOURCE SCRIPT WORK BASE SKU FROM_RUN [RUN OPTIONS...]
#
# SCRIPT holds the consumer's calls as `cfgdb run` script lines, in its
# order; SKU is the SKU the consumer reads in; FROM_RUN names the tokens
# (comma-separated) whose values the run's options give rather than the
# board, which only the host run can confirm.
set -eu
cfgdb=${1:?}
consumer=${2:?}
source=${3:?}
script=${4:?}
work=${5:?}
base=${6:?}
sku=${7:?}
from_run=${8?}
shift 8
rm -rf "$work"
mkdir -p "$work"
fail() {
  echo "$*" >&2
  exit 1
}

"$cfgdb" compile "$source" -o "$work/board.bin"
: >"$work/empty.script"
status=0
CFGDB_IA32_KEEP="$work/ia32" "$cfgdb" run --ia32 --base "$base" --add "$consumer" "$@" "$work/board.bin" \
  "$work/empty.script" >"$work/ia32.out" 2>"$work/ia32.err" || status=$?
[ "$status" -eq 0 ] || fail "the firmware run exited $status: $(cat "$work/ia32.err")"
# The transcript is the script's alone; the consumer reports on standard
# error while the stub dispatches, before the script plays.
[ "$(cat "$work/ia32.out")" = "entry EFI_SUCCESS" ] || fail "the transcript is not the script's: $(cat "$work/ia32.out")"
[ "$(tail -n 1 "$work/ia32.err")" = "consumer: done" ] || fail "the consumer did not finish: $(cat "$work/ia32.err")"
grep -v -e ' -> ' -e '^bytes ' -e '^consumer: ' "$work/ia32.err" >"$work/other" || true
[ ! -s "$work/other" ] || fail "the firmware run wrote more than the consumer's report to standard error: $(cat "$work/other")"
grep ' -> ' "$work/ia32.err" >"$work/reported" || true
# The volume that ran is the one `cfgdb pack --add --te` writes for the board
# (the IA-32 run packs the module in its TE form).
"$cfgdb" pack "$work/board.bin" --fv "$base" --te --add "$consumer" -o "$work/packed.fv"
cmp "$work/packed.fv" "$work/ia32/volume.fv" || fail "cfgdb pack --add wrote another volume than the one that ran"

# The host run of the same calls: each script line beside its transcript line.
"$cfgdb" run "$@" "$source" "$script" >"$work/host.out"
awk 'NR == FNR { call[++calls] = $0; next }
     FNR > 1 { print call[FNR - 1] " -> " $0 }' "$script" "$work/host.out" >"$work/expected"
diff -u "$work/expected" "$work/reported" || fail "the consumer's calls differ from a host run of $script"

# The first read of every token against the board: typed values (a
# variable-backed token's default), a buffer's current size and bytes.
"$cfgdb" inspect "$source" --json | jq -r --argjson sku "$sku" '
  .tokens[] | select(.kind != "fixed") as $t
  | ([$t.elements[] | select(.sku == null or .sku == $sku)][0]) as $e
  | if $e.value.bytes != null then "buffer \($t.name) \($e.current_size) \($e.value.bytes)"
    elif $e.value.default != null then "value \($t.name) \($e.value.default.hex)"
    else "value \($t.name) \($e.value.hex)" end' >"$work/board"
[ -s "$work/board" ] || fail "cfgdb inspect listed no token"
while read -r what name first rest; do
  case ",$from_run," in *",$name,"*) continue ;; esac
  if [ "$what" = value ]; then
    seen=$(grep -m 1 "^GetLocal[0-9A-Za-z]* $name -> " "$work/ia32.err" | sed 's/.* -> //')
    [ "$seen" = "$first" ] || fail "token $name: the consumer read '$seen', cfgdb inspect says $first"
  else
    seen=$(grep -m 1 "^GetLocalSize $name -> " "$work/ia32.err" | sed 's/.* -> //')
    [ "$seen" = "$first" ] || fail "token $name: the consumer's size is '$seen', cfgdb inspect says $first"
    seen=$(grep -m 1 "^bytes $name" "$work/ia32.err")
    [ "$seen" = "bytes $name${rest:+ $rest}" ] || fail "token $name: the consumer saw '$seen', cfgdb inspect says $rest"
  fi
done <"$work/board"
echo "$consumer: $(wc -l <"$work/reported") calls as on the host and the board"
