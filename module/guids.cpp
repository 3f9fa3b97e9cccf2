/*
 * Turns the GUID initialiser macros into constant objects, set at compile time by constinit; the
 * extern declarations in guids.h give these const definitions external linkage.
 */
#include "guids.h"

#include <cfgdb/config_database.h>
#include <cfgdb/config_ppi.h>
#include <cfgdb/pi_variable.h>

constinit const EFI_GUID CONFIG_DATABASE_HOB_GUID = CONFIG_DATABASE_HOB_GUID_INIT;
constinit const EFI_GUID SET_CALLBACK_TABLE_HOB_GUID = SET_CALLBACK_TABLE_HOB_GUID_INIT;
constinit const EFI_GUID EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID_INIT;
constinit const EFI_GUID PEI_PCD_EXTENDED_PPI_GUID = PEI_PCD_EXTENDED_PPI_GUID_INIT;
constinit const EFI_GUID EFI_PEI_PCD_PPI_GUID = EFI_PEI_PCD_PPI_GUID_INIT;
