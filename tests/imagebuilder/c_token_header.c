/*
 * A consumer module's view of the sample board through its generated token
 * header. Building this file is the test; the function is never called.
 */
#include <cfgdb/pi_base.h>

#include "board_tokens.h"
#include "board_tokens.h" /* the include guards hold */

_Static_assert(CFGDB_TOKEN_BOOT_TIMEOUT == 1u, "the first plain local token");
_Static_assert(CFGDB_TOKEN_MEMORY_SPEED == 6u, "the last plain local token");
_Static_assert(CFGDB_TOKEN_CPU_RATIO == 7u, "external tokens follow the plain ones");
_Static_assert(CFGDB_TOKEN_OEM_STRING == 8u, "in the order of the source");
_Static_assert(CFGDB_EXTERNAL_BOARD_CPU_RATIO == 0x10u, "external number in the board space");
_Static_assert(CFGDB_EXTERNAL_BOARD_OEM_STRING == 0x11u, "external number in the board space");

static const EFI_GUID BoardSpace = CFGDB_SPACE_BOARD_GUID;

UINT32 BoardSpaceLastByte(void) { return BoardSpace.Data1 == 0x6F1D2C3Bu ? BoardSpace.Data4[7] : 0; }
