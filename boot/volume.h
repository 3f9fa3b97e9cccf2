// The volume walk of a PEI core: the volume header and its checksum, the
// files with their header and data checksums, the first PEIM, its sections,
// and the entry point from its PE32 or TE image.
#pragma once

#include <cfgdb/pi_peim.h>

namespace cfgdb::boot {

struct Peim {
  EFI_PEI_FILE_HANDLE File;
  EFI_PEIM_ENTRY_POINT2 Entry;
};

// Walks the volume mapped at Base; on any fault writes why and fails the run.
Peim FindPeim(UINT32 Base);

// The data of the first section of Type in File (the FfsFindSectionData service).
EFI_STATUS FindSection(EFI_PEI_FILE_HANDLE File, EFI_SECTION_TYPE Type, VOID **Data);

}  // namespace cfgdb::boot
