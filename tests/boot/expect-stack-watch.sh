#!/bin/sh
# The stack watch on a plain local token with and without a set callback:
# the watched run plays the same transcript (boot/watch-stack.sh checks it),
# reports the entry point and then each member call in order, the same
# depth for the same call twice, and keeps the recorder's own frames out:
# with the callback the module reaches at most the callback's four
# arguments and its return address deeper than without it.
#
#   expect-stack-watch.sh CFGDB WATCH_STACK IMAGE.toml WORK_DIR
set -eu
cfgdb=${1:?usage: expect-stack-watch.sh CFGDB WATCH_STACK IMAGE.toml WORK_DIR}
watch=${2:?}
source=${3:?}
work=${4:?}
rm -rf "$work"
mkdir -p "$work"
"$cfgdb" compile "$source" -o "$work/image.bin"
printf '%s\n' "callback 1 0 1" "SetLocal32 1 5" "SetLocal32 1 6" "callback 1 0 0" "SetLocal32 1 7" >"$work/script"
"$watch" "$cfgdb" "$work/image.bin" "$work/script" "$work/watch"
grep -q '^cb 1 ' "$work/watch/transcript" || { echo "the recorder never ran" >&2; exit 1; }
awk '
  { name[NR] = $2; depth[NR] = $3 }
  $3 !~ /^[0-9]+$/ || $3 == 0 || $3 % 4 != 0 { print "not a depth: " $0; bad = 1 }
  END {
    if (NR != 4 || name[1] != "ConfigServiceEntry" || name[2] != "SetLocal32" || name[3] != "SetLocal32" ||
        name[4] != "SetLocal32") { print "expected the entry point and three SetLocal32 calls"; bad = 1 }
    else if (depth[2] != depth[3]) { print "the same call measured " depth[2] " and " depth[3]; bad = 1 }
    else if (depth[2] - depth[4] > 20 || depth[4] > depth[2]) {
      print "with a callback " depth[2] " bytes, without " depth[4] ": the recorder counted as the module"; bad = 1
    }
    exit bad
  }' "$work/watch/stack" || { cat "$work/watch/stack" >&2; exit 1; }
cat "$work/watch/stack"
