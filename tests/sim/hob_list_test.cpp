// The HOB list as the module relies on it: CreateHob places each HOB just
// before the end HOB, with a length rounded up to 8 where 16 bits allow, and
// nothing outside the HOBs can be touched.
#include <cfgdb/config_database.h>
#include <cfgdb/pi_hob.h>
#include <cfgdb_format/le_bytes.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "sim/foundation.h"

namespace cfgdb::sim {
namespace {

struct RoundCase {
  UINT16 Asked;
  UINT16 Made;
};

void PrintTo(const RoundCase &Case, std::ostream *Out) { *Out << Case.Asked << " -> " << Case.Made; }

class CreateHobLength : public ::testing::TestWithParam<RoundCase> {};

TEST_P(CreateHobLength, IsPlacedBeforeTheEndHobWithItsLengthRounded) {
  Foundation F;
  const std::uint8_t *OldEnd = F.Hobs().EndHob();
  const EFI_PEI_SERVICES **Services = F.ServicesPointer();
  VOID *Hob = nullptr;
  ASSERT_EQ((*Services)->CreateHob(Services, EFI_HOB_TYPE_GUID_EXTENSION, GetParam().Asked, &Hob), EFI_SUCCESS);

  // At the old end, or after the padding that makes it close at a page end.
  EXPECT_GE(Hob, OldEnd);
  const auto Hobs = F.Hobs().Walk();
  ASSERT_EQ(Hobs.size(), 2u);
  EXPECT_EQ(Hobs[1].Address, Hob);
  EXPECT_EQ(Hobs[1].Type, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(Hobs[1].Length, GetParam().Made);
  // The end HOB follows at once, and the handoff HOB knows where it is.
  EXPECT_EQ(F.Hobs().EndHob(), static_cast<std::uint8_t *>(Hob) + GetParam().Made);
  if (GetParam().Made % 8 == 0) {
    EXPECT_EQ(U32FromAddress(F.Hobs().EndHob() + 8) % 4096, 0u);
  }
  EXPECT_EQ(ReadU16(F.Hobs().EndHob()), EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(ReadU16(F.Hobs().EndHob() + 2), 8u);
  EXPECT_EQ(ReadU32(F.Hobs().First() + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList)),
            U32FromAddress(F.Hobs().EndHob()));
  // Everything after the generic header is poison, not zero.
  const std::uint8_t *Bytes = static_cast<const std::uint8_t *>(Hob);
  for (std::uint32_t Index = 8; Index < GetParam().Made; ++Index) {
    ASSERT_EQ(Bytes[Index], HobList::kPoisonByte) << "byte " << Index;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, CreateHobLength,
                         ::testing::Values(RoundCase{24, 24}, RoundCase{25, 32}, RoundCase{87, 88},
                                           RoundCase{65528, 65528}, RoundCase{65529, 65529}, RoundCase{65535, 65535},
                                           RoundCase{0, 8}, RoundCase{5, 8}));

TEST(HobListTest, StartsWithTheHandoffHobAndTheUnrelatedHobsAsked) {
  Foundation F(FoundationOptions{.HobsBefore = 3});
  const auto Hobs = F.Hobs().Walk();
  ASSERT_EQ(Hobs.size(), 4u);
  EXPECT_EQ(Hobs[0].Address, F.Hobs().First());
  EXPECT_EQ(Hobs[0].Type, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(Hobs[0].Length, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  const EFI_GUID Module[] = {CONFIG_DATABASE_HOB_GUID_INIT, SET_CALLBACK_TABLE_HOB_GUID_INIT};
  for (std::size_t Index = 1; Index < 4; ++Index) {
    EXPECT_EQ(Hobs[Index].Type, EFI_HOB_TYPE_GUID_EXTENSION);
    EXPECT_EQ(Hobs[Index].Data.size(), 8u);
    ASSERT_TRUE(Hobs[Index].Name.has_value());
    EXPECT_TRUE(SameGuid(*Hobs[Index].Name, UnrelatedHobName(static_cast<std::uint32_t>(Index - 1))));
    EXPECT_FALSE(SameGuid(*Hobs[Index].Name, Module[0]) || SameGuid(*Hobs[Index].Name, Module[1]));
  }
  EXPECT_FALSE(SameGuid(*Hobs[1].Name, *Hobs[2].Name));
}

TEST(HobListTest, AFullListRefusesAndStaysAsItWas) {
  Foundation F(FoundationOptions{.ExtraHobCapacity = 0});
  const EFI_PEI_SERVICES **Services = F.ServicesPointer();
  VOID *Hob = nullptr;
  // Two of the largest HOBs always fit; a third cannot.
  ASSERT_EQ((*Services)->CreateHob(Services, EFI_HOB_TYPE_GUID_EXTENSION, 65535, &Hob), EFI_SUCCESS);
  ASSERT_EQ((*Services)->CreateHob(Services, EFI_HOB_TYPE_GUID_EXTENSION, 65535, &Hob), EFI_SUCCESS);
  const std::uint8_t *End = F.Hobs().EndHob();
  Hob = nullptr;
  EXPECT_EQ((*Services)->CreateHob(Services, EFI_HOB_TYPE_GUID_EXTENSION, 65535, &Hob), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Hob, nullptr);
  EXPECT_EQ(F.Hobs().EndHob(), End);
  EXPECT_EQ(F.Hobs().Walk().size(), 3u);
}

TEST(HobListTest, WalkStopsAfterAHobTooShortToStepOver) {
  Foundation F;
  const EFI_GUID Name = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  F.Hobs().Append(0x0003, std::vector<std::uint8_t>(24, 0), std::uint16_t{4});
  F.Hobs().AppendGuid(Name, std::vector<std::uint8_t>(8, 1));
  const auto Hobs = F.Hobs().Walk();
  ASSERT_EQ(Hobs.size(), 2u);
  EXPECT_EQ(Hobs[1].Length, 4u);
  EXPECT_TRUE(Hobs[1].Data.empty());
  EXPECT_TRUE(F.Hobs().FindGuid(Name).empty());
}

#if defined(__SANITIZE_ADDRESS__)
constexpr const char *kFaultReport = "AddressSanitizer";
#else
constexpr const char *kFaultReport = "";  // the plain build dies by SIGSEGV
#endif

void Touch(const std::uint8_t *At) { (void)*static_cast<const volatile std::uint8_t *>(At); }

// A read outside the HOBs faults, in every build: before the list, past
// the page that holds the end HOB, and past the list's whole capacity. The
// pages a new HOB takes become usable, and the byte after it faults.
TEST(HobListDeathTest, AReadOutsideTheHobsFaults) {
  Foundation F;
  const std::uint8_t *Start = F.Hobs().First();
  const std::uint8_t *PastEndPage = F.Hobs().EndHob() + 8 + 4096;
  const std::uint8_t *PastCapacity = Start + F.Hobs().Capacity() + 4096 - 1;
  EXPECT_DEATH(Touch(Start - 1), kFaultReport);
  EXPECT_DEATH(Touch(PastEndPage), kFaultReport);
  EXPECT_DEATH(Touch(PastCapacity), kFaultReport);

  const EFI_PEI_SERVICES **Services = F.ServicesPointer();
  VOID *Hob = nullptr;
  ASSERT_EQ((*Services)->CreateHob(Services, EFI_HOB_TYPE_GUID_EXTENSION, 0x2000, &Hob), EFI_SUCCESS);
  ASSERT_LT(PastEndPage, static_cast<std::uint8_t *>(Hob) + 0x2000);
  Touch(PastEndPage);
  // A HOB that CreateHob made closes the list at a page end: the very next
  // byte faults.
  EXPECT_DEATH(Touch(F.Hobs().EndHob() + 8), kFaultReport);
}

}  // namespace
}  // namespace cfgdb::sim
