/*
 * Finds the PPIs and the database HOB a consumer needs, then formats each call's result as text
 * for the report interface. ConsumerStart has to succeed first, because it fills the Report that
 * the other functions write through. The line printers build on ReportCall and the hex, decimal
 * and status helpers, and all their text ends up in ReportText, the one place that calls Write.
 * Numbers are formatted in small stack buffers, so nothing is allocated or kept between calls.
 */
#include "report.h"

#include <cfgdb/config_database.h>
#include <cfgdb_format/database_format.h>
#include <cfgdb_format/guid_hob.h>

static VOID *Locate(const EFI_PEI_SERVICES **Services, const EFI_GUID *Guid) {
  VOID *Found = NULL;
  return (*Services)->LocatePpi(Services, Guid, 0, NULL, &Found) == EFI_SUCCESS ? Found : NULL;
}

BOOLEAN ConsumerStart(const EFI_PEI_SERVICES **Services, CONSUMER_REPORT *Report, CONSUMER_INTERFACES *Config) {
  const EFI_GUID ReportGuid = CFGDB_REPORT_PPI_GUID_INIT;
  const EFI_GUID ExtendedGuid = PEI_PCD_EXTENDED_PPI_GUID_INIT;
  const EFI_GUID StandardGuid = EFI_PEI_PCD_PPI_GUID_INIT;
  const EFI_GUID DatabaseGuid = CONFIG_DATABASE_HOB_GUID_INIT;
  VOID *Hobs = NULL;
  UINT8 *Hob;
  Report->Out = (const CFGDB_REPORT_PPI *)Locate(Services, &ReportGuid);
  Config->Extended = (const PEI_PCD_EXTENDED_PPI *)Locate(Services, &ExtendedGuid);
  Config->Standard = (const EFI_PEI_PCD_PPI *)Locate(Services, &StandardGuid);
  /* Without Out there is nowhere to write, so this failure is silent; the later one can print its
     reason. */
  if (Report->Out == NULL || (*Services)->GetHobList(Services, &Hobs) != EFI_SUCCESS) {
    return FALSE;
  }
  Hob = FindGuidHobFrom(Hobs, &DatabaseGuid);
  Report->Database = Hob == NULL ? NULL : GuidHobData(Hob);
  /* The length comes from the database's own header, so it is read only when the HOB was found.
     With no HOB, Database stays NULL and ReportBuffer prints plain addresses. */
  Report->DatabaseLength = Hob == NULL ? 0 : DatabaseLength(Report->Database);
  if (Config->Extended == NULL || Config->Standard == NULL) {
    ReportText(Report, "consumer: an interface of the module is missing\n");
    return FALSE;
  }
  ReportText(Report, "consumer: located PEI_PCD_EXTENDED_PPI and EFI_PEI_PCD_PPI\n");
  return TRUE;
}

void ReportText(const CONSUMER_REPORT *Report, const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    ++Length;
  }
  Report->Out->Write(Text, Length);
}

/* Digits lowercase hex digits of Value, at least one. */
static void ReportHex(const CONSUMER_REPORT *Report, UINT64 Value, UINT32 Digits) {
  CHAR8 Text[17];
  UINT32 Count = 0;
  UINT32 Index;
  /* Digits is a minimum: 5 with Digits 2 gives "05", while 0x1a3 with Digits 2 grows to "1a3".
     Testing Count < 16 first keeps the shift below 64 bits. */
  while (Count < 16 && (Count < Digits || (Value >> (4 * Count)) != 0)) {
    ++Count;
  }
  for (Index = 0; Index < Count; ++Index) {
    Text[Index] = "0123456789abcdef"[(UINT32)(Value >> (4 * (Count - 1 - Index))) & 0xFu];
  }
  Text[Count] = 0;
  ReportText(Report, Text);
}

static void ReportDecimal(const CONSUMER_REPORT *Report, UINTN Value) {
  CHAR8 Text[11];
  /* Digits are filled in backwards from the NUL: 120 puts '0' at 9, '2' at 8 and '1' at 7, and
     printing starts at 7. Ten places hold the largest 32-bit value, 4294967295. */
  UINT32 At = 10;
  Text[At] = 0;
  /* The body runs before the test so that 0 prints as "0". */
  do {
    Text[--At] = (CHAR8)('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  ReportText(Report, Text + At);
}

static void ReportCall(const CONSUMER_REPORT *Report, const CHAR8 *Call) {
  ReportText(Report, Call);
  ReportText(Report, " -> ");
}

void ReportValue(const CONSUMER_REPORT *Report, const CHAR8 *Call, UINT64 Value, UINT32 Digits) {
  ReportCall(Report, Call);
  ReportText(Report, "0x");
  ReportHex(Report, Value, Digits);
  ReportText(Report, "\n");
}

void ReportSize(const CONSUMER_REPORT *Report, const CHAR8 *Call, UINTN Size) {
  ReportCall(Report, Call);
  ReportDecimal(Report, Size);
  ReportText(Report, "\n");
}

static void ReportStatusText(const CONSUMER_REPORT *Report, EFI_STATUS Status) {
  switch (Status) {
    case EFI_SUCCESS:
      ReportText(Report, "EFI_SUCCESS");
      break;
    case EFI_INVALID_PARAMETER:
      ReportText(Report, "EFI_INVALID_PARAMETER");
      break;
    case EFI_UNSUPPORTED:
      ReportText(Report, "EFI_UNSUPPORTED");
      break;
    case EFI_NOT_FOUND:
      ReportText(Report, "EFI_NOT_FOUND");
      break;
    default:
      ReportText(Report, "0x");
      ReportHex(Report, Status, 8);
      break;
  }
}

void ReportStatus(const CONSUMER_REPORT *Report, const CHAR8 *Call, EFI_STATUS Status) {
  ReportCall(Report, Call);
  ReportStatusText(Report, Status);
  ReportText(Report, "\n");
}

void ReportStatusSize(const CONSUMER_REPORT *Report, const CHAR8 *Call, EFI_STATUS Status, UINTN Size) {
  ReportCall(Report, Call);
  ReportStatusText(Report, Status);
  ReportText(Report, " size=");
  ReportDecimal(Report, Size);
  ReportText(Report, "\n");
}

void ReportBuffer(const CONSUMER_REPORT *Report, const CHAR8 *SizeCall, const CHAR8 *PointerCall, const CHAR8 *Name,
                  const VOID *Buffer, UINTN Size) {
  const UINT8 *Bytes = (const UINT8 *)Buffer;
  UINTN Index;
  ReportSize(Report, SizeCall, Size);
  ReportCall(Report, PointerCall);
  /* A null buffer ends the report here, with no bytes line, whatever Size says. */
  if (Bytes == NULL) {
    ReportText(Report, "null\n");
    return;
  }
  /* The lower bound is tested first so the difference cannot be negative when widened to UINT64.
     With the database at 0x1000 and length 0x200, 0x1010 prints as db+0x10 but 0x1200 as
     0x00001200. */
  if (Report->Database != NULL && Bytes >= Report->Database &&
      (UINT64)(Bytes - Report->Database) < Report->DatabaseLength) {
    ReportText(Report, "db+0x");
    ReportHex(Report, (UINT64)(Bytes - Report->Database), 1);
  } else {
    ReportText(Report, "0x");
    ReportHex(Report, (UINTN)Bytes, 8);
  }
  ReportText(Report, "\nbytes ");
  ReportText(Report, Name);
  for (Index = 0; Index < Size; ++Index) {
    ReportText(Report, " ");
    ReportHex(Report, Bytes[Index], 2);
  }
  ReportText(Report, "\n");
}
