/*
 * Keeps pointers to the caller's descriptors rather than copies, so the descriptors and the GUIDs
 * they point to must stay in place while the database is in use; installing appends only after the
 * whole list passes, and lookups read that same vector.
 */
#include "ppi_database.h"

#include <cfgdb_format/ppi_list.h>

#include "guid_util.h"

namespace cfgdb::sim {

EFI_STATUS PpiDatabase::Install(const EFI_PEI_PPI_DESCRIPTOR *List) {
  UINTN Count = 0;
  const EFI_STATUS Checked = CheckPpiList(List, kMaxListLength, &Count);
  if (Checked != EFI_SUCCESS) {
    return Checked;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    Installed_.push_back(&List[Index]);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PpiDatabase::Locate(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor,
                               VOID **Ppi) const {
  return LocateInstalledPpi(Installed_.data(), Installed_.size(), Guid, Instance, Descriptor, Ppi);
}

std::size_t PpiDatabase::InstanceCount(const EFI_GUID &Guid) const {
  std::size_t Count = 0;
  for (const EFI_PEI_PPI_DESCRIPTOR *Installed : Installed_) {
    // Guid needs no NULL test here, because Install let in no descriptor without one.
    Count += SameGuid(*Installed->Guid, Guid) ? 1 : 0;
  }
  return Count;
}

}  // namespace cfgdb::sim
