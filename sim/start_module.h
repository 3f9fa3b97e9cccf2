// Starting a module as the PEI dispatcher does: its entry point gets its
// own file handle and the services pointer.
#pragma once

#include <cfgdb/pi_peim.h>

#include "foundation.h"

namespace cfgdb::sim {

// Makes the foundation current, calls the entry point and answers its status.
EFI_STATUS StartModule(Foundation &At, EFI_PEIM_ENTRY_POINT2 Entry, EFI_PEI_FILE_HANDLE File);

}  // namespace cfgdb::sim
