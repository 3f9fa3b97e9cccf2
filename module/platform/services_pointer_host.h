// Host build: there is no IDT to read, so the host foundation that the
// module is linked with answers where its services table lies.
#pragma once

#include "platform.h"

extern "C" const EFI_PEI_SERVICES **CfgdbHostServicesPointer(void);

static inline const EFI_PEI_SERVICES **ServicesPointerFromBackend() { return CfgdbHostServicesPointer(); }
