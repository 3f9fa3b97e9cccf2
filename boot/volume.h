// The volume walk of a PEI core: the volume header and its checksum, the
// files with their header and data checksums, every PEIM, its sections,
// its dependency expression and the entry point from its PE32 or TE image.
#pragma once

#include <cfgdb/pi_peim.h>

namespace cfgdb::boot {

struct Peim {
  EFI_PEI_FILE_HANDLE File;
  EFI_PEIM_ENTRY_POINT2 Entry;
  const UINT8 *Depex;  // NULL when the file has no dependency expression
  UINT32 DepexLength;
};

// Walks the volume mapped at Base and lists its PEIMs in file order, at
// most Max of them; answers how many. On any fault, and for more than
// Max, writes why and fails the run.
UINT32 FindPeims(UINT32 Base, Peim *Peims, UINT32 Max);

// The data of the first section of Type in File (the FfsFindSectionData service).
EFI_STATUS FindSection(EFI_PEI_FILE_HANDLE File, EFI_SECTION_TYPE Type, VOID **Data);
// The same, with the data's length.
EFI_STATUS FindSectionData(EFI_PEI_FILE_HANDLE File, EFI_SECTION_TYPE Type, VOID **Data, UINT32 *DataLength);

}  // namespace cfgdb::boot
