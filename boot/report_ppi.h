/*
 * The report interface the boot stub installs before it dispatches the
 * volume, so that a PEIM under test can write lines to the run's standard
 * error (COM2), beside the stub's own messages: the transcript on COM1 stays
 * the script's alone, byte for byte the host run's. It is the stub's own,
 * not part of the module; plain C, so that a consumer PEIM written in C
 * includes it.
 */
#ifndef CFGDB_BOOT_REPORT_PPI_H
#define CFGDB_BOOT_REPORT_PPI_H

#include <cfgdb/pi_base.h>

#define CFGDB_REPORT_PPI_GUID_INIT                                                 \
  {                                                                                \
    0xD4A2BE8E, 0xC826, 0x4C28, { 0xB2, 0xE8, 0xF7, 0xDA, 0xCB, 0xA4, 0x65, 0xE0 } \
  }

/* Writes Length bytes of Text to the run's standard error as they are; a line ends with "\n". */
typedef VOID(EFIAPI *CFGDB_REPORT_WRITE)(CONST CHAR8 *Text, UINTN Length);

typedef struct {
  CFGDB_REPORT_WRITE Write;
} CFGDB_REPORT_PPI;

#endif /* CFGDB_BOOT_REPORT_PPI_H */
