// Module start: publication of the two HOBs and installation of both
// interfaces.
#pragma once

#include <cfgdb/config_ppi.h>
#include <cfgdb/pi_peim.h>

extern const PEI_PCD_EXTENDED_PPI ExtendedPpiTable;
extern const EFI_PEI_PCD_PPI StandardPpiTable;
extern const EFI_PEI_PPI_DESCRIPTOR PPI_DESCRIPTOR_LIST[2];

// Publishes the working database and the callback table, then installs
// both interfaces; answers the first failure, else InstallPpi's status.
extern "C" EFI_STATUS EFIAPI ConfigServiceEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);
