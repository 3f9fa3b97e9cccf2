// The installed interfaces (PPIs) of the simulated foundation, in the order
// of their installation.
#pragma once

#include <cfgdb/pi_peim.h>

#include <cstddef>
#include <vector>

namespace cfgdb::sim {

class PpiDatabase {
 public:
  // Installs every descriptor up to and including the one flagged
  // EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST. The list is checked whole first,
  // as the boot stub checks it (CheckPpiList, cfgdb_format/ppi_list.h):
  // a NULL list, a descriptor without EFI_PEI_PPI_DESCRIPTOR_PPI or without a
  // GUID answers EFI_INVALID_PARAMETER and installs nothing; a list longer
  // than kMaxListLength without a terminator answers EFI_OUT_OF_RESOURCES.
  EFI_STATUS Install(const EFI_PEI_PPI_DESCRIPTOR *List);

  // The Instance-th (0-based) installed PPI of that GUID.
  EFI_STATUS Locate(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) const;

  // Every installed descriptor, in installation order.
  const std::vector<const EFI_PEI_PPI_DESCRIPTOR *> &Installed() const { return Installed_; }
  std::size_t InstanceCount(const EFI_GUID &Guid) const;

  static constexpr std::size_t kMaxListLength = 64;

 private:
  std::vector<const EFI_PEI_PPI_DESCRIPTOR *> Installed_;
};

}  // namespace cfgdb::sim
