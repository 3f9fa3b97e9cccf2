/*
 * The text form of a GUID: XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX. The first
 * three groups are the numbers Data1 to Data3; the last two are the bytes
 * of Data4 in order. Written without a C library, so the freestanding
 * script player and every host tool read and write GUIDs the same way.
 */
#ifndef CFGDB_FORMAT_GUID_TEXT_H
#define CFGDB_FORMAT_GUID_TEXT_H

#include <cfgdb/pi_base.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Characters of the text form, without braces or a terminating NUL. */
#define GUID_TEXT_LENGTH 36

/* The value of a hex digit of either case, or -1 for any other character. */
INT32 HexDigitValue(CHAR8 Character);

/* Length characters of Text, braces optional, any case; FALSE leaves *Guid unchanged. */
BOOLEAN ParseGuidText(CONST CHAR8 *Text, UINTN Length, EFI_GUID *Guid);

/* Upper-case text of the GUID at Guid (any alignment) into GUID_TEXT_LENGTH characters, no NUL. */
VOID FormatGuidText(CONST VOID *Guid, CHAR8 *Text);

#ifdef __cplusplus
}
#endif

#endif /* CFGDB_FORMAT_GUID_TEXT_H */
