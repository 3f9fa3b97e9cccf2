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

  // The first call only asks for the size; a variable that exists with no
  // data answers EFI_SUCCESS here and has nothing to read.
  UINTN VariableSize = 0;
  if (Variables->GetVariable(Variables, Name, VendorGuid, nullptr, &VariableSize, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return EFI_NOT_FOUND;
  }
  VOID *Buffer = nullptr;
  if (PeiAllocatePool(VariableSize, &Buffer) != EFI_SUCCESS || Buffer == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Pre-memory pool has no release: the buffer stays taken even when the
  // second read fails.
  if (Variables->GetVariable(Variables, Name, VendorGuid, nullptr, &VariableSize, Buffer) != EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  *Size = VariableSize;
  *Data = Buffer;
  return EFI_SUCCESS;
}
