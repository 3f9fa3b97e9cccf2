/*
 * HOB formats of the PI standard used by the module and the host foundation.
 */
#ifndef CFGDB_PI_HOB_H
#define CFGDB_PI_HOB_H

#include "pi_base.h"

#define EFI_HOB_TYPE_HANDOFF ((UINT16)0x0001)
#define EFI_HOB_TYPE_GUID_EXTENSION ((UINT16)0x0004)
#define EFI_HOB_TYPE_END_OF_HOB_LIST ((UINT16)0xFFFF)

typedef struct {
  UINT16 HobType;
  UINT16 HobLength; /* whole HOB in bytes, this header included */
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;

/* A GUID-extension HOB: its data begins right after Name, 24 bytes in. */
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
} EFI_HOB_GUID_TYPE;

#define EFI_HOB_HANDOFF_TABLE_VERSION 0x0009

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
} EFI_HOB_HANDOFF_INFO_TABLE;

CFGDB_STATIC_ASSERT(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "generic HOB header is 8 bytes");
CFGDB_STATIC_ASSERT(offsetof(EFI_HOB_GENERIC_HEADER, HobLength) == 2, "HobLength at byte 2");
CFGDB_STATIC_ASSERT(offsetof(EFI_HOB_GUID_TYPE, Name) == 8, "GUID HOB name at byte 8");
CFGDB_STATIC_ASSERT(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB data begins at byte 24");

#endif /* CFGDB_PI_HOB_H */
