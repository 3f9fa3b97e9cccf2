#!/bin/sh
# Installs the Debian packages the build and the tests need, and nothing
# when all of them are present. Runs apt-get as root, or through sudo.
#
#   tools/install-deps.sh [PACKAGE...]   also the packages named (fuzz/run.sh adds clang,
#                                        make coverage gcovr, make package lintian and dpkg-dev)
set -eu
packages="g++ g++-multilib gcc-multilib binutils cmake ninja-build make googletest libcli11-dev libfmt-dev
  libtomlplusplus-dev nlohmann-json3-dev clang-format clang-tidy qemu-system-x86 help2man $*"
missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
  run=""
elif command -v sudo >/dev/null 2>&1; then
  run="sudo"
else
  echo "missing packages:$missing; run as root or install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$run apt-get update
# shellcheck disable=SC2086
$run apt-get install -y --no-install-recommends $missing
