// The stub as a PEI dispatcher: every PEIM of the volume started once its
// dependency expression holds, in rounds.
#pragma once

#include <cfgdb/pi_base.h>

namespace cfgdb::boot {

// Installs the report interface, then dispatches the volume mapped at
// Base (each entry point through its stack-watch stand-in when WatchStack)
// and answers the module's own entry status. A PEIM never dispatched is
// named on the error port; a volume without the module, or a module never
// dispatched, fails the run.
EFI_STATUS DispatchVolume(UINT32 Base, BOOLEAN WatchStack);

}  // namespace cfgdb::boot
