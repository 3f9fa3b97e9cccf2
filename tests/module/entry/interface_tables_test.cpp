// The installed member tables as a consumer finds them: every slot filled,
// the standard table sharing each function with its private slot, and the
// doubled slots holding one function.
#include <cfgdb/config_ppi.h>

#include <cstring>
#include <utility>
#include <vector>

#include "tests/support/hand_image.h"
#include "tests/support/started_module.h"

namespace cfgdb::test {
namespace {

template <class Table>
std::vector<const void *> SlotsOf(const Table *Interface) {
  std::vector<const void *> Slots(sizeof(Table) / sizeof(void *));
  std::memcpy(Slots.data(), Interface, sizeof(Table));
  return Slots;
}

class InterfaceTables : public StartedModule {
 protected:
  void SetUp() override {
    ASSERT_EQ(Start(HandImage(64).TokenCount(1)), EFI_SUCCESS);
    ASSERT_NE(Extended(), nullptr);
    ASSERT_NE(Standard(), nullptr);
    Private = SlotsOf(Extended());
    Public = SlotsOf(Standard());
  }
  std::vector<const void *> Private;
  std::vector<const void *> Public;
};

TEST_F(InterfaceTables, NoSlotIsEmpty) {
  ASSERT_EQ(Private.size(), 31u);
  ASSERT_EQ(Public.size(), 18u);
  for (std::size_t Slot = 0; Slot < Private.size(); ++Slot) {
    EXPECT_NE(Private[Slot], nullptr) << "private slot " << Slot;
  }
  for (std::size_t Slot = 0; Slot < Public.size(); ++Slot) {
    EXPECT_NE(Public[Slot], nullptr) << "standard slot " << Slot;
  }
}

TEST_F(InterfaceTables, EachStandardSlotHoldsTheFunctionOfItsPrivateSlot) {
  // Standard slot i holds private slot kPrivateOf[i]: 0, 8 to 14, 21 to 30.
  const std::size_t kPrivateOf[18] = {0, 8, 9, 10, 11, 12, 13, 14, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
  for (std::size_t Slot = 0; Slot < 18; ++Slot) {
    EXPECT_EQ(Public[Slot], Private[kPrivateOf[Slot]]) << "standard slot " << Slot;
  }
}

TEST_F(InterfaceTables, DoubledMembersAreOneFunction) {
  // GetLocalBool/GetLocal8, GetBool/Get8, SetLocalBool/SetLocal8, SetBool/Set8,
  // CancelCallback/CallbackOnSet.
  const std::pair<std::size_t, std::size_t> kSame[] = {{6, 1}, {13, 8}, {20, 15}, {26, 21}, {28, 27}};
  for (const auto &[Slot, Twin] : kSame) {
    EXPECT_EQ(Private[Slot], Private[Twin]) << "private slots " << Slot << " and " << Twin;
  }
  // Nothing else is shared: a slot filled by the wrong function would show here.
  std::size_t Distinct = 0;
  for (std::size_t Slot = 0; Slot < Private.size(); ++Slot) {
    bool Seen = false;
    for (std::size_t Earlier = 0; Earlier < Slot; ++Earlier) {
      Seen = Seen || Private[Earlier] == Private[Slot];
    }
    Distinct += Seen ? 0 : 1;
  }
  EXPECT_EQ(Distinct, 31u - 5u);
}

void EFIAPI NeverCalled(const EFI_GUID *, UINTN, VOID *, UINTN) { ADD_FAILURE() << "a registration ran a callback"; }

TEST_F(InterfaceTables, CallbackRegistrationIsUnsupportedThroughBothTables) {
  const EFI_GUID Space = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  for (const EFI_GUID *Guid : {static_cast<const EFI_GUID *>(nullptr), &Space}) {
    EXPECT_EQ(Extended()->CallbackOnSet(Guid, 1, NeverCalled), EFI_UNSUPPORTED);
    EXPECT_EQ(Extended()->CancelCallback(Guid, 1, NeverCalled), EFI_UNSUPPORTED);
    EXPECT_EQ(Standard()->CallbackOnSet(Guid, 1, NeverCalled), EFI_UNSUPPORTED);
    EXPECT_EQ(Standard()->CancelCallback(Guid, 1, NeverCalled), EFI_UNSUPPORTED);
  }
  // Registration never writes the table.
  const std::vector<std::uint8_t> Row(CallbackTable(), CallbackTable() + 32);
  EXPECT_EQ(Row, std::vector<std::uint8_t>(32, 0));
}

}  // namespace
}  // namespace cfgdb::test
