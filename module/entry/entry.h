// Module start: publication of the two HOBs and installation of both
// interfaces.
#pragma once

#include <cfgdb/config_ppi.h>
#include <cfgdb/pi_peim.h>

extern const PEI_PCD_EXTENDED_PPI ExtendedPpiTable;
extern const EFI_PEI_PCD_PPI StandardPpiTable;
extern const EFI_PEI_PPI_DESCRIPTOR PPI_DESCRIPTOR_LIST[2];

// Makes the working database and the callback table: EFI_NOT_FOUND without
// a raw section or for an image too short for its header (nothing made),
// EFI_OUT_OF_RESOURCES when the HOBs would not fit a 16-bit HobLength
// (nothing made) or a HOB cannot be created.
EFI_STATUS PublishDatabase(EFI_PEI_FILE_HANDLE FileHandle);

extern "C" EFI_STATUS EFIAPI ConfigServiceEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);
