// One start of the module inside a fresh simulated foundation, and what a
// test needs to see afterwards: the entry status, both interfaces as a
// consumer locates them, the working database and the callback table.
//
// Foundation options and the file layout are set before the first Sim() or
// Start(); faults and variables are set through Sim() before Start().
#pragma once

#include <cfgdb/config_ppi.h>
#include <cfgdb/pi_peim.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "sim/foundation.h"

namespace cfgdb::test {

class ModuleRun {
 public:
  ModuleRun() = default;
  ModuleRun(const ModuleRun &) = delete;
  ModuleRun &operator=(const ModuleRun &) = delete;

  // Construction options of the foundation; fixed once Sim() made it.
  sim::FoundationOptions &Options();
  // How the module's file is built around the image; read by Start().
  sim::ModuleFileLayout &Layout() { return Layout_; }
  // The foundation, made with Options() on first use.
  sim::Foundation &Sim();

  // Puts the image in the module's file, starts the module through
  // ConfigServiceEntry and locates both interfaces. Answers the entry status.
  EFI_STATUS Start(std::span<const std::uint8_t> Image);

  bool Started() const { return EntryStatus_.has_value(); }
  EFI_STATUS EntryStatus() const { return EntryStatus_.value_or(EFI_NOT_READY); }
  EFI_PEI_FILE_HANDLE FileHandle() const { return File_; }
  // Log entries up to here came from the start itself (the module's calls
  // and the two LocatePpi calls that find the interfaces afterwards).
  std::size_t LogSizeAfterStart() const { return LogSizeAfterStart_; }

  // NULL when the interface is not installed.
  const PEI_PCD_EXTENDED_PPI *Extended() const { return Extended_; }
  const EFI_PEI_PCD_PPI *Standard() const { return Standard_; }

  // The working database: the data of its HOB, ImageLength +
  // ZeroInitLength bytes as its header gives them (the HOB itself may be a
  // little longer: the foundation rounds HOB lengths up); NULL and 0
  // without the HOB.
  std::uint8_t *Database();
  std::size_t DatabaseLength();
  std::span<std::uint8_t> DatabaseBytes();
  // The set-callback table: TokenCount x 32 bytes, likewise.
  std::uint8_t *CallbackTable();
  std::size_t CallbackTableLength();
  bool HasCallbackTable();

  // Writes a code address into slot Slot (0 to 7) of token Token's row of
  // the callback table, as code outside the module does. False when the
  // table or that row does not exist.
  bool SetCallbackSlot(UINTN Token, unsigned Slot, SET_CALLBACK Function);
  bool SetCallbackSlotAddress(UINTN Token, unsigned Slot, std::uint32_t Address);

  // Ends the run: the foundation and everything it owns go away.
  void Reset();

 private:
  std::optional<sim::HobView> FirstGuidHob(const EFI_GUID &Name);

  sim::FoundationOptions Options_;
  sim::ModuleFileLayout Layout_;
  std::unique_ptr<sim::Foundation> Sim_;
  std::optional<EFI_STATUS> EntryStatus_;
  EFI_PEI_FILE_HANDLE File_ = nullptr;
  std::size_t LogSizeAfterStart_ = 0;
  const PEI_PCD_EXTENDED_PPI *Extended_ = nullptr;
  const EFI_PEI_PCD_PPI *Standard_ = nullptr;
};

}  // namespace cfgdb::test
