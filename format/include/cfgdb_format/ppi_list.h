/*
 * The rule an installation service holds a PPI descriptor list to. A list
 * runs up to and including the descriptor flagged
 * EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, and it is checked whole before any
 * of it is installed, so a bad list installs nothing.
 */
#ifndef CFGDB_FORMAT_PPI_LIST_H
#define CFGDB_FORMAT_PPI_LIST_H

#include <cfgdb/pi_peim.h>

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

#endif /* CFGDB_FORMAT_PPI_LIST_H */
