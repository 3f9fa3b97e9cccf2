// Read-only bytes at absolute addresses, for fixed-address tokens.
#include <cstdio>
#include <fstream>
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
