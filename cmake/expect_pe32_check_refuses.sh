#!/bin/sh
# Links a deliberately faulty object into a PE32 image the way the module is
# linked and passes only when the image check refuses it for the expected
# reason.
set -eu
here=$(dirname "$0")
object=${1:?usage: expect_pe32_check_refuses.sh OBJECT ENTRY REASON}
entry=${2:?usage: expect_pe32_check_refuses.sh OBJECT ENTRY REASON}
reason=${3:?usage: expect_pe32_check_refuses.sh OBJECT ENTRY REASON}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/link_firmware_pe32.sh" "$work/image.efi" "$object" "$entry"
if output=$("$here/check_firmware_pe32.sh" "$work/image.efi" 2>&1); then
  echo "the image check accepted $object, which it must refuse ($reason)" >&2
  exit 1
fi
case "$output" in
  *"$reason"*) echo "refused as expected: $output" ;;
  *) echo "refused for another reason than '$reason': $output" >&2; exit 1 ;;
esac
