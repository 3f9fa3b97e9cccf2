// IA-32 firmware: the PEI foundation keeps the services pointer in the
// 32-bit word just below the base of the interrupt descriptor table.
#pragma once

#include <cfgdb_format/le_bytes.h>
#include "platform.h"

#if !defined(__i386__)
#error "the IDT backend reads a 32-bit pointer below the IDT and serves IA-32 only"
#endif

static inline const EFI_PEI_SERVICES **ServicesPointerFromBackend() {
  // SIDT stores a 16-bit limit followed by the 32-bit base.
  UINT8 Descriptor[6];
  __asm__ volatile("sidt %0" : "=m"(Descriptor));
  const UINT32 Base = ReadU32(Descriptor + 2);
  return static_cast<const EFI_PEI_SERVICES **>(AddressFromU32(ReadU32(AddressFromU32(Base - 4))));
}
