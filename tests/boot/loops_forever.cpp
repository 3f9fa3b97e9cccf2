// A broken PEIM for the time-out test: its entry point never returns.
#include <cfgdb/pi_peim.h>

extern "C" EFI_STATUS EFIAPI LoopsForever(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **) {
  for (;;) {
    __asm__ volatile("pause" ::: "memory");
  }
}
