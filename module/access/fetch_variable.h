// One read of a UEFI variable into a fresh pool buffer. Every failure on
// the way answers EFI_NOT_FOUND, which makes the caller use the default.
//
// Inline into its one caller, the variable-backed read, so that the read
// and the fetch share one frame on the module's deepest stack path.
#pragma once

#include <cfgdb/pi_variable.h>

#include "../guids.h"
#include "../platform/platform.h"
#include "../platform/services.h"

__attribute__((always_inline)) inline EFI_STATUS FetchVariable(const EFI_GUID *VendorGuid, const CHAR16 *Name, VOID **Data, UINTN *Size) {
  VOID *Interface = nullptr;
  if (PeiLocatePpi(&EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, 0, nullptr, &Interface) != EFI_SUCCESS ||
      Interface == nullptr) {
    return EFI_NOT_FOUND;
  }
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI *Variables = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI *>(Interface);

  // Two reads through one call site: the first, without a buffer, only asks
  // for the size, and a variable that exists with no data answers
  // EFI_SUCCESS there and has nothing to read; the second reads into a pool
  // buffer of that size and must answer EFI_SUCCESS. Pre-memory pool has no
  // release: the buffer stays taken even when the second read fails.
  UINTN VariableSize = 0;
  VOID *Buffer = nullptr;
  EFI_STATUS Expected = EFI_BUFFER_TOO_SMALL;
  for (;;) {
    if (Variables->GetVariable(Variables, Name, VendorGuid, nullptr, &VariableSize, Buffer) != Expected) {
      return EFI_NOT_FOUND;
    }
    if (Buffer != nullptr) {
      break;
    }
    if (PeiAllocatePool(VariableSize, &Buffer) != EFI_SUCCESS || Buffer == nullptr) {
      return EFI_NOT_FOUND;
    }
    Expected = EFI_SUCCESS;
  }
  *Size = VariableSize;
  *Data = Buffer;
  return EFI_SUCCESS;
}
