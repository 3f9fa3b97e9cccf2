#!/bin/sh
# Proves that the module's PE32 image can execute in place from flash once
# a volume tool has rebased it: every section read-only, nothing imported,
# each section at the same offset in memory as in the file, section
# alignment equal to file alignment, subsystem EFI boot-service driver, and
# a base relocation table; with ENTRY, that the entry point is that function
# (by the link map beside the image). The object it was linked from has passed
# check_firmware_object.sh, which refuses writable data and undefined
# symbols; this check covers what the PE link itself could add.
set -eu
image=${1:?usage: check_firmware_pe32.sh IMAGE [ENTRY]}
entry=${2:-}
status=0
fail() {
  echo "$image: $*" >&2
  status=1
}

headers=$(objdump -p "$image")
field() {
  echo "$headers" | awk -v name="$1" '$1 == name { print $2; exit }'
}
[ "$(field Magic)" = 010b ] || fail "not a PE32 image (optional-header magic $(field Magic))"
[ "$(field Subsystem)" = 0000000b ] || fail "subsystem $(field Subsystem), not EFI boot-service driver (0000000b)"
[ "$(field SectionAlignment)" = "$(field FileAlignment)" ] ||
  fail "section alignment $(field SectionAlignment) differs from file alignment $(field FileAlignment)"

if [ -n "$entry" ]; then
  # Map lines "                0x00001666                ConfigServiceEntry"; the image base is 0.
  address=$(awk -v name="$entry" '$2 == name && $1 ~ /^0x/ { print substr($1, length($1) - 7); exit }' "${image%.*}.map")
  [ "$address" = "$(field AddressOfEntryPoint)" ] ||
    fail "entry point $(field AddressOfEntryPoint) is not $entry (${address:-not in the map})"
fi

# Data directories: "Entry N RVA SIZE Name"; 1 is imports, 5 base relocations.
directory_size() {
  echo "$headers" | awk -v n="$1" '$1 == "Entry" && $2 == n { print $4; exit }'
}
[ "$(directory_size 1)" = 00000000 ] || fail "imports: the image needs code from outside itself"
[ "$(directory_size 5)" != 00000000 ] || fail "no base relocation table: a volume tool could not rebase it"

# Section lines come in pairs: "Idx Name Size VMA LMA FileOff Algn", then flags.
objdump -h "$image" | awk '
  /^ *[0-9]+ / { name = $2; vma = $4; offset = $6; next }
  name != "" {
    if ($0 !~ /READONLY/) print "writable section " name
    if (vma != offset) print "section " name " lies at " vma " in memory but " offset " in the file"
    name = ""
  }' >"$image.sections.tmp"
if [ -s "$image.sections.tmp" ]; then
  while read -r line; do fail "$line"; done <"$image.sections.tmp"
fi
rm -f "$image.sections.tmp"

if [ "$status" -eq 0 ]; then
  echo "$image: read-only sections laid out as in memory, no imports, base relocations present"
fi
exit "$status"
