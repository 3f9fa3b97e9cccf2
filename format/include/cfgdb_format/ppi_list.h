/*
 * The rule an installation service holds a PPI descriptor list to, and the
 * lookup of an installed interface. A list runs up to and including the
 * descriptor flagged EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, and it is
 * checked whole before any of it is installed, so a bad list installs
 * nothing.
 */
#ifndef CFGDB_FORMAT_PPI_LIST_H
#define CFGDB_FORMAT_PPI_LIST_H

#include <cfgdb/pi_peim.h>

#include "guid_hob.h"

/*
 * Counts the descriptors of List into *Count. A NULL list, or a descriptor
 * without EFI_PEI_PPI_DESCRIPTOR_PPI or without a GUID, answers
 * EFI_INVALID_PARAMETER; a list not ended within Room descriptors (the room
 * left in the caller's database) answers EFI_OUT_OF_RESOURCES. No
 * descriptor past the one that decides is read, and *Count is set only on
 * EFI_SUCCESS.
 */
static inline EFI_STATUS CheckPpiList(const EFI_PEI_PPI_DESCRIPTOR *List, UINTN Room, UINTN *Count) {
  UINTN Seen = 0;
  if (List == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (;;) {
    const EFI_PEI_PPI_DESCRIPTOR *Descriptor;
    if (Seen == Room) {
      return EFI_OUT_OF_RESOURCES;
    }
    Descriptor = &List[Seen++];
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || Descriptor->Guid == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  *Count = Seen;
  return EFI_SUCCESS;
}

/*
 * The LocatePpi service over the Count descriptors Installed holds, in the
 * order they were installed: the Instance-th (from 0) whose GUID is Guid.
 * Its interface goes to *Ppi and, when Descriptor is not NULL, the
 * descriptor to *Descriptor. A NULL Guid or Ppi answers
 * EFI_INVALID_PARAMETER, no such instance EFI_NOT_FOUND.
 */
static inline EFI_STATUS LocateInstalledPpi(const EFI_PEI_PPI_DESCRIPTOR *const *Installed, UINTN Count,
                                            const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor,
                                            VOID **Ppi) {
  UINTN Seen = 0;
  UINTN Index;
  if (Guid == NULL || Ppi == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (Index = 0; Index < Count; ++Index) {
    if (SameGuidBytes(Installed[Index]->Guid, Guid) && Seen++ == Instance) {
      if (Descriptor != NULL) {
        *Descriptor = (EFI_PEI_PPI_DESCRIPTOR *)Installed[Index];
      }
      *Ppi = Installed[Index]->Ppi;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

#endif /* CFGDB_FORMAT_PPI_LIST_H */
