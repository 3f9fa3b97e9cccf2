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

work=$(mktemp -d "${TMPDIR:-/tmp}/cfgdb-man.XXXXXX")
trap 'rm -rf "$work"' EXIT

# help2man runs the program it documents with --help; the page's name is
# that program's. cfgdb runs by its bare name, so the help's usage line
# reads "cfgdb ..." and no path of this build reaches the page.
bin=$(cd "$(dirname "$cfgdb")" && pwd)
if [ "$#" -eq 1 ]; then
  page=cfgdb-$1
  printf '#!/bin/sh\nPATH="%s:$PATH" exec cfgdb %s "$@"\n' "$bin" "$1" >"$work/$page"
  printf '[SEE ALSO]\n.BR cfgdb (1)\n' >"$work/include"
else
  page=cfgdb
  printf '#!/bin/sh\nPATH="%s:$PATH" exec cfgdb "$@"\n' "$bin" >"$work/$page"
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
gzip -9n -c "$work/page.1" >"$work/page.1.gz"
mv "$work/page.1.gz" "$out"
