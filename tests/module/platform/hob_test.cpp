// The HOB walks and GUID-HOB creation of the module, over lists the
// foundation holds (FindGuidHob and CreateGuidHob go through its services)
// and over plain byte lists (FindGuidHobFrom needs none).
#include <cfgdb/config_database.h>
#include <cfgdb/pi_hob.h>
#include <cfgdb_format/le_bytes.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/platform/platform.h"
#include "sim/foundation.h"

namespace {

using cfgdb::sim::Foundation;
using cfgdb::sim::FoundationOptions;

const EFI_GUID kName = {0x4B1DF00D, 0xAAAA, 0x4BBB, {0xCC, 0xDD, 0xEE, 0xFF, 0x01, 0x23, 0x45, 0x67}};
const EFI_GUID kDatabaseHob = CONFIG_DATABASE_HOB_GUID_INIT;
constexpr UINT16 kMemoryAllocationHob = 0x0002;
constexpr UINT16 kResourceHob = 0x0003;

// A HOB of another type whose bytes 8 to 23 hold the name, as a GUID
// HOB's would.
std::vector<std::uint8_t> OtherHobNamed(UINT16 Type, const EFI_GUID &Name) {
  std::vector<std::uint8_t> Hob(32, 0);
  WriteU16(&Hob[0], Type);
  WriteU16(&Hob[2], 32);
  std::memcpy(&Hob[8], &Name, 16);
  return Hob;
}

std::vector<std::uint8_t> Data(std::uint8_t First, std::size_t Size) {
  std::vector<std::uint8_t> Bytes(Size);
  for (std::size_t Index = 0; Index < Size; ++Index) {
    Bytes[Index] = static_cast<std::uint8_t>(First + Index);
  }
  return Bytes;
}

TEST(FindGuidHobFromTest, StepsOverOtherTypesAndStartsAtTheHobGiven) {
  Foundation F;
  std::uint8_t *Other = F.Hobs().AppendRaw(OtherHobNamed(kResourceHob, kName));
  std::uint8_t *Guid = F.Hobs().AppendGuid(kName, Data(1, 8));
  EXPECT_EQ(FindGuidHobFrom(F.Hobs().First(), &kName), Guid);
  EXPECT_EQ(FindGuidHobFrom(Other, &kName), Guid);
  EXPECT_EQ(FindGuidHobFrom(Guid, &kName), Guid);
  EXPECT_EQ(FindGuidHobFrom(F.Hobs().EndHob(), &kName), nullptr);
  EXPECT_EQ(FindGuidHobFrom(nullptr, &kName), nullptr);
}

TEST(FindGuidHobTest, AnswersTheFirstGuidHobOfThatNameOnly) {
  Foundation F(FoundationOptions{.HobsBefore = 3});
  F.Hobs().AppendRaw(OtherHobNamed(kMemoryAllocationHob, kName));
  F.Hobs().AppendRaw(OtherHobNamed(kResourceHob, kName));
  EXPECT_EQ(FindGuidHob(&kName), nullptr);  // bytes 8-23 of other types are never compared

  std::uint8_t *First = F.Hobs().AppendGuid(kName, Data(1, 8));
  F.Hobs().AppendGuid(kName, Data(9, 8));
  EXPECT_EQ(FindGuidHob(&kName), First);
  EXPECT_EQ(FindGuidHob(&kDatabaseHob), nullptr);
  EXPECT_EQ(F.ServicesPointerMismatches(), 0u);
}

TEST(FindGuidHobTest, ListOfOnlyTheEndHobFindsNothing) {
  Foundation F(FoundationOptions{.HandoffHob = false});
  ASSERT_EQ(F.Hobs().First(), F.Hobs().EndHob());
  EXPECT_EQ(FindGuidHob(&kName), nullptr);
  EXPECT_EQ(FindGuidHob(&kDatabaseHob), nullptr);
  EXPECT_EQ(LocateWorkingDatabase(), nullptr);
}

struct MalformedCase {
  std::string Name;
  UINT16 Type;
  UINT16 Length;
};

void PrintTo(const MalformedCase &Case, std::ostream *Out) { *Out << Case.Name; }

class MalformedList : public ::testing::TestWithParam<MalformedCase> {};

// A HOB too short for its own header ends every walk there: no endless
// loop on a length of 0, no stepping into the middle of a header.
TEST_P(MalformedList, EndsTheWalkAtTheBrokenHob) {
  Foundation F;
  std::vector<std::uint8_t> Broken(32, 0);
  WriteU16(&Broken[0], GetParam().Type);
  WriteU16(&Broken[2], GetParam().Length);
  std::memcpy(&Broken[8], &kName, 16);
  std::uint8_t *At = F.Hobs().AppendRaw(Broken);
  F.Hobs().AppendGuid(kName, Data(1, 8));
  F.Hobs().AppendGuid(kDatabaseHob, Data(1, 64));

  EXPECT_EQ(FindGuidHobFrom(F.Hobs().First(), &kName), nullptr);
  EXPECT_EQ(FindGuidHobFrom(At, &kName), nullptr);
  EXPECT_EQ(FindGuidHob(&kName), nullptr);
  EXPECT_EQ(LocateWorkingDatabase(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Lengths, MalformedList,
                         ::testing::Values(MalformedCase{"OtherTypeLengthZero", kResourceHob, 0},
                                           MalformedCase{"OtherTypeLengthFour", kResourceHob, 4},
                                           MalformedCase{"OtherTypeLengthSeven", kResourceHob, 7},
                                           MalformedCase{"GuidHobLengthZero", EFI_HOB_TYPE_GUID_EXTENSION, 0},
                                           MalformedCase{"GuidHobLengthFour", EFI_HOB_TYPE_GUID_EXTENSION, 4}),
                         [](const ::testing::TestParamInfo<MalformedCase> &Info) { return Info.param.Name; });

// Types from 0x8000 up, and others that share a byte with the GUID type or
// the end-of-list type (a low byte of 0x04 or 0xFF, a high byte of 0xFF),
// are neither: a HOB of one is stepped over when it is at least its header
// long, and ends the walk when it is shorter.
TEST(FindGuidHobTest, OtherTypesAreSteppedOverOrEndTheWalkByTheirLength) {
  for (const UINT16 Type : {0x8000, 0x8004, 0xC0FF, 0xFF04, 0xFEFF, 0xFFFE, 0x7FFF, 0x00FF, 0x0104}) {
    for (UINT16 Length = 0; Length <= 8; ++Length) {
      SCOPED_TRACE(testing::Message() << "type " << std::hex << Type << std::dec << ", length " << Length);
      Foundation F;
      std::vector<std::uint8_t> Hob(8, 0);
      WriteU16(&Hob[0], Type);
      WriteU16(&Hob[2], Length);
      std::uint8_t *At = F.Hobs().AppendRaw(Hob);
      std::uint8_t *Guid = F.Hobs().AppendGuid(kName, Data(1, 8));
      std::uint8_t *Db = F.Hobs().AppendGuid(kDatabaseHob, Data(1, 64));
      const bool Steps = Length == 8;
      EXPECT_EQ(FindGuidHobFrom(At, &kName), Steps ? Guid : nullptr);
      EXPECT_EQ(FindGuidHob(&kName), Steps ? Guid : nullptr);
      EXPECT_EQ(LocateWorkingDatabase(), Steps ? Db + 24 : nullptr);
    }
  }
}

TEST(CreateGuidHobTest, LengthZeroMakesAHeadOnlyHobJustBeforeTheEnd) {
  Foundation F;
  std::uint8_t *Data = static_cast<std::uint8_t *>(CreateGuidHob(&kName, 0));
  ASSERT_NE(Data, nullptr);
  const auto Hobs = F.Hobs().Walk();
  ASSERT_EQ(Hobs.size(), 2u);
  EXPECT_EQ(Hobs[1].Type, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(Hobs[1].Length, 24u);
  EXPECT_EQ(Data, Hobs[1].Address + 24);
  EXPECT_EQ(Data, F.Hobs().EndHob());
  ASSERT_TRUE(Hobs[1].Name.has_value());
  EXPECT_EQ(std::memcmp(&*Hobs[1].Name, &kName, 16), 0);
  EXPECT_EQ(FindGuidHob(&kName), Hobs[1].Address);
}

TEST(CreateGuidHobTest, LeavesTheDataAsTheServiceGaveIt) {
  Foundation F;
  std::uint8_t *Data = static_cast<std::uint8_t *>(CreateGuidHob(&kName, 10));
  ASSERT_NE(Data, nullptr);
  for (std::size_t Index = 0; Index < 10; ++Index) {
    EXPECT_EQ(Data[Index], cfgdb::sim::HobList::kPoisonByte);
  }
}

TEST(CreateGuidHobTest, FailingCreateHobAnswersNullAndWritesNothing) {
  for (const EFI_STATUS Status : {EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR}) {
    Foundation F;
    F.Fault().CreateHobFailFromCall = 1;
    F.Fault().CreateHobFailStatus = Status;
    const std::vector<std::uint8_t> Before(F.Hobs().First(), F.Hobs().First() + F.Hobs().Used());
    EXPECT_EQ(CreateGuidHob(&kName, 16), nullptr);
    EXPECT_EQ(F.CreateHobCalls(), 1u);
    EXPECT_EQ(std::vector<std::uint8_t>(F.Hobs().First(), F.Hobs().First() + F.Hobs().Used()), Before);
    // The failing service left an address behind; nothing went through it.
    EXPECT_TRUE(F.DecoyUntouched());
  }
}

TEST(CreateGuidHobTest, RefusesDataBeyondTheSixteenBitLength) {
  Foundation F;
  EXPECT_EQ(CreateGuidHob(&kName, 65512), nullptr);
  EXPECT_EQ(F.CreateHobCalls(), 0u);
  std::uint8_t *Largest = static_cast<std::uint8_t *>(CreateGuidHob(&kName, 65511));
  ASSERT_NE(Largest, nullptr);
  EXPECT_EQ(F.Hobs().FindGuid(kName).at(0).Length, 65535u);
}

TEST(LocateWorkingDatabaseTest, AnswersTheFirstDatabaseHobsDataOrNull) {
  Foundation F;
  EXPECT_EQ(LocateWorkingDatabase(), nullptr);  // never NULL + 24
  std::uint8_t *First = F.Hobs().AppendGuid(kDatabaseHob, Data(1, 64));
  F.Hobs().AppendGuid(kDatabaseHob, Data(2, 64));
  EXPECT_EQ(LocateWorkingDatabase(), First + 24);
}

TEST(LocateWorkingDatabaseTest, UsesNoAddressWhenGetHobListFails) {
  Foundation F;
  F.Hobs().AppendGuid(kDatabaseHob, Data(1, 64));
  F.Fault().GetHobListFails = true;
  EXPECT_EQ(LocateWorkingDatabase(), nullptr);
}

}  // namespace
