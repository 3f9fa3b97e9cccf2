// The one place that picks how the services pointer is found: through the
// interrupt descriptor table on IA-32 firmware, through a hook of the host
// foundation when the module runs as a host program. It is inline, so each
// service wrapper reads the pointer in its own frame instead of calling out
// for it: one return address and one frame less on the deepest paths.
#pragma once

#include "platform.h"

#if defined(CFGDB_TARGET_FIRMWARE)
#include "services_pointer_idt.h"
#elif defined(CFGDB_TARGET_HOST)
#include "services_pointer_host.h"
#else
#error "unknown target: define CFGDB_TARGET_FIRMWARE or CFGDB_TARGET_HOST"
#endif

// The services pointer, found afresh for every service call and never kept.
__attribute__((always_inline)) inline const EFI_PEI_SERVICES **GetServicesPointer() {
  return ServicesPointerFromBackend();
}

// The same out of line, for the services called once a start or once a
// variable read: a call there takes fewer bytes than the lookup inline, and
// its frame is smaller than the copy's that such a caller also makes. The
// HOB-list lookup that every member makes keeps the inline form.
const EFI_PEI_SERVICES **GetServicesPointerOutOfLine();
