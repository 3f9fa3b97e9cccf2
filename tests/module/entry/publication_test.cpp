// What a successful start leaves behind: the working database and the
// callback table as HOBs, made in that order before the one InstallPpi.
#include <cfgdb/config_database.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/hand_image.h"
#include "tests/support/started_module.h"

namespace cfgdb::test {
namespace {

using sim::ModuleFileLayout;
using sim::Service;

const EFI_GUID kDatabaseHob = CONFIG_DATABASE_HOB_GUID_INIT;
const EFI_GUID kCallbackHob = SET_CALLBACK_TABLE_HOB_GUID_INIT;

struct PublishCase {
  std::string Name;
  std::uint32_t ImageSize;
  std::uint32_t ZeroInit;
  std::uint16_t TokenCount;
  std::uint32_t HobsBefore = 0;
  ModuleFileLayout Layout = {};

void PrintTo(const PublishCase &Case, std::ostream *Out) { *Out << Case.Name; }
};

ModuleFileLayout TwoRawSections() {
  ModuleFileLayout Layout;
  Layout.Raw = ModuleFileLayout::RawSections::Two;
  return Layout;
}

ModuleFileLayout ExtendedHeaders() {
  ModuleFileLayout Layout;
  Layout.ExtendedSectionHeaders = true;
  Layout.LargeFile = true;
  return Layout;
}

ModuleFileLayout RawSectionOnly() {
  ModuleFileLayout Layout;
  Layout.LeadingSections = false;
  return Layout;
}

class Publication : public StartedModuleWithParam<PublishCase> {};

TEST_P(Publication, CopiesTheImageThenZeroesAndMakesAZeroedCallbackTable) {
  const PublishCase &Case = GetParam();
  Options().HobsBefore = Case.HobsBefore;
  Layout() = Case.Layout;
  const HandImage Image = HandImage(Case.ImageSize).ZeroInitLength(Case.ZeroInit).TokenCount(Case.TokenCount);

  ASSERT_EQ(Start(Image), EFI_SUCCESS);

  // Working database: the image byte for byte (the unused header bytes
  // 0-19 and 48-55 included), then ZeroInitLength zero bytes.
  const std::vector<sim::HobView> Db = Sim().Hobs().FindGuid(kDatabaseHob);
  ASSERT_EQ(Db.size(), 1u);
  ASSERT_GE(Db[0].Data.size(), Case.ImageSize + Case.ZeroInit);
  const std::vector<std::uint8_t> Copied(Db[0].Data.begin(), Db[0].Data.begin() + Case.ImageSize);
  EXPECT_EQ(Copied, Image.Bytes());
  EXPECT_TRUE(std::equal(Image.Bytes().begin(), Image.Bytes().begin() + 20, Db[0].Data.begin()));
  EXPECT_TRUE(std::equal(Image.Bytes().begin() + 48, Image.Bytes().begin() + 56, Db[0].Data.begin() + 48));
  const auto Tail = Db[0].Data.subspan(Case.ImageSize, Case.ZeroInit);
  EXPECT_TRUE(std::all_of(Tail.begin(), Tail.end(), [](std::uint8_t B) { return B == 0; }));
  EXPECT_EQ(DatabaseLength(), Case.ImageSize + Case.ZeroInit);

  // Callback table: TokenCount rows of eight empty slots.
  const std::vector<sim::HobView> Table = Sim().Hobs().FindGuid(kCallbackHob);
  ASSERT_EQ(Table.size(), 1u);
  ASSERT_GE(Table[0].Data.size(), Case.TokenCount * 32u);
  const auto Slots = Table[0].Data.first(Case.TokenCount * 32u);
  EXPECT_TRUE(std::all_of(Slots.begin(), Slots.end(), [](std::uint8_t B) { return B == 0; }));

  // Both HOBs stand after everything that was there before, database first.
  const std::vector<sim::HobView> All = Sim().Hobs().Walk();
  ASSERT_EQ(All.size(), 1 + Case.HobsBefore + 2);
  EXPECT_EQ(All[All.size() - 2].Address, Db[0].Address);
  EXPECT_EQ(All.back().Address, Table[0].Address);

  // The calls: the section, the database HOB, the callback HOB, then one
  // InstallPpi. Lengths count the 24-byte head of a GUID-extension HOB.
  std::vector<std::string> Calls;
  for (std::size_t Index = 0; Index < LogSizeAfterStart() - 2; ++Index) {
    const sim::ServiceCall &Call = Sim().Log()[Index];
    if (Call.Which != Service::GetHobList) {
      Calls.push_back(Call.Text);
    }
  }
  EXPECT_EQ(Calls, (std::vector<std::string>{
                       "FfsFindSectionData type=0x19",
                       "CreateHob type=0x0004 length=" + std::to_string(Case.ImageSize + Case.ZeroInit + 24),
                       "CreateHob type=0x0004 length=" + std::to_string(Case.TokenCount * 32 + 24),
                       "InstallPpi count=2",
                   }));
  EXPECT_EQ(Sim().ServicesPointerMismatches(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Images, Publication,
    ::testing::Values(PublishCase{"NoZeroInit", 64, 0, 1}, PublishCase{"ZeroInitTail", 70, 13, 3},
                      PublishCase{"NoTokens", 64, 8, 0}, PublishCase{"AfterOtherHobs", 64, 4, 2, 5},
                      // The largest lengths a 16-bit HOB length allows: 65,511 data bytes each.
                      PublishCase{"LargestDatabase", 64, 65511 - 64, 1},
                      PublishCase{"LargestCallbackTable", 64, 0, 65511 / 32},
                      PublishCase{"FirstOfTwoRawSections", 64, 0, 1, 0, TwoRawSections()},
                      PublishCase{"ExtendedSizes", 64, 0, 1, 0, ExtendedHeaders()},
                      PublishCase{"RawSectionOnly", 64, 0, 1, 0, RawSectionOnly()}),
    [](const ::testing::TestParamInfo<PublishCase> &Info) { return Info.param.Name; });

TEST_F(StartedModule, TokenCountZeroStillMakesAnEmptyCallbackHob) {
  ASSERT_EQ(Start(HandImage(64).TokenCount(0)), EFI_SUCCESS);
  const std::vector<sim::HobView> Table = Sim().Hobs().FindGuid(kCallbackHob);
  ASSERT_EQ(Table.size(), 1u);
  EXPECT_EQ(Table[0].Length, 24u);
  EXPECT_TRUE(HasCallbackTable());
  EXPECT_EQ(CallbackTableLength(), 0u);
}

TEST_F(StartedModule, InstallsThePrivateInterfaceFirstAndOnlyTheLastEndsTheList) {
  ASSERT_EQ(Start(HandImage(64).TokenCount(1)), EFI_SUCCESS);
  ASSERT_NE(Extended(), nullptr);
  ASSERT_NE(Standard(), nullptr);

  // The foundation's own variable interface comes first, then the module's two.
  const auto &Installed = Sim().Ppis().Installed();
  ASSERT_EQ(Installed.size(), 3u);
  const EFI_GUID ExtendedGuid = PEI_PCD_EXTENDED_PPI_GUID_INIT;
  const EFI_GUID StandardGuid = EFI_PEI_PCD_PPI_GUID_INIT;
  EXPECT_EQ(Installed[1]->Flags, 0x00000010u);
  EXPECT_TRUE(sim::SameGuid(*Installed[1]->Guid, ExtendedGuid));
  EXPECT_EQ(Installed[1]->Ppi, Extended());
  EXPECT_EQ(Installed[2]->Flags, 0x80000010u);
  EXPECT_TRUE(sim::SameGuid(*Installed[2]->Guid, StandardGuid));
  EXPECT_EQ(Installed[2]->Ppi, Standard());
  // The two descriptors are one list, in the module's constant data.
  EXPECT_EQ(Installed[2], Installed[1] + 1);
}

}  // namespace
}  // namespace cfgdb::test
