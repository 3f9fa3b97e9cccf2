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

// The direction flag as the caller sees it after a call: the calling
// convention requires it clear, and a backward copy sets it on the way.
bool DirectionFlagSet() {
  unsigned Flags;
  __asm__ volatile("pushfl\n\tpopl %0" : "=r"(Flags));
  return (Flags & 0x400u) != 0;
}

// Every distance from 8 below to 8 above the source, every length from 0 to
// 17 (the words and the bytes after them) and every alignment of the source.
TEST(CopyBytesTest, EveryNearOverlapBothWaysLeavesWhatMemmoveLeaves) {
  for (std::size_t Align = 0; Align < 4; ++Align) {
    for (int Distance = -8; Distance <= 8; ++Distance) {
      for (std::size_t Length = 0; Length <= 17; ++Length) {
        std::vector<std::uint8_t> Actual = Pattern(48);
        std::vector<std::uint8_t> Expected = Actual;
        const std::size_t Source = 12 + Align;
        const std::size_t Destination = static_cast<std::size_t>(static_cast<int>(Source) + Distance);
        std::memmove(&Expected[Destination], &Expected[Source], Length);
        EXPECT_EQ(CopyBytes(&Actual[Destination], &Actual[Source], Length), &Actual[Destination]);
        EXPECT_FALSE(DirectionFlagSet()) << "distance " << Distance << ", length " << Length;
        EXPECT_EQ(Actual, Expected) << "align " << Align << ", distance " << Distance << ", length " << Length;
      }
    }
  }
}

TEST(CopyBytesTest, NothingToCopyTouchesNeitherSide) {
  std::vector<std::uint8_t> Bytes = Pattern(16);
  const std::vector<std::uint8_t> Before = Bytes;
  // A NULL source below or above the destination, a NULL destination, both.
  EXPECT_EQ(CopyBytes(&Bytes[4], nullptr, 0), &Bytes[4]);
  EXPECT_FALSE(DirectionFlagSet());
  EXPECT_EQ(CopyBytes(nullptr, &Bytes[4], 0), nullptr);
  EXPECT_FALSE(DirectionFlagSet());
  EXPECT_EQ(CopyBytes(nullptr, nullptr, 0), nullptr);
  EXPECT_FALSE(DirectionFlagSet());
  EXPECT_EQ(Bytes, Before);
}

TEST(ZeroBytesTest, WritesExactlyTheBytesAsked) {
  for (std::size_t Start = 0; Start < 4; ++Start) {
    for (std::size_t Length = 0; Length <= 17; ++Length) {
      std::vector<std::uint8_t> Bytes(24, 0xCC);
      EXPECT_EQ(ZeroBytes(&Bytes[Start], Length), &Bytes[Start]);
      EXPECT_FALSE(DirectionFlagSet());
      for (std::size_t Index = 0; Index < Bytes.size(); ++Index) {
        const bool Inside = Index >= Start && Index < Start + Length;
        EXPECT_EQ(Bytes[Index], Inside ? 0 : 0xCC) << "start " << Start << ", length " << Length << ", byte " << Index;
      }
    }
  }
}

}  // namespace
