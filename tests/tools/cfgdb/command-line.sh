#!/bin/sh
# The cfgdb program's answers to its command line: --version, a missing or
# unknown command, unknown options (with the closest name when one is close),
# and the same positional names in every help.
#
#   command-line.sh CFGDB VERSION WORK_DIR
set -eu
cfgdb=${1:?usage: command-line.sh CFGDB VERSION WORK_DIR}
version=${2:?}
work=${3:?}
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failed=0

# answers STATUS TEXT ARGS...: exits with STATUS and prints TEXT (stdout or stderr).
answers() {
  want=$1
  text=$2
  shift 2
  status=0
  "$cfgdb" "$@" >out 2>&1 || status=$?
  if [ "$status" -ne "$want" ] || ! grep -qF -- "$text" out; then
    echo "cfgdb $*: status $status, expected $want and '$text'; output:" >&2
    cat out >&2
    failed=1
  fi
}

answers 0 "cfgdb $version" --version
answers 2 "cfgdb: name a command: compile, run, pack, check"
answers 2 "cfgdb: unknown command 'rn' (did you mean 'run'?)" rn image.bin
answers 2 "cfgdb: unknown command 'frobnicate'; the commands are" frobnicate
answers 2 "cfgdb: unknown option '--verison' (did you mean '--version'?)" --verison
answers 2 "cfgdb run: unknown option '--fixd' (did you mean '--fixed'?)" run --fixd=0x800000=01 image.bin
# A value that follows its option is not taken for an option.
answers 2 "cfgdb run: unknown option '--pol' (did you mean '--pool'?)" run --hobs-before 1 --pol 3 image.bin
answers 2 "cfgdb check: unknown option '-x'; cfgdb check --help lists the options" check -x image.bin
# An empty value (an unset variable in a build script) names no file and is
# no value: refused, never taken for an option not given.
answers 2 "cfgdb inspect: --svg '': an empty value; cfgdb inspect --help lists the options" inspect image.bin --svg ''
answers 2 "cfgdb compile: --header '': an empty value" compile image.toml -o x --header=
answers 2 "cfgdb pack: -o '': an empty value" pack image.bin -o ''
# CLI11's own refusals name the command.
answers 2 "cfgdb run: IMAGE is required; cfgdb run --help says more" run
answers 2 "cfgdb run: --pool: 1 required BYTES missing; cfgdb run --help says more" run image.bin --pool

# Positionals have the same names in every help.
answers 0 "IMAGE FILE REQUIRED" run --help
answers 0 "SCRIPT FILE" run --help
answers 0 "IMAGE FILE REQUIRED" check --help
answers 0 "IMAGE FILE REQUIRED" pack --help
answers 0 "3 when the module faults" run --help
exit "$failed"
