#!/bin/sh
# What the installed tree gives beside the program: every public header of
# the checkout, each compiling alone and all together in a C consumer with
# only the installed include folder; a manual page for cfgdb and for every
# command its help lists, named as the help names it; the documents at the
# places the README's links name.
#
#   headers-and-pages.sh TREE SOURCE_DIR CC WORK_DIR
set -eu
tree=${1:?usage: headers-and-pages.sh TREE SOURCE_DIR CC WORK_DIR}
source_dir=${2:?}
cc=${3:?}
work=${4:?}
rm -rf "$work"
mkdir -p "$work"
cd "$work"

failed=0
fail() {
  echo "installed tree: $*" >&2
  failed=1
}

# Headers: the installed set is the checkout's, each one stands alone, and
# the consumer of the interfaces builds against them with every warning an
# error. The compiler's own folders stay (stddef.h, stdint.h); nothing of
# the checkout is on the include path.
flags="-m32 -std=c11 -pedantic -Wall -Wextra -Werror -I $tree/include"
(cd "$source_dir/include/cfgdb" && ls) >checkout-headers
(cd "$tree/include/cfgdb" && ls) >installed-headers
cmp -s checkout-headers installed-headers ||
  fail "installed headers differ from the checkout's: $(diff checkout-headers installed-headers | tr '\n' ' ')"
while read -r header; do
  printf '#include <cfgdb/%s>\n' "$header" >alone.c
  # shellcheck disable=SC2086
  "$cc" $flags -c alone.c -o alone.o 2>alone.err || fail "cfgdb/$header does not compile alone: $(cat alone.err)"
done <checkout-headers
# shellcheck disable=SC2086
"$cc" $flags -c "$source_dir/tests/include/c_consumer.c" -o consumer.o 2>consumer.err ||
  fail "the C consumer does not compile against the installed headers: $(cat consumer.err)"

# Manual pages: one per command of the installed help, and cfgdb(1); each
# page's name line is its help's first line.
pages=$tree/share/man/man1
commands=$("$tree/bin/cfgdb" --help | awk '/^Subcommands:/ { listed = 1; next } listed && NF { print $1 }')
[ -n "$commands" ] || fail "cfgdb --help lists no command"
for command in "" $commands; do
  page=cfgdb${command:+-$command}
  if [ ! -f "$pages/$page.1.gz" ]; then
    fail "no manual page $page(1) in $pages"
    continue
  fi
  # shellcheck disable=SC2086
  summary=$("$tree/bin/cfgdb" $command --help | sed -n '1{s/^cfgdb: //;s/\.$//;p;}')
  gzip -dc "$pages/$page.1.gz" | grep -q -F -x "$page \\- $summary" ||
    fail "$page(1) does not name itself '$summary' as its help does"
done

# Documents: every link of the installed README to a file below it.
doc=$tree/share/doc/cfgdb
links=$(grep -o '](\(docs\|examples\)/[^)#]*' "$doc/README.md" | sed 's/^](//' | sort -u)
[ -n "$links" ] || fail "the installed README links to no document"
for link in $links; do
  [ -e "$doc/$link" ] || fail "the README's link $link is not installed in $doc"
done
[ -f "$doc/copyright" ] || fail "no copyright file in $doc"
[ "$failed" -eq 0 ] && echo "headers, manual pages and documents are installed"
exit "$failed"
