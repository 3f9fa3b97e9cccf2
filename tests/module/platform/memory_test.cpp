// CopyBytes and ZeroBytes against the C library's memmove and a plain loop,
// on a buffer whose every byte differs, so a misplaced byte shows.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/platform/platform.h"

namespace {

std::vector<std::uint8_t> Pattern(std::size_t Size) {
  std::vector<std::uint8_t> Bytes(Size);
  for (std::size_t Index = 0; Index < Size; ++Index) {
    Bytes[Index] = static_cast<std::uint8_t>(0x40 + Index);
  }
  return Bytes;
}

struct CopyCase {
  std::string Name;
  std::size_t Destination;
  std::size_t Source;
  std::size_t Length;
};

void PrintTo(const CopyCase &Case, std::ostream *Out) { *Out << Case.Name; }

class CopyBytesTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyBytesTest, LeavesExactlyWhatMemmoveLeaves) {
  const CopyCase &Case = GetParam();
  std::vector<std::uint8_t> Actual = Pattern(40);
  std::vector<std::uint8_t> Expected = Actual;
  std::memmove(&Expected[Case.Destination], &Expected[Case.Source], Case.Length);

  EXPECT_EQ(CopyBytes(&Actual[Case.Destination], &Actual[Case.Source], Case.Length), &Actual[Case.Destination]);
  EXPECT_EQ(Actual, Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Overlaps, CopyBytesTest,
    ::testing::Values(CopyCase{"DestinationInsideSource", 9, 8, 10}, CopyCase{"DestinationBelowSource", 7, 8, 10},
                      CopyCase{"DestinationFarInsideSource", 12, 8, 10},
                      // Seven bytes: one word, then three single bytes.
                      CopyCase{"SevenApart", 20, 1, 7}, CopyCase{"SevenWithinAWord", 3, 0, 7},
                      CopyCase{"NothingToCopy", 3, 20, 0}, CopyCase{"OntoItself", 8, 8, 10},
                      CopyCase{"UnalignedLong", 21, 3, 17},
                      // Backward copies move words: one, two and three bytes
                      // apart, so each word read overlaps the word written before it.
                      CopyCase{"OneInsideLong", 9, 8, 23}, CopyCase{"TwoInsideLong", 10, 8, 22},
                      CopyCase{"ThreeInsideLong", 11, 8, 21}),
    [](const ::testing::TestParamInfo<CopyCase> &Info) { return Info.param.Name; });

TEST(ZeroBytesTest, WritesExactlyTheBytesAsked) {
  for (const std::size_t Length : {0u, 1u, 4u, 5u, 11u}) {
    std::vector<std::uint8_t> Bytes(20, 0xCC);
    EXPECT_EQ(ZeroBytes(&Bytes[3], Length), &Bytes[3]);
    for (std::size_t Index = 0; Index < Bytes.size(); ++Index) {
      const bool Inside = Index >= 3 && Index < 3 + Length;
      EXPECT_EQ(Bytes[Index], Inside ? 0 : 0xCC) << "length " << Length << ", byte " << Index;
    }
  }
}

}  // namespace
