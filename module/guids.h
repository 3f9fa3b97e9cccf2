// The module's constant GUIDs: the two HOBs it publishes, the two
// interfaces it installs and the variable interface it reads through.
#pragma once

#include <cfgdb/pi_base.h>

extern const EFI_GUID CONFIG_DATABASE_HOB_GUID;
extern const EFI_GUID SET_CALLBACK_TABLE_HOB_GUID;
extern const EFI_GUID EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;
extern const EFI_GUID PEI_PCD_EXTENDED_PPI_GUID;
extern const EFI_GUID EFI_PEI_PCD_PPI_GUID;
