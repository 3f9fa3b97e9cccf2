#!/bin/sh
# The README's examples run as written: every command of its indented code
# blocks runs, in order, in a folder that looks like the checkout (its
# examples/ and tests/, and the cfgdb program at build/host/tools/cfgdb/),
# with cfgdb on PATH, and must succeed. In a block whose lines begin with
# "$ ", the lines after a command are its standard output, which must match;
# such a command may answer 1 (`cfgdb diff` for boards that differ), never
# the 2 of bad input.
# Commands that build the project (make, cmake) are left out.
#
#   readme.sh CFGDB SOURCE_DIR WORK_DIR
set -eu
cfgdb=${1:?usage: readme.sh CFGDB SOURCE_DIR WORK_DIR}
source_dir=${2:?}
work=${3:?}
rm -rf "$work"
mkdir -p "$work/checkout/build/host/tools/cfgdb" "$work/commands"
ln -s "$source_dir/examples" "$source_dir/tests" "$work/checkout/"
ln -s "$cfgdb" "$work/checkout/build/host/tools/cfgdb/cfgdb"
PATH=$(dirname "$cfgdb"):$PATH
export PATH

# Each command into commands/N.sh, the output a session shows into N.out.
awk -v dir="$work/commands" '
  function begin(text) { n++; file = sprintf("%s/%03d.sh", dir, n); print text > file; close(file) }
  function add(text, to) { print text >> to; close(to) }
  /^    / {
    line = substr($0, 5)
    if (!inblock) { inblock = 1; session = (line ~ /^\$ /) }
    if (heredoc) { add(line, file); if (line == "EOF") heredoc = 0; next }
    if (session && line ~ /^\$ /) {
      begin(substr(line, 3))
      if (line ~ /<<.EOF.$/) heredoc = 1
      next
    }
    if (session) { add(line, sprintf("%s/%03d.out", dir, n)); next }
    if (continued) { if (!skipping) add(line, file) }
    else if (line ~ /^(make|cmake) /) { skipping = 1 }
    else { skipping = 0; begin(line) }
    continued = (line ~ /\\$/)
    next
  }
  { inblock = 0; session = 0; continued = 0 }
' "$source_dir/README.md"

cd "$work/checkout"
failed=0
for command in "$work"/commands/*.sh; do
  status=0
  sh "$command" >"$work/got" 2>"$work/err" || status=$?
  allowed=0
  [ ! -f "${command%.sh}.out" ] || allowed=1
  if [ "$status" -gt "$allowed" ]; then
    echo "README: status $status from:" >&2
    sed 's/^/  /' "$command" "$work/err" >&2
    failed=1
  elif [ -f "${command%.sh}.out" ] && ! diff -u "${command%.sh}.out" "$work/got" >&2; then
    echo "README: the output above differs from what the README shows for:" >&2
    sed 's/^/  /' "$command" >&2
    failed=1
  fi
done
# A README whose sessions the reader no longer finds must not pass unseen.
ls "$work"/commands/*.out >/dev/null 2>&1 || { echo "README: no session with output found" >&2; failed=1; }
exit "$failed"
