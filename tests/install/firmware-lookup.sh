#!/bin/sh
# Where an installed cfgdb finds the module's image and the boot stub: in
# lib/cfgdb beside its own folder (also when it is started through a link),
# else in the folder that CFGDB_FIRMWARE_DIR names, with --module and
# --boot-stub over both; a file found nowhere is named with every place
# looked at. Runs on a copy of the installed tree, whose firmware it moves.
#
#   firmware-lookup.sh TREE SOURCE_DIR WORK_DIR
set -eu
installed=${1:?usage: firmware-lookup.sh TREE SOURCE_DIR WORK_DIR}
source_dir=${2:?}
work=${3:?}
rm -rf "$work"
mkdir -p "$work"
cd "$work"
cp -a "$installed" tree
tree=$work/tree

fail() {
  echo "firmware lookup: $*" >&2
  exit 1
}

qemu=$(command -v "${CFGDB_QEMU:-qemu-system-i386}") || fail "qemu-system-i386 is not installed"
program=$tree/bin/cfgdb
# cfgdb with nothing of the caller's environment but CFGDB_FIRMWARE_DIR when
# the test sets firmware_dir (to an empty value, too).
cfgdb() {
  # shellcheck disable=SC2086
  env -i PATH="$tree/bin" CFGDB_QEMU="$qemu" ${firmware_dir+"CFGDB_FIRMWARE_DIR=$firmware_dir"} "$program" "$@"
}
# expect STATUS STDERR COMMAND...: the status and the standard error, exactly.
expect() {
  want_status=$1
  want_error=$2
  shift 2
  status=0
  cfgdb "$@" >out 2>err </dev/null || status=$?
  [ "$status" -eq "$want_status" ] || fail "cfgdb $*: status $status, expected $want_status; $(cat err)"
  printf '%s' "$want_error" | cmp -s - err || fail "cfgdb $*: standard error
$(cat err)
expected
$want_error"
}

"$program" compile "$source_dir/examples/board.toml" -o board.bin
echo 'GetLocal32 1' >script
printf 'entry EFI_SUCCESS\n0x00000007\n' >expected

# Installed beside the program, whether it is started by its path or through
# a link elsewhere.
expect 0 "" pack board.bin -o board.ffs
expect 0 "" run --ia32 board.bin script
cmp -s out expected || fail "run --ia32 beside the program printed $(cat out)"
mkdir links
ln -s "$program" links/cfgdb
program=$work/links/cfgdb
expect 0 "" pack board.bin -o linked.ffs
cmp -s board.ffs linked.ffs || fail "cfgdb through a link packed another file"
program=$tree/bin/cfgdb

# Found nowhere: each message names the file, each place and the option.
mv "$tree/lib/cfgdb" firmware
beside="$tree/lib/cfgdb (installed beside the program)"
module_missing="the module's PE32 image cfgdb_module.efi is in none of the places looked at: $beside"
expect 2 "cfgdb pack: $module_missing, \$CFGDB_FIRMWARE_DIR (not set); name it with --module FILE
" pack board.bin -o x.ffs
[ ! -e x.ffs ] || fail "pack wrote x.ffs without a module"
expect 2 "cfgdb run --ia32: $module_missing, \$CFGDB_FIRMWARE_DIR (not set); name it with --module FILE
" run --ia32 board.bin script
firmware_dir=""
expect 2 "cfgdb pack: $module_missing, \$CFGDB_FIRMWARE_DIR (empty); name it with --module FILE
" pack board.bin -o x.ffs

# In the folder that CFGDB_FIRMWARE_DIR names; the stub found nowhere when
# only the module lies there.
firmware_dir=$work/firmware
expect 0 "" pack board.bin -o env.ffs
cmp -s board.ffs env.ffs || fail "pack with CFGDB_FIRMWARE_DIR wrote another file"
expect 0 "" run --ia32 board.bin script
cmp -s out expected || fail "run --ia32 with CFGDB_FIRMWARE_DIR printed $(cat out)"
mkdir module-only
cp firmware/cfgdb_module.efi module-only/
firmware_dir=$work/module-only
expect 2 "cfgdb run --ia32: the IA-32 boot stub cfgdb_boot_stub.elf is in none of the places looked at: $beside, $work/module-only (\$CFGDB_FIRMWARE_DIR); name it with --boot-stub FILE
" run --ia32 board.bin script

# The options over both, and a stub that cannot be read named before the
# emulator starts.
unset firmware_dir
expect 0 "" run --ia32 --module firmware/cfgdb_module.efi --boot-stub firmware/cfgdb_boot_stub.elf board.bin script
cmp -s out expected || fail "run --ia32 with --module and --boot-stub printed $(cat out)"
expect 2 "cfgdb run --ia32: boot stub: cannot read 'nowhere.elf': No such file or directory
" run --ia32 --module firmware/cfgdb_module.efi --boot-stub nowhere.elf board.bin script

# The installed files come before CFGDB_FIRMWARE_DIR's: a folder whose
# module is no PE32 image is looked at only when they are gone.
mv firmware "$tree/lib/cfgdb"
mkdir bogus
cp board.bin bogus/cfgdb_module.efi
firmware_dir=$work/bogus
expect 0 "" pack board.bin -o x.ffs
rm "$tree/lib/cfgdb/cfgdb_module.efi"
expect 2 "cfgdb pack: '$work/bogus/cfgdb_module.efi': module image: not a PE32 image: no MZ header
" pack board.bin -o x.ffs
echo "the installed cfgdb finds its firmware in each place, in order, and names every place it looked"
