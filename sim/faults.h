// Service failures that tests switch on, to drive the module down its
// error paths. All are off by default and may be changed at any time.
#pragma once

#include <cfgdb/pi_base.h>

#include <cstdint>
#include <optional>

namespace cfgdb::sim {

struct Faults {
  // CreateHob fails from its N-th call on (1: every call; 2: the first
  // succeeds, every later one fails); 0 never fails.
  std::uint32_t CreateHobFailFromCall = 0;
  EFI_STATUS CreateHobFailStatus = EFI_OUT_OF_RESOURCES;
  // A failing CreateHob still stores the address of the foundation's decoy
  // bytes, as a foundation may leave anything there: only a module that
  // tests the status leaves the decoy untouched (Foundation::Decoy()).
  bool CreateHobFailStoresDecoy = true;
  // InstallPpi answers this status. An error status installs nothing; a
  // warning (no top bit) installs as usual and answers the warning.
  std::optional<EFI_STATUS> InstallPpiStatus;
  // Every AllocatePool fails with EFI_OUT_OF_RESOURCES, whatever is left.
  bool PoolExhausted = false;
  // A GetVariable call given a data buffer (the module's second read)
  // answers this status and copies nothing.
  std::optional<EFI_STATUS> GetVariableReadStatus;
  // GetHobList answers EFI_NOT_READY and stores nothing.
  bool GetHobListFails = false;

  // Services that answer EFI_SUCCESS but hand back NULL, as a broken
  // foundation might: a module must take NULL for no result, whatever the
  // status said.
  // LocatePpi of the read-only variable interface finds it but stores NULL
  // as the interface (and as the descriptor, when one is asked for).
  bool VariablePpiLocatedAsNull = false;
  // Every AllocatePool answers EFI_SUCCESS and stores NULL as the buffer.
  bool PoolAnswersNull = false;
  // CreateHob answers EFI_SUCCESS and stores NULL as the HOB from its N-th
  // call on (counted as for CreateHobFailFromCall); 0 never.
  std::uint32_t CreateHobNullFromCall = 0;
};

}  // namespace cfgdb::sim
