// Starts that cannot publish, and the entry status when installation fails.
#include <cfgdb/config_database.h>

#include <ostream>
#include <string>

#include "tests/support/hand_image.h"
#include "tests/support/started_module.h"

namespace cfgdb::test {
namespace {

using sim::ModuleFileLayout;
using sim::Service;

const EFI_GUID kDatabaseHob = CONFIG_DATABASE_HOB_GUID_INIT;
const EFI_GUID kCallbackHob = SET_CALLBACK_TABLE_HOB_GUID_INIT;

std::size_t CallsOf(ModuleRun &Run, Service Which) {
  std::size_t Count = 0;
  for (const sim::ServiceCall &Call : Run.Sim().Log()) {
    Count += Call.Which == Which ? 1 : 0;
  }
  return Count;
}

// Only the foundation's own variable interface is installed, and neither
// of the module's interfaces can be located.
void ExpectNothingInstalled(ModuleRun &Run) {
  EXPECT_EQ(Run.Sim().Ppis().Installed().size(), 1u);
  EXPECT_EQ(Run.Extended(), nullptr);
  EXPECT_EQ(Run.Standard(), nullptr);
  EXPECT_EQ(CallsOf(Run, Service::InstallPpi), 0u);
}

struct StatusCase {
  std::string Name;
  EFI_STATUS Status;
  bool Installed;
};

void PrintTo(const StatusCase &Case, std::ostream *Out) { *Out << Case.Name; }

class EntryStatus : public StartedModuleWithParam<StatusCase> {};

TEST_P(EntryStatus, IsInstallPpisStatusUnchangedWithBothHobsKept) {
  Sim().Fault().InstallPpiStatus = GetParam().Status;
  EXPECT_EQ(Start(HandImage(64).TokenCount(2)), GetParam().Status);
  EXPECT_EQ(Sim().Hobs().FindGuid(kDatabaseHob).size(), 1u);
  EXPECT_EQ(Sim().Hobs().FindGuid(kCallbackHob).size(), 1u);
  EXPECT_EQ(CallsOf(*this, Service::InstallPpi), 1u);
  EXPECT_EQ(Extended() != nullptr, GetParam().Installed);
  EXPECT_EQ(Standard() != nullptr, GetParam().Installed);
}

INSTANTIATE_TEST_SUITE_P(Statuses, EntryStatus,
                         ::testing::Values(StatusCase{"DeviceError", EFI_DEVICE_ERROR, false},
                                           StatusCase{"OutOfResources", EFI_OUT_OF_RESOURCES, false},
                                           // A warning installs and still comes back as it is.
                                           StatusCase{"Warning", 0x00000004u, true}),
                         [](const ::testing::TestParamInfo<StatusCase> &Info) { return Info.param.Name; });

TEST_F(StartedModule, WithoutARawSectionAnswersNotFoundAndMakesNothing) {
  Layout().Raw = ModuleFileLayout::RawSections::None;
  EXPECT_EQ(Start(HandImage(64).TokenCount(1)), EFI_NOT_FOUND);
  EXPECT_EQ(Sim().CreateHobCalls(), 0u);
  EXPECT_EQ(Sim().Hobs().Walk().size(), 1u);  // the handoff HOB alone
  ExpectNothingInstalled(*this);
}

// A working database shorter than its own header would have its header
// fields read past the end of its HOB; such an image is no database.
TEST(ShortDatabase, ShorterThanItsHeaderIsRefusedBeforeAnyHob) {
  for (const UINT32 Length : {16u, 57u, 62u}) {
    SCOPED_TRACE(Length);
    ModuleRun Run;
    EXPECT_EQ(Run.Start(HandImage(64).ImageLength(Length).ZeroInitLength(0).TokenCount(1)), EFI_NOT_FOUND);
    EXPECT_EQ(Run.Sim().CreateHobCalls(), 0u);
  }
}

// Exactly the header is a database, and so is a short image whose zeroed
// tail completes the header.
TEST(ShortDatabase, HeaderCompletedByTheZeroedTailIsADatabase) {
  {
    ModuleRun Exact;
    EXPECT_EQ(Exact.Start(HandImage(64).ImageLength(63).ZeroInitLength(0).TokenCount(0)), EFI_SUCCESS);
  }
  {
    ModuleRun Tail;
    EXPECT_EQ(Tail.Start(HandImage(64).ImageLength(40).ZeroInitLength(23).TokenCount(1)), EFI_SUCCESS);
  }
}

struct TooLargeCase {
  std::string Name;
  std::uint32_t ImageLength;
  std::uint32_t ZeroInit;
  std::uint16_t TokenCount;
};

void PrintTo(const TooLargeCase &Case, std::ostream *Out) { *Out << Case.Name; }

class TooLarge : public StartedModuleWithParam<TooLargeCase> {};

// The image's lengths are refused before any HOB is made; the image bytes
// themselves are only the 64-byte header, which is all the refusal reads.
TEST_P(TooLarge, AnswersOutOfResourcesBeforeAnyHob) {
  const TooLargeCase &Case = GetParam();
  const HandImage Image =
      HandImage(64).ImageLength(Case.ImageLength).ZeroInitLength(Case.ZeroInit).TokenCount(Case.TokenCount);
  EXPECT_EQ(Start(Image), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Sim().CreateHobCalls(), 0u);
  ExpectNothingInstalled(*this);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, TooLarge,
    ::testing::Values(TooLargeCase{"DatabaseOneAboveTheLimit", 64, 65511 - 64 + 1, 1},
                      TooLargeCase{"ImageLengthAloneAboveTheLimit", 65512, 0, 1},
                      // 0xFFFFFFF0 + 0x50 wraps to 0x40 in 32 bits, which would pass a plain sum.
                      TooLargeCase{"SumWrapsThroughImageLength", 0xFFFFFFF0u, 0x50, 1},
                      TooLargeCase{"SumWrapsThroughZeroInit", 64, 0xFFFFFFC0u + 0x10, 1},
                      TooLargeCase{"CallbackTableOneRowTooMany", 64, 0, 65511 / 32 + 1},
                      TooLargeCase{"LargestTokenCount", 64, 0, 0xFFFF}),
    [](const ::testing::TestParamInfo<TooLargeCase> &Info) { return Info.param.Name; });

TEST_F(StartedModule, FailingFirstCreateHobAnswersOutOfResourcesWithNothingMade) {
  Sim().Fault().CreateHobFailFromCall = 1;
  EXPECT_EQ(Start(HandImage(64).TokenCount(1)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Sim().CreateHobCalls(), 1u);
  EXPECT_TRUE(Sim().Hobs().FindGuid(kDatabaseHob).empty());
  EXPECT_TRUE(Sim().Hobs().FindGuid(kCallbackHob).empty());
  EXPECT_TRUE(Sim().DecoyUntouched());
  ExpectNothingInstalled(*this);
}

TEST_F(StartedModule, FailingSecondCreateHobKeepsTheFilledDatabaseAndInstallsNothing) {
  Sim().Fault().CreateHobFailFromCall = 2;
  const HandImage Image = HandImage(64).ZeroInitLength(8).TokenCount(1);
  EXPECT_EQ(Start(Image), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Sim().CreateHobCalls(), 2u);
  ASSERT_EQ(DatabaseLength(), 72u);
  EXPECT_EQ(std::vector<std::uint8_t>(Database(), Database() + 64), Image.Bytes());
  EXPECT_EQ(std::vector<std::uint8_t>(Database() + 64, Database() + 72), std::vector<std::uint8_t>(8, 0));
  EXPECT_TRUE(Sim().Hobs().FindGuid(kCallbackHob).empty());
  EXPECT_TRUE(Sim().DecoyUntouched());
  ExpectNothingInstalled(*this);
}

}  // namespace
}  // namespace cfgdb::test
