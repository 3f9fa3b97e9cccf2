/*
 * What the example consumers share: finding both configuration interfaces
 * through the PEI services, and reporting every call they make as a line
 * of the run's transcript through the boot stub's report interface:
 *
 *   CALL -> RESULT    CALL as a `cfgdb run` script line would name it, RESULT
 *                     as that run's transcript prints it
 *   bytes NAME HEX    the bytes a buffer read saw, as `cfgdb inspect --json`
 *                     writes them
 *
 * All state lives in the caller's frame: a PEIM executes in place from
 * flash and owns no writable static data.
 */
#ifndef CFGDB_EXAMPLE_REPORT_H
#define CFGDB_EXAMPLE_REPORT_H

#include <cfgdb/config_ppi.h>
#include <cfgdb/pi_peim.h>

#include "boot/report_ppi.h"

typedef struct {
  const CFGDB_REPORT_PPI *Out;
  const UINT8 *Database; /* the working database, so pointers print as the transcript's db+0x... */
  UINT64 DatabaseLength;
} CONSUMER_REPORT;

typedef struct {
  const PEI_PCD_EXTENDED_PPI *Extended;
  const EFI_PEI_PCD_PPI *Standard;
} CONSUMER_INTERFACES;

/* Locates the report interface, both configuration interfaces and the
 * working database; FALSE when one is missing. */
BOOLEAN ConsumerStart(const EFI_PEI_SERVICES **Services, CONSUMER_REPORT *Report, CONSUMER_INTERFACES *Config);

void ReportText(const CONSUMER_REPORT *Report, const CHAR8 *Text);
/* "CALL -> 0x" and Digits hex digits: a typed getter's line. */
void ReportValue(const CONSUMER_REPORT *Report, const CHAR8 *Call, UINT64 Value, UINT32 Digits);
/* "CALL -> N": a size getter's line. */
void ReportSize(const CONSUMER_REPORT *Report, const CHAR8 *Call, UINTN Size);
/* "CALL -> STATUS": a typed setter's or SetSku's ("ok") line. */
void ReportStatus(const CONSUMER_REPORT *Report, const CHAR8 *Call, EFI_STATUS Status);
/* "CALL -> STATUS size=N": a buffer setter's line. */
void ReportStatusSize(const CONSUMER_REPORT *Report, const CHAR8 *Call, EFI_STATUS Status, UINTN Size);
/* The two lines of a buffer read (size, then pointer) and its bytes. */
void ReportBuffer(const CONSUMER_REPORT *Report, const CHAR8 *SizeCall, const CHAR8 *PointerCall, const CHAR8 *Name,
                  const VOID *Buffer, UINTN Size);

#endif /* CFGDB_EXAMPLE_REPORT_H */
