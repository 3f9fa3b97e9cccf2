#!/bin/sh
# Installs the build into a staging folder as a packager does (DESTDIR, the
# prefix /usr) and moves the installed tree to another folder, so that the
# tests after it run a tree that lies nowhere the build put it.
#
#   stage.sh BUILD_DIR WORK_DIR     the tree ends in WORK_DIR/tree
set -eu
build=${1:?usage: stage.sh BUILD_DIR WORK_DIR}
work=${2:?}
rm -rf "$work"
mkdir -p "$work"
DESTDIR="$work/staged" cmake --install "$build" --prefix /usr --strip >"$work/install.log"
mv "$work/staged/usr" "$work/tree"
rmdir "$work/staged"
echo "installed and moved to $work/tree"
