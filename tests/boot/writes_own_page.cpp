// A broken PEIM for the boot stub's test: its entry point writes into its
// own code, which lies on read-only flash pages, so the stub must report a
// write-protection page fault instead of letting the write land.
#include <cfgdb/pi_peim.h>

extern "C" EFI_STATUS EFIAPI WritesOwnPage(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **) {
  volatile UINT8 *Own = reinterpret_cast<volatile UINT8 *>(&WritesOwnPage);
  *Own = 0xC3;
  return EFI_SUCCESS;
}
