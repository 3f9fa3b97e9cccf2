// GetNextToken and GetNextTokenSpace over a database of eight tokens, three
// of them plain local ones, and a map whose spaces interleave:
//   (0x10, space 1), (0x20, space 0), (0x11, space 1), (0x30, space 2), (0x12, space 1)
// with four GUIDs G0 to G3 in the table, G3 named by no entry. Every step is
// driven through both interfaces, which must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "imagebuilder/image_builder.h"
#include "tests/support/built_module.h"

namespace {

using cfgdb::image::Guid;
using cfgdb::image::Image;
using cfgdb::image::ImageBuilder;

// Starts the module on a built database image and steps its token and token-space walks one call
// at a time, comparing the returned status and the cursor with fixed expectations. A test fills
// Builder first and then boots; Img's counts and the addresses from TableGuid are used only after
// that. The space numbers given to Map index the GUID table, so the order of the AddGuid calls
// decides which GUID a space means. Token steps are compared by number, space steps by pointer.
const Guid kG[4] = {
    *Guid::Parse("00000000-AAAA-4BBB-8CCC-000000000000"), *Guid::Parse("11111111-AAAA-4BBB-8CCC-111111111111"),
    *Guid::Parse("22222222-AAAA-4BBB-8CCC-222222222222"), *Guid::Parse("33333333-AAAA-4BBB-8CCC-333333333333")};
// Never added to a Builder here, so it stands for a GUID that the table does not hold, unlike
// kG[3], which the example adds but maps nothing to.
const Guid kAbsent = *Guid::Parse("44444444-AAAA-4BBB-8CCC-444444444444");

// GoogleTest makes a new fixture object for each test, so Builder starts without the tokens and
// GUIDs of earlier tests.
class Walk : public cfgdb::test::StartedModule {
 protected:
  // Call it once everything has been added to Builder, since the image is built here.
  void Boot() { cfgdb::test::BuildAndStart(*this, Builder, Img); }
  // The first three GUIDs in the table and one data token mapped per
  // (number, space) pair, in map order.
  void BootWithMap(std::initializer_list<std::pair<std::uint32_t, std::uint16_t>> Map) {
    // Added in this order, kG[0] to kG[2] take indices 0 to 2, the values that the Space half of a
    // pair may use.
    for (int I = 0; I < 3; ++I) Builder.AddGuid(kG[I]);
    // The pair holds the number first, while Map takes the space before the number.
    for (const auto &[Number, Space] : Map) Builder.Map(Builder.Data8(1), Space, Number);
    // A fatal assertion leaves only the function it is in, so the callers must wrap this helper in
    // the same macro to stop as well.
    ASSERT_NO_FATAL_FAILURE(Boot());
  }

  void BootExample() {
    // All four go in, which puts kG[3] in the table although no map entry below uses index 3.
    for (const Guid &G : kG) Builder.AddGuid(G);
    // These tokens are never passed to Map, which keeps them plain: 8 tokens less 5 external ones
    // leave 1 to 3 for the walk with a null space.
    for (int I = 0; I < 3; ++I) Builder.Data8(static_cast<std::uint8_t>(I + 1));
    const std::pair<std::uint32_t, std::uint16_t> Map[] = {{0x10, 1}, {0x20, 0}, {0x11, 1}, {0x30, 2}, {0x12, 1}};
    for (const auto &[Number, Space] : Map) Builder.Map(Builder.Data8(0x40), Space, Number);
    ASSERT_NO_FATAL_FAILURE(Boot());
    // Checks the image before the walk is judged: 3 plain and 5 mapped tokens must give these
    // totals.
    ASSERT_EQ(Img.TokenCount, 8u);
    ASSERT_EQ(Img.ExternalTokenCount, 5u);
  }

  // One step from Start through each interface; both must answer the same.
  void ExpectNextToken(const EFI_GUID *Space, UINTN Start, EFI_STATUS Status, UINTN After) {
    UINTN Cursor = Start;
    EXPECT_EQ(Extended()->GetNextToken(Space, &Cursor), Status);
    EXPECT_EQ(Cursor, After);
    // The first call may have moved the cursor, so the second interface needs the start value
    // again.
    Cursor = Start;
    EXPECT_EQ(Standard()->GetNextToken(Space, &Cursor), Status);
    EXPECT_EQ(Cursor, After);
  }

  // EXPECT_EQ compares the two pointers, not the GUIDs behind them. After must therefore be the
  // table entry's own address, or Start itself where the cursor is to stay.
  void ExpectNextSpace(const EFI_GUID *Start, EFI_STATUS Status, const EFI_GUID *After) {
    const EFI_GUID *Cursor = Start;
    EXPECT_EQ(Extended()->GetNextTokenSpace(&Cursor), Status);
    EXPECT_EQ(Cursor, After);
    Cursor = Start;
    EXPECT_EQ(Standard()->GetNextTokenSpace(&Cursor), Status);
    EXPECT_EQ(Cursor, After);
  }

  // The GUID-table entry in the working database, as the walk hands it out.
  const EFI_GUID *TableGuid(std::uint32_t Index) {
    // GuidEntry is used as an offset from the start of the started database, so this works only
    // after Boot.
    return reinterpret_cast<const EFI_GUID *>(Database() + Img.GuidEntry(Index));
  }

  ImageBuilder Builder;
  Image Img;
};

// Covers three outcomes: a step to the next number, a reset to 0 after the last one, and an
// unchanged cursor when the start number is not in that space. From 0x10 in G1 the step passes
// 0x20, which belongs to G0, and lands on 0x11.
TEST_F(Walk, NextTokenFollowsPlainTokensAndEachSpaceInMapOrder) {
  ASSERT_NO_FATAL_FAILURE(BootExample());
  // These are local copies outside the database, so a space has to be matched by its bytes and not
  // by its address.
  const EFI_GUID G0 = kG[0].ToEfi(), G1 = kG[1].ToEfi(), G2 = kG[2].ToEfi(), G3 = kG[3].ToEfi(), GX = kAbsent.ToEfi();
  struct Row {
    const char *What;
    const EFI_GUID *Space;
    UINTN Start;
    EFI_STATUS Status;
    UINTN After;
  };
  // With three plain tokens, 3 is the last and resets to 0, while 4 is no plain token and stays 4.
  const Row Rows[] = {
      {"plain: start", nullptr, 0, EFI_SUCCESS, 1},
      {"plain: 1", nullptr, 1, EFI_SUCCESS, 2},
      {"plain: 2", nullptr, 2, EFI_SUCCESS, 3},
      {"plain: the last resets", nullptr, 3, EFI_NOT_FOUND, 0},
      {"plain: above the last stays", nullptr, 4, EFI_NOT_FOUND, 4},
      {"plain: far above stays", nullptr, 0xFFFFFFFF, EFI_NOT_FOUND, 0xFFFFFFFF},
      {"G1: start", &G1, 0, EFI_SUCCESS, 0x10},
      {"G1: past another space's entry", &G1, 0x10, EFI_SUCCESS, 0x11},
      {"G1: past two entries of others", &G1, 0x11, EFI_SUCCESS, 0x12},
      {"G1: the map's last resets", &G1, 0x12, EFI_NOT_FOUND, 0},
      {"G1: a number of another space stays", &G1, 0x20, EFI_NOT_FOUND, 0x20},
      {"G1: a number of no space stays", &G1, 0x13, EFI_NOT_FOUND, 0x13},
      {"G0: start", &G0, 0, EFI_SUCCESS, 0x20},
      {"G0: its last resets though others follow", &G0, 0x20, EFI_NOT_FOUND, 0},
      {"G2: start", &G2, 0, EFI_SUCCESS, 0x30},
      {"G2: last", &G2, 0x30, EFI_NOT_FOUND, 0},
      {"G3 has no entries: start stays", &G3, 0, EFI_NOT_FOUND, 0},
      {"G3 has no entries: number stays", &G3, 0x10, EFI_NOT_FOUND, 0x10},
      {"absent GUID: start stays", &GX, 0, EFI_NOT_FOUND, 0},
      {"absent GUID: number stays", &GX, 0x11, EFI_NOT_FOUND, 0x11},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.What);
    ExpectNextToken(R.Space, R.Start, R.Status, R.After);
  }
}

// The entries' spaces run 1, 0, 1, 2, 1, so their first appearances give G1, G0, G2 and then the
// end.
TEST_F(Walk, NextTokenSpaceYieldsEachSpaceOnceInOrderOfFirstEntry) {
  ASSERT_NO_FATAL_FAILURE(BootExample());
  // OwnG1 has the bytes of table entry 1 at another address; the step from it must still lead to
  // the table's G0.
  const EFI_GUID OwnG1 = kG[1].ToEfi(), G3 = kG[3].ToEfi(), GX = kAbsent.ToEfi();
  struct Row {
    const char *What;
    const EFI_GUID *Start;
    EFI_STATUS Status;
    const EFI_GUID *After;
  };
  // Reaching the end sets the cursor to null, but a start that no entry uses leaves the caller's
  // pointer in place.
  const Row Rows[] = {
      {"start: the space of entry 0", nullptr, EFI_SUCCESS, TableGuid(1)},
      {"G1 to G0", TableGuid(1), EFI_SUCCESS, TableGuid(0)},
      {"G0 to G2, passing G1's later entry", TableGuid(0), EFI_SUCCESS, TableGuid(2)},
      {"G2 is the last", TableGuid(2), EFI_NOT_FOUND, nullptr},
      {"a caller's own copy of G1", &OwnG1, EFI_SUCCESS, TableGuid(0)},
      {"G3 has no entries", &G3, EFI_NOT_FOUND, &G3},
      {"absent GUID", &GX, EFI_NOT_FOUND, &GX},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.What);
    ExpectNextSpace(R.Start, R.Status, R.After);
  }
}

TEST_F(Walk, WholeWalksEndAndYieldEveryItemOnce) {
  ASSERT_NO_FATAL_FAILURE(BootExample());
  // Every space in turn, and within it every external token number.
  std::vector<std::pair<const EFI_GUID *, std::vector<UINTN>>> Seen;
  const EFI_GUID *Space = nullptr;
  while (Extended()->GetNextTokenSpace(&Space) == EFI_SUCCESS) {
    std::vector<UINTN> Numbers;
    UINTN Number = 0;
    while (Extended()->GetNextToken(Space, &Number) == EFI_SUCCESS) Numbers.push_back(Number);
    // The failing step after the last number must reset the cursor; a leftover number would mean
    // that the walk stopped early.
    EXPECT_EQ(Number, 0u);
    Seen.emplace_back(Space, Numbers);
    // Three spaces are expected, so a fifth one recorded here stops a walk that goes round in
    // circles.
    ASSERT_LE(Seen.size(), 4u) << "the walk over spaces does not end";
  }
  EXPECT_EQ(Space, nullptr);
  const std::vector<std::pair<const EFI_GUID *, std::vector<UINTN>>> Expected = {
      {TableGuid(1), {0x10, 0x11, 0x12}}, {TableGuid(0), {0x20}}, {TableGuid(2), {0x30}}};
  EXPECT_EQ(Seen, Expected);
}

// Each space's entries side by side: a later entry of the space just
// walked, and the entry after a space's first, are passed over, while the
// first entry of each next space is found.
TEST_F(Walk, GroupedSpacesWalkInOrder) {
  // Numbers come first in the pairs: {0x20, 0x21, 0x22} are in space 1.
  ASSERT_NO_FATAL_FAILURE(BootWithMap({{0x10, 0}, {0x11, 0}, {0x20, 1}, {0x21, 1}, {0x22, 1}, {0x30, 2}}));

  ExpectNextSpace(nullptr, EFI_SUCCESS, TableGuid(0));
  ExpectNextSpace(TableGuid(0), EFI_SUCCESS, TableGuid(1));
  ExpectNextSpace(TableGuid(1), EFI_SUCCESS, TableGuid(2));
  ExpectNextSpace(TableGuid(2), EFI_NOT_FOUND, nullptr);
  ExpectNextToken(TableGuid(1), 0, EFI_SUCCESS, 0x20);
  ExpectNextToken(TableGuid(1), 0x21, EFI_SUCCESS, 0x22);
  ExpectNextToken(TableGuid(1), 0x22, EFI_NOT_FOUND, 0);
}

// The same numbers in several spaces, entries interleaved: each space's
// walk follows its own entries only, and a number that only other spaces
// hold leaves the cursor as it was.
TEST_F(Walk, NumbersSharedBetweenSpacesWalkEachSpaceAlone) {
  // Space 0 holds entries 0, 3 and 4, space 1 holds entries 1 and 2, and space 2 holds entry 5.
  ASSERT_NO_FATAL_FAILURE(BootWithMap({{0x10, 0}, {0x10, 1}, {0x11, 1}, {0x11, 0}, {0x12, 0}, {0x10, 2}}));
  struct Row {
    std::uint32_t Space;
    UINTN Start;
    EFI_STATUS Status;
    UINTN After;
  };
  // Space 2 from 0x11 stays at 0x11, because only spaces 0 and 1 hold that number.
  const Row Rows[] = {
      {0, 0, EFI_SUCCESS, 0x10},       {0, 0x10, EFI_SUCCESS, 0x11},    {0, 0x11, EFI_SUCCESS, 0x12},
      {0, 0x12, EFI_NOT_FOUND, 0},     {1, 0, EFI_SUCCESS, 0x10},       {1, 0x10, EFI_SUCCESS, 0x11},
      {1, 0x11, EFI_NOT_FOUND, 0},     {1, 0x12, EFI_NOT_FOUND, 0x12},  {2, 0, EFI_SUCCESS, 0x10},
      {2, 0x10, EFI_NOT_FOUND, 0},     {2, 0x11, EFI_NOT_FOUND, 0x11},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message() << "space " << R.Space << " from " << R.Start);
    ExpectNextToken(TableGuid(R.Space), R.Start, R.Status, R.After);
  }
  ExpectNextSpace(nullptr, EFI_SUCCESS, TableGuid(0));
  ExpectNextSpace(TableGuid(0), EFI_SUCCESS, TableGuid(1));
  // Entries 3 and 4 of space 0 follow space 1's first entry and must not bring space 0 up again.
  ExpectNextSpace(TableGuid(1), EFI_SUCCESS, TableGuid(2));
  ExpectNextSpace(TableGuid(2), EFI_NOT_FOUND, nullptr);
}

TEST_F(Walk, EmptyMapLeavesOnlyThePlainWalk) {
  Builder.AddGuid(kG[0]);
  for (int I = 0; I < 4; ++I) Builder.Data8(1);
  ASSERT_NO_FATAL_FAILURE(Boot());
  const EFI_GUID G0 = kG[0].ToEfi();

  ExpectNextSpace(nullptr, EFI_NOT_FOUND, nullptr);
  // The GUID is in the table but no entry uses it, so the cursor keeps its address instead of
  // becoming null.
  ExpectNextSpace(TableGuid(0), EFI_NOT_FOUND, TableGuid(0));
  ExpectNextToken(&G0, 0, EFI_NOT_FOUND, 0);
  ExpectNextToken(&G0, 7, EFI_NOT_FOUND, 7);
  for (UINTN T = 0; T < 4; ++T) ExpectNextToken(nullptr, T, EFI_SUCCESS, T + 1);
  ExpectNextToken(nullptr, 4, EFI_NOT_FOUND, 0);
}

// With no plain tokens even 1 is above the last one, so the cursor stays at 1 rather than
// resetting.
TEST_F(Walk, AllTokensExternalLeavesNoPlainToken) {
  Builder.AddGuid(kG[0]);
  Builder.Map(Builder.Data8(1), 0, 0x10);
  Builder.Map(Builder.Data8(2), 0, 0x11);
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_EQ(Img.TokenCount, Img.ExternalTokenCount);

  ExpectNextToken(nullptr, 0, EFI_NOT_FOUND, 0);
  ExpectNextToken(nullptr, 1, EFI_NOT_FOUND, 1);
}

TEST_F(Walk, NullCursorAddressIsNotFound) {
  ASSERT_NO_FATAL_FAILURE(BootExample());
  const EFI_GUID G1 = kG[1].ToEfi();
  // A copy of the bytes, compared again at the end to show that the refused calls changed nothing
  // in the database.
  const std::vector<UINT8> Before(DatabaseBytes().begin(), DatabaseBytes().end());

  EXPECT_EQ(Extended()->GetNextToken(nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Extended()->GetNextToken(&G1, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Extended()->GetNextTokenSpace(nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Standard()->GetNextToken(&G1, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Standard()->GetNextTokenSpace(nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(std::vector<UINT8>(DatabaseBytes().begin(), DatabaseBytes().end()), Before);
}

}  // namespace
