// GuidEquals and FindGuidInArray, on GUIDs at odd addresses as they lie in
// the working database.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/platform/platform.h"

namespace {

// Lays GUIDs out back to back from an odd address and checks equality and array search on them.
// PackedGuids supplies the storage for both groups of tests, and the two byte-changing helpers
// make near matches of kSought. The search tests give the array length in bytes, apart from the
// entries stored, so a length can end inside an entry.
const EFI_GUID kSought = {0x8A1F3C55, 0x21D4, 0x4E6B, {0x90, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE}};
const EFI_GUID kOther = {0x0C0FFEE0, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}};

EFI_GUID WithLastByte(EFI_GUID Guid, std::uint8_t Last) {
  Guid.Data4[7] = Last;
  return Guid;
}

// On a little-endian machine the low byte of Data1 lies first in memory: 0x8A1F3C55 with 0x56
// becomes 0x8A1F3C56.
EFI_GUID WithFirstByte(EFI_GUID Guid, std::uint8_t First) {
  Guid.Data1 = (Guid.Data1 & ~0xFFu) | First;
  return Guid;
}

// Copies GUIDs one byte past an aligned start, so every entry is misaligned.
class PackedGuids {
 public:
  // One lead byte, 16 per entry and 16 spare bytes of 0xEE: three entries take 65 bytes, with
  // entry 1 at offset 17.
  explicit PackedGuids(std::vector<EFI_GUID> Entries) : Bytes_(1 + 16 * Entries.size() + 16, 0xEE) {
    for (std::size_t Index = 0; Index < Entries.size(); ++Index) {
      std::memcpy(&Bytes_[1 + 16 * Index], &Entries[Index], 16);
    }
  }
  const std::uint8_t *Entry(std::size_t Index) const { return &Bytes_[1 + 16 * Index]; }
  // Points into Bytes_, so it must not outlive this object.
  const EFI_GUID *Guid(std::size_t Index) const { return reinterpret_cast<const EFI_GUID *>(Entry(Index)); }

 private:
  std::vector<std::uint8_t> Bytes_;
};

TEST(GuidEqualsTest, ComparesAllSixteenBytes) {
  const PackedGuids Guids({kSought, kSought, WithLastByte(kSought, 0xDF), WithFirstByte(kSought, 0x56)});
  EXPECT_EQ(GuidEquals(Guids.Guid(0), Guids.Guid(1)), TRUE);
  EXPECT_EQ(GuidEquals(Guids.Guid(0), Guids.Guid(2)), FALSE);
  // The same unequal pair with its arguments swapped, as the answer must not depend on their
  // order.
  EXPECT_EQ(GuidEquals(Guids.Guid(2), Guids.Guid(0)), FALSE);
  EXPECT_EQ(GuidEquals(Guids.Guid(0), Guids.Guid(3)), FALSE);
}

struct ArrayCase {
  std::string Name;
  std::vector<EFI_GUID> Entries;
  // In bytes, and free to be smaller than the entries take up.
  UINTN Length;
  int Expected;  // entry index, or -1 for NULL
};

void PrintTo(const ArrayCase &Case, std::ostream *Out) { *Out << Case.Name; }

class FindGuidInArrayTest : public ::testing::TestWithParam<ArrayCase> {};

TEST_P(FindGuidInArrayTest, SearchesOnlyWholeEntriesAndAnswersTheFirstMatch) {
  const ArrayCase &Case = GetParam();
  const PackedGuids Array(Case.Entries);
  const EFI_GUID *Found = FindGuidInArray(Array.Entry(0), Case.Length, &kSought);
  if (Case.Expected < 0) {
    EXPECT_EQ(Found, nullptr);
  } else {
    // Compares addresses, since with duplicates the GUID's value could not tell the first match
    // from a later one.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t *>(Found), Array.Entry(static_cast<std::size_t>(Case.Expected)));
  }
}

// Where the length is 0 or 15, kSought still lies at entry 0, so a search that ignored the length
// would find it and fail.
INSTANTIATE_TEST_SUITE_P(
    Arrays, FindGuidInArrayTest,
    ::testing::Values(ArrayCase{"SecondOfTwoWholeEntries", {kOther, kSought, kOther}, 47, 1},
                      // 47 bytes hold two whole entries: the third is a part entry.
                      ArrayCase{"PartEntryNotSearched", {kOther, kOther, kSought}, 47, -1},
                      ArrayCase{"ShorterThanOneEntry", {kSought}, 15, -1},
                      ArrayCase{"EmptyArray", {kSought}, 0, -1},
                      ArrayCase{"FirstOfDuplicates", {kSought, kOther, kSought}, 48, 0},
                      ArrayCase{"LastByteDiffers", {WithLastByte(kSought, 0x00)}, 16, -1}),
    [](const ::testing::TestParamInfo<ArrayCase> &Info) { return Info.param.Name; });

}  // namespace
