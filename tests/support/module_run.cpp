#include "module_run.h"

#include <cfgdb/config_database.h>
#include <cfgdb/pi_hob.h>

#include <gtest/gtest.h>

#include "module/entry/entry.h"
#include "sim/le_bytes.h"
#include "sim/start_module.h"

namespace cfgdb::test {

namespace {

const EFI_GUID kDatabaseHobGuid = CONFIG_DATABASE_HOB_GUID_INIT;
const EFI_GUID kCallbackHobGuid = SET_CALLBACK_TABLE_HOB_GUID_INIT;
const EFI_GUID kExtendedGuid = PEI_PCD_EXTENDED_PPI_GUID_INIT;
const EFI_GUID kStandardGuid = EFI_PEI_PCD_PPI_GUID_INIT;

}  // namespace

sim::FoundationOptions &ModuleRun::Options() {
  if (Sim_) {
    ADD_FAILURE() << "foundation options changed after the foundation was made; the change has no effect";
  }
  return Options_;
}

sim::Foundation &ModuleRun::Sim() {
  if (!Sim_) {
    Sim_ = std::make_unique<sim::Foundation>(Options_);
  }
  return *Sim_;
}

EFI_STATUS ModuleRun::Start(std::span<const std::uint8_t> Image) {
  sim::Foundation &At = Sim();
  if (Started()) {
    ADD_FAILURE() << "the module is started once per run";
  }
  File_ = At.AddModuleFile(Image, Layout_);
  EntryStatus_ = sim::StartModule(At, ConfigServiceEntry, File_);

  // Locate both interfaces as a consumer module would: through the services table.
  const EFI_PEI_SERVICES **Services = At.ServicesPointer();
  VOID *Ppi = nullptr;
  Extended_ = (*Services)->LocatePpi(Services, &kExtendedGuid, 0, nullptr, &Ppi) == EFI_SUCCESS
                  ? static_cast<const PEI_PCD_EXTENDED_PPI *>(Ppi)
                  : nullptr;
  Ppi = nullptr;
  Standard_ = (*Services)->LocatePpi(Services, &kStandardGuid, 0, nullptr, &Ppi) == EFI_SUCCESS
                  ? static_cast<const EFI_PEI_PCD_PPI *>(Ppi)
                  : nullptr;
  LogSizeAfterStart_ = At.Log().size();
  return *EntryStatus_;
}

std::optional<sim::HobView> ModuleRun::FirstGuidHob(const EFI_GUID &Name) {
  const std::vector<sim::HobView> Found = Sim().Hobs().FindGuid(Name);
  if (Found.empty()) {
    return std::nullopt;
  }
  return Found.front();
}

std::uint8_t *ModuleRun::Database() {
  const auto Hob = FirstGuidHob(kDatabaseHobGuid);
  return Hob ? Hob->Address + sizeof(EFI_HOB_GUID_TYPE) : nullptr;
}

std::size_t ModuleRun::DatabaseLength() {
  const auto Hob = FirstGuidHob(kDatabaseHobGuid);
  return Hob ? Hob->Data.size() : 0;
}

std::span<std::uint8_t> ModuleRun::DatabaseBytes() {
  const auto Hob = FirstGuidHob(kDatabaseHobGuid);
  return Hob ? Hob->Data : std::span<std::uint8_t>();
}

std::uint8_t *ModuleRun::CallbackTable() {
  const auto Hob = FirstGuidHob(kCallbackHobGuid);
  return Hob ? Hob->Address + sizeof(EFI_HOB_GUID_TYPE) : nullptr;
}

std::size_t ModuleRun::CallbackTableLength() {
  const auto Hob = FirstGuidHob(kCallbackHobGuid);
  return Hob ? Hob->Data.size() : 0;
}

bool ModuleRun::HasCallbackTable() { return FirstGuidHob(kCallbackHobGuid).has_value(); }

bool ModuleRun::SetCallbackSlotAddress(UINTN Token, unsigned Slot, std::uint32_t Address) {
  const auto Hob = FirstGuidHob(kCallbackHobGuid);
  if (!Hob || Token == 0 || Slot >= CALLBACK_SLOTS_PER_TOKEN) {
    return false;
  }
  const std::uint64_t Offset = std::uint64_t{CALLBACK_ROW_BYTES} * (Token - 1) + CALLBACK_SLOT_BYTES * Slot;
  if (Offset + CALLBACK_SLOT_BYTES > Hob->Data.size()) {
    return false;
  }
  sim::Store32(Hob->Data.data() + Offset, Address);
  return true;
}

bool ModuleRun::SetCallbackSlot(UINTN Token, unsigned Slot, SET_CALLBACK Function) {
  return SetCallbackSlotAddress(Token, Slot, sim::AddressOf(reinterpret_cast<const void *>(Function)));
}

void ModuleRun::Reset() {
  Sim_.reset();
  EntryStatus_.reset();
  File_ = nullptr;
  LogSizeAfterStart_ = 0;
  Extended_ = nullptr;
  Standard_ = nullptr;
}

}  // namespace cfgdb::test
