// The floor: for each call the benchmarks measure, a hand-written routine
// that makes exactly the checks the module must make and does nothing else.
// It finds the services pointer, calls GetHobList, walks the HOB list as
// often as the call needs (once for the database, once more for the
// callback table of a write) with the walk's guards (the end of the list, a
// HOB shorter than its header, a GUID HOB too short for its name, a step
// that would wrap), tests the database and a GUID argument for NULL and the
// token number for range, and reads or writes the value, a read copying no
// more than the token holds. The common case of each call (a plain data
// token, an empty callback row) is its shortest path; SKU values, strings,
// narrower tokens and size-table scans are out of line, as a C programmer
// writing for these flags would put them. It keeps nothing between calls,
// exactly like the module.
//
// The floor serves the benchmarks' databases: data and string values, SKU
// values and buffers, the external map. It has no variable-backed reads;
// their cost is the foundation's, not the module's. The routines are EFIAPI
// like the members they stand beside, and built with the same flags.
#pragma once

#include <cfgdb/config_ppi.h>

namespace cfgdb::bench::floor {

UINT32 EFIAPI GetLocal32(UINTN Token);
UINT32 EFIAPI Get32(const EFI_GUID *Guid, UINTN ExternalToken);
UINTN EFIAPI GetLocalSize(UINTN Token);
VOID *EFIAPI GetLocalPtr(UINTN Token);
EFI_STATUS EFIAPI SetLocal32(UINTN Token, UINT32 Value);
EFI_STATUS EFIAPI Set32(const EFI_GUID *Guid, UINTN ExternalToken, UINT32 Value);
EFI_STATUS EFIAPI SetLocalPtr(UINTN Token, UINTN *Size, const VOID *Buffer);
EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **Guid);
EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Guid, UINTN *Token);

}  // namespace cfgdb::bench::floor
