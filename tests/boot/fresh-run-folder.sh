# Sourced by the run tests in this folder, with $cfgdb, $source and $work
# set: makes $work afresh, holding image.bin compiled from $source and a
# one-line script.
rm -rf "$work"
mkdir -p "$work"
"$cfgdb" compile "$source" -o "$work/image.bin"
echo "GetLocal32 1" >"$work/script"
