#!/bin/sh
# Fails when the freestanding player needs any symbol from outside itself:
# a boot stub links it with nothing but its own code.
set -eu
object=${1:?usage: check_self_contained.sh OBJECT}
undefined=$(nm -u "$object" | awk '{ print $NF }')
if [ -n "$undefined" ]; then
  echo "$object: undefined symbols: $(echo $undefined)" >&2
  exit 1
fi
echo "$object: no undefined symbols"
