#!/bin/sh
# Links the checked module object into the PE32 image that goes into the
# module's firmware file: subsystem EFI boot-service driver, entry point
# ConfigServiceEntry, 32-byte section and file alignment (so the file is the
# memory layout and can execute in place), a base relocation table, image
# base 0 (the packer rebases it to its address in flash), no symbols and no
# time stamp, so the same object always gives the same bytes. The map file
# beside it says where every function and constant lies.
#
#   link_firmware_pe32.sh OUT.efi OBJECT [ENTRY]
set -eu
here=$(dirname "$0")
out=${1:?usage: link_firmware_pe32.sh OUT OBJECT [ENTRY]}
object=${2:?usage: link_firmware_pe32.sh OUT OBJECT [ENTRY]}
entry=${3:-ConfigServiceEntry}
ld -m i386pe -T "$here/firmware_pe32.ld" -s --no-insert-timestamp \
  --subsystem 11 -e "$entry" --section-alignment 32 --file-alignment 32 \
  --enable-reloc-section --image-base 0 -nostdlib \
  -Map "${out%.*}.map" -o "$out" "$object"
