// Module start: publication of the two HOBs and installation of both
// interfaces.
#pragma once

#include <cfgdb/config_ppi.h>
#include <cfgdb/pi_peim.h>

extern const PEI_PCD_EXTENDED_PPI ExtendedPpiTable;
extern const EFI_PEI_PCD_PPI StandardPpiTable;
extern const EFI_PEI_PPI_DESCRIPTOR PPI_DESCRIPTOR_LIST[2];

// Why publication failed, turned into a status only by the entry point.
enum class PublishError { None, NoImage, TooLarge, NoHob };

struct PublishResult {
  UINT8 *Database;
  PublishError Error;
};

PublishResult PublishDatabase(EFI_PEI_FILE_HANDLE FileHandle);

extern "C" EFI_STATUS EFIAPI ConfigServiceEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);
