#!/bin/sh
# Links the module's objects into one relocatable object. Every function
# and table has its own section, and only what the entry point reaches is
# kept: the publication code, the descriptor list, the two member tables,
# the members and what they call. The compiler emits empty .data and .bss
# sections into every object; those that stay empty are dropped, so the
# object holds no writable section at all. A non-empty one is kept for the
# check to refuse.
set -eu
out=${1:?usage: link_firmware_object.sh OUT OBJECT...}
shift
# An object without the entry point has no root to keep; it is linked whole.
if nm --defined-only "$@" 2>/dev/null | grep -q ' T ConfigServiceEntry$'; then
  ld -m elf_i386 -r --gc-sections -u ConfigServiceEntry -o "$out" "$@"
else
  ld -m elf_i386 -r -o "$out" "$@"
fi
empty=$(readelf -SW "$out" | awk '
  /^ *\[ *[0-9]+\]/ {
    sub(/^ *\[ *[0-9]+\] */, "")
    if ($1 ~ /^\.(data|bss)$/ && $5 ~ /^0+$/) print $1
  }')
for section in $empty; do
  objcopy --remove-section="$section" "$out"
done
