/*
 * A consumer module's view of the sample board through its generated token
 * header. Building this file as C99 and as C11 is the test; the functions
 * are never called.
 */
#include "board_tokens.h"
#include "board_tokens.h" /* the include guards hold */

CFGDB_STATIC_ASSERT(CFGDB_TOKEN_BOOT_TIMEOUT == 1u, "the first plain local token");
CFGDB_STATIC_ASSERT(CFGDB_TOKEN_MEMORY_SPEED == 6u, "the last plain local token");
CFGDB_STATIC_ASSERT(CFGDB_TOKEN_CPU_RATIO == 7u, "external tokens follow the plain ones");
CFGDB_STATIC_ASSERT(CFGDB_TOKEN_OEM_STRING == 8u, "in the order of the source");
CFGDB_STATIC_ASSERT(CFGDB_EXTERNAL_BOARD_CPU_RATIO == 0x10u, "external number in the board space");
CFGDB_STATIC_ASSERT(CFGDB_EXTERNAL_BOARD_OEM_STRING == 0x11u, "external number in the board space");
CFGDB_STATIC_ASSERT(CFGDB_KIND_SERIAL_PORT == TOKEN_KIND_FIXED, "kind of a fixed token");
CFGDB_STATIC_ASSERT(CFGDB_KIND_MEMORY_SPEED == TOKEN_KIND_VARIABLE, "kind of a variable-backed token");
CFGDB_STATIC_ASSERT(CFGDB_SIZE_BOOT_TIMEOUT == 4u && CFGDB_SIZE_SERIAL_PORT == 2u, "widths");
CFGDB_STATIC_ASSERT(CFGDB_SIZE_BOARD_NAME == 24u, "a buffer's maximum size");
CFGDB_STATIC_ASSERT(CFGDB_SKU_FAN_LEVEL == 1 && CFGDB_SKU_BOOT_TIMEOUT == 0, "SKU-enabled or not");

#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
/* Each accessor answers its token's own type, so no read takes another width. */
#define CFGDB_TYPE_IS(expression, type) _Generic((expression), type : 1, default : 0)
UINT32 AccessorTypes(const PEI_PCD_EXTENDED_PPI *Ext, const EFI_PEI_PCD_PPI *Std) {
  UINTN Size;
  CFGDB_STATIC_ASSERT(CFGDB_TYPE_IS(CfgdbGetBootTimeout(Ext), UINT32), "u32 getter");
  CFGDB_STATIC_ASSERT(CFGDB_TYPE_IS(CfgdbGetSerialPort(Ext), UINT16), "u16 getter");
  CFGDB_STATIC_ASSERT(CFGDB_TYPE_IS(CfgdbGetFanLevel(Ext), UINT8), "u8 getter");
  CFGDB_STATIC_ASSERT(CFGDB_TYPE_IS(CfgdbBoardGetCpuRatio(Std), UINT8), "external u8 getter");
  CFGDB_STATIC_ASSERT(CFGDB_TYPE_IS(CfgdbGetBoardName(Ext, &Size), VOID *), "buffer getter");
  return CfgdbGetBootTimeout(Ext);
}
#endif

static const EFI_GUID BoardSpace = CFGDB_SPACE_BOARD_GUID;

UINT32 BoardSpaceLastByte(void) { return BoardSpace.Data1 == 0x6F1D2C3Bu ? BoardSpace.Data4[7] : 0; }

/* Every accessor form as a consumer calls it. */
EFI_STATUS UseAccessors(const PEI_PCD_EXTENDED_PPI *Ext, const EFI_PEI_PCD_PPI *Std) {
  UINTN Size = 3;
  const VOID *Name = CfgdbGetBoardName(Ext, &Size);
  EFI_STATUS Status = CfgdbSetBoardName(Ext, &Size, "abc");
  Status |= CfgdbSetFastBoot(Ext, CfgdbGetFastBoot(Ext) ? FALSE : TRUE);
  Status |= CfgdbBoardSetCpuRatio(Std, (UINT8)(CfgdbBoardGetCpuRatio(Std) + CfgdbGetMemorySpeed(Ext)));
  Status |= CfgdbBoardSetOemString(Std, &Size, CfgdbBoardGetOemString(Std, &Size));
  return Name == NULL ? Status : Status | CfgdbSetBootTimeout(Ext, CfgdbGetBootTimeout(Ext));
}
