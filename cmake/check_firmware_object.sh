#!/bin/sh
# Proves that a module object can execute in place from flash: it may hold
# only code and read-only data. Refused: any section with the write flag
# (.data, .bss, .data.rel*, .init_array and the like), a section that only
# a loader with writable memory could serve, COMMON symbols, and any symbol
# the object needs from outside itself.
set -eu
object=${1:?usage: check_firmware_object.sh OBJECT}
status=0

# Section lines: Name Type Addr Off Size ES [Flg] Lk Inf Al; the flags
# column is empty for sections without flags.
writable=$(readelf -SW "$object" | awk '
  /^ *\[ *[0-9]+\]/ {
    sub(/^ *\[ *[0-9]+\] */, "")
    name = $1
    flags = ($7 ~ /^[0-9]+$/) ? "" : $7
    if (flags ~ /W/ || name ~ /^\.(data|bss|init_array|fini_array|preinit_array|ctors|dtors|tbss|tdata|got)/)
      print name
  }' | sort -u)
if [ -n "$writable" ]; then
  echo "$object: writable sections: $(echo $writable)" >&2
  status=1
fi

common=$(nm "$object" | awk '$1 ~ /^[0-9a-f]+$/ && $2 == "C" { print $3 } $1 == "C" { print $2 }')
if [ -n "$common" ]; then
  echo "$object: COMMON symbols: $(echo $common)" >&2
  status=1
fi

undefined=$(nm -u "$object" | awk '{ print $NF }')
if [ -n "$undefined" ]; then
  echo "$object: undefined symbols: $(echo $undefined)" >&2
  status=1
fi

if [ "$status" -eq 0 ]; then
  echo "$object: code and read-only data only; no undefined symbols"
fi
exit "$status"
