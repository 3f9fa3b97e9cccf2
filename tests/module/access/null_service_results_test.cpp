// Services that answer EFI_SUCCESS but hand back NULL, and writes made
// when the working database cannot be found. A NULL variable interface or
// pool buffer makes a variable read answer the default; a setter with no
// working database answers EFI_NOT_FOUND, runs no callback and writes
// nothing.
#include <cfgdb/config_database.h>

#include <cstdint>
#include <vector>

#include "tests/support/built_module.h"

namespace cfgdb::test {
namespace {

using image::Bytes;
using image::Guid;

const Guid kVendor = *Guid::Parse("7E3A1C55-2B4D-4E6F-8A9B-0C1D2E3F4A5B");
const Guid kSpace = *Guid::Parse("7E3A1C55-2B4D-4E6F-8A9B-0C1D2E3F4A5C");

class NullServiceResults : public BuiltModule {};

// Set callbacks take no context; the count is reached through this global.
int gCallbackRuns = 0;

VOID EFIAPI CountCallbackRun(const EFI_GUID *, UINTN, VOID *, UINTN) { ++gCallbackRuns; }

TEST_F(NullServiceResults, VariableReadAnswersTheDefaultWhenAServiceGivesNull) {
  struct Row {
    const char *What;
    void (*Arrange)(sim::Faults &);
    std::uint32_t GetVariableCalls;  // made by the read
  };
  const Row Rows[] = {
      {"variable interface located as NULL", [](sim::Faults &F) { F.VariablePpiLocatedAsNull = true; }, 0},
      {"pool buffer NULL", [](sim::Faults &F) { F.PoolAnswersNull = true; }, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.What);
    Reset();
    Builder = image::ImageBuilder();
    const image::Token T = Builder.Variable(kVendor, "Setup", 0, 4, Bytes{0xD0, 0xD1, 0xD2, 0xD3});
    ASSERT_NO_FATAL_FAILURE(Boot());
    Sim().Variables().Set(kVendor.ToEfi(), "Setup", Bytes{1, 2, 3, 4});
    R.Arrange(Sim().Fault());
    const std::uint32_t Calls = Sim().GetVariableCalls();

    EXPECT_EQ(Extended()->GetLocal32(Img.Number(T)), 0xD3D2D1D0u);
    EXPECT_EQ(Bytes(Database() + Img.Value(T), Database() + Img.Value(T) + 4), (Bytes{0xD0, 0xD1, 0xD2, 0xD3}));
    EXPECT_EQ(Sim().GetVariableCalls() - Calls, R.GetVariableCalls);
  }
}

// Every setter of both interfaces, on a token that a callback watches,
// once the HOB list can no longer be had.
TEST_F(NullServiceResults, SettersWithoutTheWorkingDatabaseAnswerNotFound) {
  const image::Token Plain = Builder.Data32(0x11111111);
  const image::Token Buf = Builder.Buffer(Bytes{1, 2}, 4);
  Builder.Map(Buf, kSpace, 0x20);
  ASSERT_NO_FATAL_FAILURE(Boot());
  gCallbackRuns = 0;
  const SET_CALLBACK Count = CountCallbackRun;
  ASSERT_TRUE(SetCallbackSlot(Img.Number(Plain), 0, Count));
  ASSERT_TRUE(SetCallbackSlot(Img.Number(Buf), 0, Count));
  const std::vector<std::uint8_t> Before(DatabaseBytes().begin(), DatabaseBytes().end());
  Sim().Fault().GetHobListFails = true;

  const EFI_GUID Space = kSpace.ToEfi();
  const UINTN T = Img.Number(Plain);
  const PEI_PCD_EXTENDED_PPI *X = Extended();
  std::uint8_t Data[2] = {9, 9};
  UINTN Size = 2;
  const EFI_STATUS Statuses[] = {
      X->SetLocal8(T, 1),           X->SetLocal16(T, 1),          X->SetLocal32(T, 1),
      X->SetLocal64(T, 1),          X->SetLocalBool(T, TRUE),     X->SetLocalPtr(T, &Size, Data),
      X->Set8(&Space, 0x20, 1),     X->Set16(&Space, 0x20, 1),    X->Set32(&Space, 0x20, 1),
      X->Set64(&Space, 0x20, 1),    X->SetBool(&Space, 0x20, 1),  X->SetPtr(&Space, 0x20, &Size, Data),
      Standard()->Set32(&Space, 0x20, 1), Standard()->SetPtr(&Space, 0x20, &Size, Data),
  };
  for (std::size_t Index = 0; Index < std::size(Statuses); ++Index) {
    EXPECT_EQ(Statuses[Index], EFI_NOT_FOUND) << "setter " << Index;
  }
  EXPECT_EQ(Size, 2u);
  EXPECT_EQ(gCallbackRuns, 0);

  Sim().Fault().GetHobListFails = false;
  EXPECT_EQ(std::vector<std::uint8_t>(DatabaseBytes().begin(), DatabaseBytes().end()), Before);
}

}  // namespace
}  // namespace cfgdb::test
