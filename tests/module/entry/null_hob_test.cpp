// A CreateHob that answers EFI_SUCCESS but hands back NULL: the start fails
// as for a refused HOB, nothing is written through NULL, and nothing is
// installed.
#include <cfgdb/config_database.h>

#include <vector>

#include "tests/support/hand_image.h"
#include "tests/support/started_module.h"

namespace cfgdb::test {
namespace {

const EFI_GUID kCallbackHob = SET_CALLBACK_TABLE_HOB_GUID_INIT;

TEST_F(StartedModule, NullDatabaseHobFailsTheStartWithNothingInstalled) {
  Sim().Fault().CreateHobNullFromCall = 1;
  EXPECT_EQ(Start(HandImage(64).TokenCount(1)), EFI_OUT_OF_RESOURCES);
  // No second HOB is asked for once the first is missing.
  EXPECT_EQ(Sim().CreateHobCalls(), 1u);
  EXPECT_EQ(Database(), nullptr);
  EXPECT_EQ(Extended(), nullptr);
  EXPECT_EQ(Standard(), nullptr);
  EXPECT_EQ(Sim().Ppis().Installed().size(), 1u);
}

TEST_F(StartedModule, NullCallbackTableHobKeepsTheDatabaseAndInstallsNothing) {
  Sim().Fault().CreateHobNullFromCall = 2;
  const HandImage Image = HandImage(64).ZeroInitLength(8).TokenCount(2);
  EXPECT_EQ(Start(Image), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Sim().CreateHobCalls(), 2u);
  ASSERT_EQ(DatabaseLength(), 72u);
  EXPECT_EQ(std::vector<std::uint8_t>(Database(), Database() + 64), Image.Bytes());
  EXPECT_TRUE(Sim().Hobs().FindGuid(kCallbackHob).empty());
  EXPECT_EQ(Extended(), nullptr);
  EXPECT_EQ(Standard(), nullptr);
  EXPECT_EQ(Sim().Ppis().Installed().size(), 1u);
}

}  // namespace
}  // namespace cfgdb::test
