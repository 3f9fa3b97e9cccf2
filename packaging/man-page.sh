#!/bin/sh
# Writes the manual page of cfgdb or of one of its commands from the
# program's own --help, through help2man, so that the page says what the
# help says and nothing else. The page is gzip-compressed as Debian keeps
# manual pages, and written whole or not at all.
#
#   man-page.sh CFGDB VERSION OUT.gz [COMMAND...]
#
# Without COMMAND OUT is cfgdb(1), which points to each COMMAND's page;
# with one, cfgdb-COMMAND(1), which points back to cfgdb(1).
set -eu
cfgdb=${1:?usage: man-page.sh CFGDB VERSION OUT.gz [COMMAND...]}
version=${2:?}
out=${3:?}
shift 3

# The page is written beside OUT and renamed over it, which a move out of
# TMPDIR on another file system would not do in one step.
work=$(mktemp -d "${TMPDIR:-/tmp}/cfgdb-man.XXXXXX")
staged=
trap 'rm -rf "$work"; [ -z "$staged" ] || rm -f "$staged"' EXIT

# Single-quoted for the shell, whatever the text holds.
quoted() {
  printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
}

# help2man runs the program it documents with --help; the page's name is
# that program's. cfgdb runs by its bare name, so the help's usage line
# reads "cfgdb ..." and no path of this build reaches the page.
bin=$(cd "$(dirname "$cfgdb")" && pwd)
if [ "$#" -eq 1 ]; then
  page=cfgdb-$1
  printf '#!/bin/sh\nPATH=%s:"$PATH" exec cfgdb %s "$@"\n' "$(quoted "$bin")" "$(quoted "$1")" >"$work/$page"
  printf '[SEE ALSO]\n.BR cfgdb (1)\n' >"$work/include"
else
  page=cfgdb
  printf '#!/bin/sh\nPATH=%s:"$PATH" exec cfgdb "$@"\n' "$(quoted "$bin")" >"$work/$page"
  {
    echo '[SEE ALSO]'
    separator=''
    for command in "$@"; do
      printf '%s.BR cfgdb-%s (1)' "$separator" "$command"
      separator=',
'
    done
    echo
  } >"$work/include"
fi
chmod +x "$work/$page"

# The help's first line says what the command does: the page's NAME line.
name=$("$work/$page" --help | sed -n '1{s/^cfgdb: //;s/\.$//;p;}')
help2man --no-info --section=1 --version-string="$version" --source="cfgdb $version" \
  --name="$name" --include="$work/include" --output="$work/page.1" "$work/$page"
staged=$(mktemp "$(dirname "$out")/.$(basename "$out").XXXXXX")
gzip -9n -c "$work/page.1" >"$staged"
chmod 644 "$staged"
mv -f "$staged" "$out"
staged=
