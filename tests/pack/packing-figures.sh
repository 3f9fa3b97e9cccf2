#!/bin/sh
# The figures docs/packing.md gives for the sample board are the ones this
# build makes: the board is compiled and packed in both forms, and the
# sentence that states them must stand in the document word for word.
#
#   packing-figures.sh CFGDB BOARD.toml PACKING.md WORK_DIR
set -eu
cfgdb=$1 board=$2 doc=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
"$cfgdb" compile "$board" -o "$work/board.bin"
"$cfgdb" pack "$work/board.bin" -o "$work/pe32.ffs"
"$cfgdb" pack "$work/board.bin" --te -o "$work/te.ffs"

size() { wc -c <"$1" | tr -d ' '; }
byte() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
# section_data FILE TYPE: the data length of the file's first section of TYPE.
section_data() {
  file_size=$(size "$1")
  at=24
  while [ $((at + 4)) -le "$file_size" ]; do
    length=$(($(byte "$1" "$at") + $(byte "$1" $((at + 1))) * 256 + $(byte "$1" $((at + 2))) * 65536))
    if [ "$(byte "$1" $((at + 3)))" -eq "$2" ]; then
      echo $((length - 4))
      return
    fi
    at=$(((at + length + 3) / 4 * 4))
  done
  echo "packing-figures: no section of type $2 in $1" >&2
  exit 1
}

image=$(size "$work/board.bin")
pe32_file=$(size "$work/pe32.ffs")
te_file=$(size "$work/te.ffs")
pe32_image=$(section_data "$work/pe32.ffs" 16)
te_image=$(section_data "$work/te.ffs" 18)
expected="For the sample board (\`examples/board.toml\`, a $image-byte image) the file is $pe32_file bytes with the PE32 image ($pe32_image bytes of it) and $te_file bytes with the TE image ($te_image bytes); the rest is the database image and $((pe32_file - image - pe32_image)) or $((te_file - image - te_image)) bytes of headers, dependency expression, padding and name."
# The document wraps the sentence; compare it as one line of words.
if ! tr '\n' ' ' <"$doc" | tr -s ' ' | grep -qF "$expected"; then
  echo "packing-figures: $doc does not say what this build makes; it should say:" >&2
  echo "$expected" >&2
  exit 1
fi
