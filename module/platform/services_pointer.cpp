// The one place that picks how the services pointer is found: through the
// interrupt descriptor table on IA-32 firmware, through a hook of the host
// foundation when the module runs as a host program.
#include "platform.h"

#if defined(CFGDB_TARGET_FIRMWARE)
#include "services_pointer_idt.h"
#elif defined(CFGDB_TARGET_HOST)
#include "services_pointer_host.h"
#else
#error "unknown target: define CFGDB_TARGET_FIRMWARE or CFGDB_TARGET_HOST"
#endif

const EFI_PEI_SERVICES **GetServicesPointer() { return ServicesPointerFromBackend(); }
