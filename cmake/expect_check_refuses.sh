#!/bin/sh
# Runs the firmware check on a deliberately faulty object, linked the way the
# module is, and passes only when the check refuses it for the expected reason.
set -eu
here=$(dirname "$0")
object=${1:?usage: expect_check_refuses.sh OBJECT REASON}
reason=${2:?usage: expect_check_refuses.sh OBJECT REASON}
linked=$(mktemp)
trap 'rm -f "$linked"' EXIT
"$here/link_firmware_object.sh" "$linked" "$object"
if output=$("$here/check_firmware_object.sh" "$linked" 2>&1); then
  echo "the check accepted $object, which it must refuse ($reason)" >&2
  exit 1
fi
case "$output" in
  *"$reason"*) echo "refused as expected: $output" ;;
  *) echo "refused for another reason than '$reason': $output" >&2; exit 1 ;;
esac
