#!/bin/sh
# The manual pages come out whole from a build folder whose path holds a
# double quote, a dollar sign and a space, and leave nothing beside the page.
#
#   man-page-paths.sh MAN-PAGE.SH CFGDB WORK_DIR
set -eu
script=${1:?usage: man-page-paths.sh MAN-PAGE.SH CFGDB WORK_DIR}
cfgdb=${2:?}
work=${3:?}
rm -rf "$work"
odd="$work/a \"b\" \$HOME 'c'"
mkdir -p "$odd/bin" "$odd/man"
cp "$cfgdb" "$odd/bin/cfgdb"
for command in "" run; do
  page="$odd/man/cfgdb${command:+-$command}.1.gz"
  # shellcheck disable=SC2086 # no command: the page of cfgdb itself
  "$script" "$odd/bin/cfgdb" 1.0 "$page" $command
  # The NAME line: the page's name and what the help's first line says.
  if ! gzip -dc "$page" | grep -qF "cfgdb${command:+-$command} \\- "; then
    echo "the page $page lacks its NAME line" >&2
    exit 1
  fi
done
left=$(ls -A "$odd/man")
if [ "$left" != "$(printf 'cfgdb-run.1.gz\ncfgdb.1.gz')" ]; then
  echo "beside the pages: $left" >&2
  exit 1
fi
echo "the pages come out whole from an odd build path"
