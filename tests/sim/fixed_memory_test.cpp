// Read-only bytes at absolute addresses, for fixed-address tokens.
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/foundation.h"

namespace cfgdb::sim {
namespace {

const std::uint8_t *At(std::uint32_t Address) {
  return reinterpret_cast<const std::uint8_t *>(static_cast<std::uintptr_t>(Address));
}

// The permissions of the mapping that holds the address ("r--p"), or "".
std::string PermissionsAt(std::uint32_t Address) {
  std::ifstream Maps("/proc/self/maps");
  std::string Line;
  while (std::getline(Maps, Line)) {
    unsigned long Start = 0, End = 0;
    char Permissions[5] = {};
    if (std::sscanf(Line.c_str(), "%lx-%lx %4s", &Start, &End, Permissions) == 3 && Address >= Start &&
        Address < End) {
      return Permissions;
    }
  }
  return "";
}

TEST(FixedMemoryTest, PlacesReadOnlyBytesAcrossTheGuaranteedRange) {
  Foundation F;
  const std::vector<std::uint8_t> Value = {0xEF, 0xBE, 0xAD, 0xDE};
  // The ends of the range, two regions in one page, and one across a page boundary.
  for (const std::uint32_t Address : {0x00800000u, 0x00FFFFFCu, 0x00A00010u, 0x00A00100u, 0x00B00FFEu}) {
    ASSERT_FALSE(F.Fixed().Place(Address, Value).IsError()) << std::hex << Address;
  }
  for (const std::uint32_t Address : {0x00800000u, 0x00FFFFFCu, 0x00A00010u, 0x00A00100u, 0x00B00FFEu}) {
    EXPECT_EQ(std::vector<std::uint8_t>(At(Address), At(Address) + 4), Value) << std::hex << Address;
    EXPECT_EQ(PermissionsAt(Address), "r--p") << std::hex << Address;
  }
  // A later region in a page already placed may overwrite earlier bytes.
  ASSERT_FALSE(F.Fixed().Place(0x00A00012, std::vector<std::uint8_t>{0x11}).IsError());
  EXPECT_EQ(At(0x00A00010)[2], 0x11);
  EXPECT_EQ(At(0x00A00010)[1], 0xBE);
}

TEST(FixedMemoryTest, TracksFilledBytesExactlyNotByPage) {
  Foundation F;
  // Two regions that touch, one apart, and one overlapping the first.
  ASSERT_FALSE(F.Fixed().Place(0x00D00010, std::vector<std::uint8_t>{1, 2, 3, 4}).IsError());
  ASSERT_FALSE(F.Fixed().Place(0x00D00014, std::vector<std::uint8_t>{5, 6}).IsError());
  ASSERT_FALSE(F.Fixed().Place(0x00D00020, std::vector<std::uint8_t>{7}).IsError());
  ASSERT_FALSE(F.Fixed().Place(0x00D0000E, std::vector<std::uint8_t>{8, 9, 10}).IsError());
  struct Case {
    std::uint32_t Address, Width;
    std::optional<std::uint32_t> Unfilled;
  };
  for (const Case &C : std::vector<Case>{
           {0x00D0000E, 8, std::nullopt},     // across all three joined regions
           {0x00D00010, 8, 0x00D00016},       // a 64-bit read whose upper half is partly unfilled
           {0x00D0000C, 4, 0x00D0000C},       // the same page, before the first placed byte
           {0x00D0001F, 2, 0x00D0001F},       // starts unfilled, ends filled
           {0x00D00020, 1, std::nullopt},
           {0x00D00020, 2, 0x00D00021},
           {0x00E00000, 4, 0x00E00000},       // a page nothing placed
       }) {
    EXPECT_EQ(F.Fixed().FirstUnfilled(C.Address, C.Width), C.Unfilled) << std::hex << C.Address << " " << C.Width;
  }
}

TEST(FixedMemoryTest, PagesAreGivenBackWhenTheFoundationGoes) {
  {
    Foundation F;
    ASSERT_FALSE(F.Fixed().Place(0x00C00000, std::vector<std::uint8_t>{1}).IsError());
  }
  EXPECT_EQ(PermissionsAt(0x00C00000), "");
  Foundation Again;
  EXPECT_FALSE(Again.Fixed().Place(0x00C00000, std::vector<std::uint8_t>{2}).IsError());
  EXPECT_EQ(*At(0x00C00000), 2);
}

TEST(FixedMemoryTest, AnAddressThatCannotBeMappedIsAnErrorNamingIt) {
  Foundation F;
  // Memory that is in use already: this very test's stack.
  std::uint8_t Local = 0;
  const auto Busy = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&Local));
  char BusyText[16];
  std::snprintf(BusyText, sizeof BusyText, "0x%08x", static_cast<unsigned>(Busy));

  struct {
    std::uint32_t Address;
    std::size_t Length;
    std::string Named;
  } const Cases[] = {
      {0x00000010, 4, "0x00000010"},  // the lowest pages are never mappable
      {0xFFFFFFFE, 4, "0xfffffffe"},  // runs past the 32-bit address space
      {Busy, 1, BusyText},
  };
  for (const auto &Case : Cases) {
    const ErrorOr<void> Result = F.Fixed().Place(Case.Address, std::vector<std::uint8_t>(Case.Length, 7));
    ASSERT_TRUE(Result.IsError()) << Case.Named;
    EXPECT_NE(Result.GetError().Message.find(Case.Named), std::string::npos) << Result.GetError().Message;
  }
  EXPECT_EQ(F.Fixed().MappedPageCount(), 0u);
  EXPECT_EQ(Local, 0);
}

TEST(FixedMemoryTest, AFailedRegionLeavesNoneOfItsPagesMapped) {
  Foundation F;
  ASSERT_FALSE(F.Fixed().Place(0x00D01000, std::vector<std::uint8_t>{1}).IsError());
  // The second page is taken by someone else, so the whole request fails.
  Foundation Other;
  ASSERT_FALSE(Other.Fixed().Place(0x00D02000, std::vector<std::uint8_t>{1}).IsError());
  EXPECT_TRUE(F.Fixed().Place(0x00D01FFE, std::vector<std::uint8_t>(4, 9)).IsError());
  EXPECT_EQ(F.Fixed().MappedPageCount(), 1u);
  EXPECT_EQ(At(0x00D01000)[0], 1);
}

}  // namespace
}  // namespace cfgdb::sim
