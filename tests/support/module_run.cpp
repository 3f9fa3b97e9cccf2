#include "module_run.h"

#include <cfgdb/config_database.h>
#include <cfgdb/pi_hob.h>
#include <cfgdb_format/database_format.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "cfgdb_imagecheck/check_image.h"

#include "module/entry/entry.h"
#include "sim/start_module.h"

namespace cfgdb::test {

namespace {

const EFI_GUID kDatabaseHobGuid = CONFIG_DATABASE_HOB_GUID_INIT;
const EFI_GUID kCallbackHobGuid = SET_CALLBACK_TABLE_HOB_GUID_INIT;
const EFI_GUID kExtendedGuid = PEI_PCD_EXTENDED_PPI_GUID_INIT;
const EFI_GUID kStandardGuid = EFI_PEI_PCD_PPI_GUID_INIT;

// Test suites that start the module on images that break a rule of the
// format on purpose, with the fields those images break. Every other test's
// image must pass the image checker, so that a test meant to show sound
// behaviour never rests on an image the tools would refuse.
// Header-only images: their unread header bytes hold a pattern, so their
// counts and table offsets are whatever the pattern gives.
const std::set<std::string> kHeaderOnly = {"ImageLength",       "ExternalTokenCount",   "TokenTableOffset",
                                           "ExternalMapOffset", "SpaceGuidTableOffset", "SizeTableOffset"};

const std::map<std::string, std::set<std::string>> kOddImageSuites = {
    {"Images/Publication", kHeaderOnly},
    {"InterfaceTables", kHeaderOnly},
    {"StartedModule", kHeaderOnly},
    {"Statuses/EntryStatus", kHeaderOnly},
    {"ShortDatabase", kHeaderOnly},
    // Start-up refusals of images beyond one HOB.
    {"Lengths/TooLarge",
     {"ImageLength", "ImageLength + ZeroInitLength", "TokenCount", "ExternalTokenCount", "TokenTableOffset",
      "ExternalMapOffset", "SpaceGuidTableOffset"}},
    // The first of two equal map entries wins; a second copy of a GUID is never found.
    {"ExternalMap", {"map[].ExternalToken", "map[].SpaceIndex"}},
    // Tokens of unknown kind and SKU lists without the current SKU or 0.
    {"ReadValues", {"descriptor"}},
    {"Resolve", {"descriptor", "SkuIds", "SkuCount"}},
    {"SizeTable", {"descriptor", "SkuIds", "SkuCount"}},
    // Plain local tokens mapped too, a current size above its maximum.
    // Map entries naming no token, SKU lists that hold no id.
    {"UnresolvedWrite", {"map[].LocalToken", "SkuCount"}},
    {"Table/WriteCases", {"descriptor", "SIZE_TABLE current size", "map[].LocalToken"}},
};

void ExpectSoundImageUnlessDeclared(std::span<const std::uint8_t> Image) {
  const std::vector<check::Violation> Found = check::CheckImage(Image);
  if (Found.empty()) {
    return;
  }
  const ::testing::TestInfo *Test = ::testing::UnitTest::GetInstance()->current_test_info();
  const auto Declared = Test != nullptr ? kOddImageSuites.find(Test->test_suite_name()) : kOddImageSuites.end();
  std::string Unexpected;
  for (const check::Violation &Each : Found) {
    // Map fields are declared without their entry number.
    std::string Field = Each.Field;
    if (Field.rfind("map[", 0) == 0) {
      Field = "map[]" + Field.substr(Field.find(']') + 1);
    }
    if (Declared == kOddImageSuites.end() || Declared->second.count(Field) == 0) {
      Unexpected += check::FormatViolation(Each) + "\n";
    }
  }
  if (!Unexpected.empty()) {
    ADD_FAILURE() << "the image breaks rules that this test suite does not declare (tests/support/module_run.cpp):\n"
                  << Unexpected;
  }
}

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
  ExpectSoundImageUnlessDeclared(Image);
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

std::span<std::uint8_t> ModuleRun::DatabaseBytes() {
  const auto Hob = FirstGuidHob(kDatabaseHobGuid);
  if (!Hob) {
    return {};
  }
  // The HOB may be longer than asked for (the foundation rounds lengths
  // up); the database is as long as its header says, within the HOB.
  constexpr std::size_t kLengthsEnd = offsetof(CONFIG_DATABASE_HEADER, ZeroInitLength) + 4;
  if (Hob->Data.size() < kLengthsEnd) {
    return Hob->Data;
  }
  const std::uint64_t Claimed = ::DatabaseLength(Hob->Data.data());
  return Hob->Data.first(Claimed < Hob->Data.size() ? static_cast<std::size_t>(Claimed) : Hob->Data.size());
}

std::size_t ModuleRun::DatabaseLength() { return DatabaseBytes().size(); }

std::uint8_t *ModuleRun::CallbackTable() {
  const auto Hob = FirstGuidHob(kCallbackHobGuid);
  return Hob ? Hob->Address + sizeof(EFI_HOB_GUID_TYPE) : nullptr;
}

std::size_t ModuleRun::CallbackTableLength() {
  const auto Hob = FirstGuidHob(kCallbackHobGuid);
  if (!Hob) {
    return 0;
  }
  // TokenCount rows, as the working database counts them, within the HOB.
  const std::span<std::uint8_t> Db = DatabaseBytes();
  constexpr std::size_t kCountEnd = offsetof(CONFIG_DATABASE_HEADER, TokenCount) + 2;
  if (Db.size() < kCountEnd) {
    return Hob->Data.size();
  }
  const std::size_t Rows = TokenCount(Db.data());
  return std::min(Rows * CALLBACK_ROW_BYTES, Hob->Data.size());
}

bool ModuleRun::HasCallbackTable() { return FirstGuidHob(kCallbackHobGuid).has_value(); }

bool ModuleRun::SetCallbackSlotAddress(UINTN Token, unsigned Slot, std::uint32_t Address) {
  const auto Hob = FirstGuidHob(kCallbackHobGuid);
  if (!Hob || Token == 0 || Slot >= CALLBACK_SLOTS_PER_TOKEN) {
    return false;
  }
  const std::uint64_t Offset = CallbackSlotOffset(static_cast<UINT32>(Token), Slot);
  if (Offset + CALLBACK_SLOT_BYTES > CallbackTableLength()) {
    return false;
  }
  WriteU32(Hob->Data.data() + Offset, Address);
  return true;
}

bool ModuleRun::SetCallbackSlot(UINTN Token, unsigned Slot, SET_CALLBACK Function) {
  return SetCallbackSlotAddress(Token, Slot, U32FromAddress(reinterpret_cast<const void *>(Function)));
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
