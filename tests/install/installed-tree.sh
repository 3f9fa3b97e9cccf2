#!/bin/sh
# The installed tree, moved away from where it was installed, works alone:
# its cfgdb runs with nothing of the caller's environment (PATH holds only
# the tree's bin folder; the emulator is named by its full path), holds no
# path of the build, and compiles, checks and packs a board exactly as the
# build's own cfgdb does, plays a transcript case and plays it again on the
# firmware under qemu-system-i386.
#
#   installed-tree.sh TREE BUILT_CFGDB SOURCE_DIR BUILD_DIR WORK_DIR
set -eu
tree=${1:?usage: installed-tree.sh TREE BUILT_CFGDB SOURCE_DIR BUILD_DIR WORK_DIR}
built=${2:?}
source_dir=${3:?}
build_dir=${4:?}
work=${5:?}
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() {
  echo "installed tree: $*" >&2
  exit 1
}

qemu=${CFGDB_QEMU:-$(command -v qemu-system-i386 || true)}
[ -n "$qemu" ] || fail "qemu-system-i386 is not installed (Debian: qemu-system-x86)"
qemu=$(command -v "$qemu")
cat >cfgdb <<EOF
#!/bin/sh
exec env -i PATH="$tree/bin" CFGDB_QEMU="$qemu" cfgdb "\$@"
EOF
chmod +x cfgdb

# Nothing installed names a folder of the build or of the checkout.
for file in "$tree/bin/cfgdb" "$tree"/lib/cfgdb/*; do
  for folder in "$build_dir" "$source_dir"; do
    if grep -q -F "$folder" "$file"; then
      fail "$file holds the path $folder"
    fi
  done
done

# compile, check and pack answer as the build's cfgdb does, byte for byte.
cp "$source_dir/examples/board.toml" board.toml
./cfgdb compile board.toml -o board.bin || fail "compile failed"
"$built" compile board.toml -o built.bin
cmp board.bin built.bin || fail "compile wrote another image than the build's cfgdb"
./cfgdb check board.bin >check.out 2>&1 || fail "check failed: $(cat check.out)"
"$built" check board.bin >built-check.out 2>&1
cmp check.out built-check.out || fail "check said other than the build's cfgdb"
for form in "" "--te" "--fv 0xFF8A5000"; do
  # shellcheck disable=SC2086
  ./cfgdb pack board.bin $form -o board.out || fail "pack $form failed"
  # shellcheck disable=SC2086
  "$built" pack board.bin $form -o built.out
  cmp board.out built.out || fail "pack $form wrote another file than the build's cfgdb"
done

# A transcript case, on the host and on the firmware.
run_case=$source_dir/tests/transcripts/run-case
"$run_case" "$work/cfgdb" "$source_dir/tests/transcripts/cases/sku" "$work/case-host"
CFGDB_RUN_OPTIONS="--ia32 --base 0xFF8A5000" "$run_case" "$work/cfgdb" "$source_dir/tests/transcripts/cases/sku" \
  "$work/case-ia32"
echo "the installed tree compiles, checks, packs and plays alone"
