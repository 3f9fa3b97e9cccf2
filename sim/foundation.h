// The simulated PEI foundation that the module runs inside on the host: a
// real EFI_PEI_SERVICES table, a HOB list, a PPI database, the module's
// firmware file, a bounded pool, a variable store behind the read-only
// variable interface, read-only memory at fixed addresses, switchable
// faults and a log of the service calls.
//
// The module finds the services pointer through CfgdbHostServicesPointer(),
// which answers the current foundation's. A foundation becomes current when
// it is made or by MakeCurrent(), and stops being current when destroyed.
#pragma once

#include <cfgdb/pi_ffs.h>
#include <cfgdb/pi_peim.h>
#include <cfgdb/pi_variable.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "call_log.h"
#include "faults.h"
#include "firmware_file.h"
#include "fixed_memory.h"
#include "hob_list.h"
#include "pool.h"
#include "ppi_database.h"
#include "variable_store.h"

namespace cfgdb::sim {

struct FoundationOptions {
  std::uint32_t HobsBefore = 0;
  bool HandoffHob = true;
  std::uint32_t ExtraHobCapacity = 65536;
  // Install EFI_PEI_READ_ONLY_VARIABLE2_PPI at construction.
  bool VariableService = true;
  std::uint32_t PoolCapacity = 65536;
};

class Foundation {
 public:
  explicit Foundation(const FoundationOptions &Options = {});
  ~Foundation();
  Foundation(const Foundation &) = delete;
  Foundation &operator=(const Foundation &) = delete;

  void MakeCurrent();
  bool IsCurrent() const { return Current() == this; }
  static Foundation *Current();

  // The pointer to the EFI_PEI_SERVICES pointer that every service takes first.
  const EFI_PEI_SERVICES **ServicesPointer() { return &TablePointer_; }
  const EFI_PEI_SERVICES &Table() const { return Table_; }

  HobList &Hobs() { return Hobs_; }
  PpiDatabase &Ppis() { return Ppis_; }
  Pool &PoolMemory() { return Pool_; }
  VariableStore &Variables() { return Variables_; }
  FixedMemory &Fixed() { return Fixed_; }
  Faults &Fault() { return Faults_; }
  const std::vector<ServiceCall> &Log() const { return Log_; }
  // What a failing CreateHob stores as the HOB address (see Faults); every
  // byte is kDecoyByte until someone writes through that address.
  std::span<const std::uint8_t> Decoy() const { return Decoy_; }
  bool DecoyUntouched() const;
  static constexpr std::uint8_t kDecoyByte = 0x5A;

  // Firmware files. A file handle is the address of the file's header; the
  // bytes are kept 8-byte aligned and never move.
  EFI_PEI_FILE_HANDLE AddFile(std::span<const std::uint8_t> Bytes);
  EFI_PEI_FILE_HANDLE AddModuleFile(std::span<const std::uint8_t> Image, const ModuleFileLayout &Layout = {});
  // The bytes of a file added here; empty for any other handle.
  std::span<const std::uint8_t> FileBytes(EFI_PEI_FILE_HANDLE File) const;

  // The variable interface this foundation offers (installed unless the
  // options said otherwise).
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI *VariablePpi() const { return &VariablePpi_; }

  // Calls that received a services pointer (or a variable interface) other
  // than this foundation's; a correct module makes none.
  std::uint32_t ServicesPointerMismatches() const { return ServicesPointerMismatches_; }
  std::uint32_t VariableThisMismatches() const { return VariableThisMismatches_; }
  std::uint32_t GetVariableCalls() const { return GetVariableCalls_; }
  std::uint32_t CreateHobCalls() const { return CreateHobCalls_; }

  // The services, as the table's entries reach them.
  EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR *List);
  EFI_STATUS LocatePpi(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi);
  EFI_STATUS GetHobList(VOID **List);
  EFI_STATUS CreateHob(UINT16 Type, UINT16 Length, VOID **Hob);
  EFI_STATUS FfsFindSectionData(EFI_SECTION_TYPE Type, EFI_PEI_FILE_HANDLE File, VOID **Data);
  EFI_STATUS AllocatePool(UINTN Size, VOID **Buffer);
  EFI_STATUS GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data);

  // Counts a services pointer (or variable interface) that is not ours.
  void NoteServicesPointer(const EFI_PEI_SERVICES *const *Received);
  void NoteVariableThis(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *Received);

 private:
  struct StoredFile {
    std::unique_ptr<std::uint64_t[]> Storage;
    std::size_t Size;
    const std::uint8_t *Bytes() const { return reinterpret_cast<const std::uint8_t *>(Storage.get()); }
  };

  void Record(Service Which, std::string Text, EFI_STATUS Status);

  const EFI_PEI_SERVICES *TablePointer_;
  EFI_PEI_SERVICES Table_;
  HobList Hobs_;
  PpiDatabase Ppis_;
  Pool Pool_;
  VariableStore Variables_;
  FixedMemory Fixed_;
  Faults Faults_;
  std::vector<ServiceCall> Log_;
  std::vector<StoredFile> Files_;
  alignas(8) std::array<std::uint8_t, 64> Decoy_;
  EFI_PEI_READ_ONLY_VARIABLE2_PPI VariablePpi_;
  EFI_GUID VariablePpiGuid_;
  EFI_PEI_PPI_DESCRIPTOR VariableDescriptor_;
  std::uint32_t ServicesPointerMismatches_ = 0;
  std::uint32_t VariableThisMismatches_ = 0;
  std::uint32_t GetVariableCalls_ = 0;
  std::uint32_t CreateHobCalls_ = 0;
};

// Builds the EFI_PEI_SERVICES table whose entries reach the current foundation.
EFI_PEI_SERVICES MakeServicesTable();
// The variable interface whose GetVariable reaches the current foundation.
EFI_PEI_READ_ONLY_VARIABLE2_PPI MakeVariablePpi();

}  // namespace cfgdb::sim
