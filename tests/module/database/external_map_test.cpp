// From a token-space GUID and an external token number to a local token,
// seen through the GUID-qualified getters and GetSize of both interfaces:
// each answers exactly what the local member answers for the mapped token,
// and 0 (NULL for pointers) for a pair the map does not hold. Every mapped
// token holds a value of its own, so a wrong match shows in the answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "imagebuilder/image_builder.h"
#include "tests/support/built_module.h"

namespace {

using cfgdb::image::Bytes;
using cfgdb::image::Guid;
using cfgdb::image::Image;
using cfgdb::image::ImageBuilder;
using cfgdb::image::Token;

const Guid kSpaceA = *Guid::Parse("A0000000-1111-4222-8333-444455556666");
const Guid kSpaceB = *Guid::Parse("B0000000-1111-4222-8333-444455556666");
const Guid kVendorOnly = *Guid::Parse("C0000000-1111-4222-8333-444455556666");
const Guid kAbsent = *Guid::Parse("D0000000-1111-4222-8333-444455556666");

class ExternalMap : public cfgdb::test::BuiltModule {
 protected:
  // Every GUID-qualified getter and GetSize of both interfaces, against the
  // local members for Expected, or against 0 and NULL when nothing matches.
  void ExpectPair(const EFI_GUID *Space, UINTN Number, std::optional<Token> Expected) {
    const PEI_PCD_EXTENDED_PPI *X = Extended();
    const EFI_PEI_PCD_PPI *S = Standard();
    if (!Expected) {
      EXPECT_EQ(X->Get8(Space, Number), 0u);
      EXPECT_EQ(X->Get16(Space, Number), 0u);
      EXPECT_EQ(X->Get32(Space, Number), 0u);
      EXPECT_EQ(X->Get64(Space, Number), 0u);
      EXPECT_EQ(X->GetBool(Space, Number), 0u);
      EXPECT_EQ(X->GetPtr(Space, Number), nullptr);
      EXPECT_EQ(X->GetSize(Space, Number), 0u);
      EXPECT_EQ(S->Get32(Space, Number), 0u);
      EXPECT_EQ(S->Get64(Space, Number), 0u);
      EXPECT_EQ(S->GetPtr(Space, Number), nullptr);
      EXPECT_EQ(S->GetSize(Space, Number), 0u);
      return;
    }
    const UINTN Local = Img.Number(*Expected);
    ASSERT_NE(X->GetLocal32(Local), 0u) << "each mapped token needs a value of its own";
    EXPECT_EQ(X->Get8(Space, Number), X->GetLocal8(Local));
    EXPECT_EQ(X->Get16(Space, Number), X->GetLocal16(Local));
    EXPECT_EQ(X->Get32(Space, Number), X->GetLocal32(Local));
    EXPECT_EQ(X->Get64(Space, Number), X->GetLocal64(Local));
    EXPECT_EQ(X->GetBool(Space, Number), X->GetLocalBool(Local));
    EXPECT_EQ(X->GetPtr(Space, Number), X->GetLocalPtr(Local));
    EXPECT_EQ(X->GetSize(Space, Number), X->GetLocalSize(Local));
    EXPECT_EQ(S->Get8(Space, Number), X->GetLocal8(Local));
    EXPECT_EQ(S->Get16(Space, Number), X->GetLocal16(Local));
    EXPECT_EQ(S->Get32(Space, Number), X->GetLocal32(Local));
    EXPECT_EQ(S->Get64(Space, Number), X->GetLocal64(Local));
    EXPECT_EQ(S->GetBool(Space, Number), X->GetLocalBool(Local));
    EXPECT_EQ(S->GetPtr(Space, Number), X->GetLocalPtr(Local));
    EXPECT_EQ(S->GetSize(Space, Number), X->GetLocalSize(Local));
  }
};

TEST_F(ExternalMap, PairsMapToTheFirstEntryOfTheirOwnSpace) {
  const std::uint16_t A = Builder.AddGuid(kSpaceA);
  const std::uint16_t B = Builder.AddGuid(kSpaceB);
  // The same GUID again: entries that name this second index never match.
  const std::uint16_t ACopy = Builder.AddGuid(kSpaceA);
  Builder.AddGuid(kVendorOnly);

  Builder.Data32(0x0000D001);
  const Token A5 = Builder.Data32(0xA5A5A5A5);
  const Token B5 = Builder.Data32(0xB5B5B5B5);
  const Token FirstOf7 = Builder.Data32(0x11111111);
  const Token SecondOf7 = Builder.Data32(0x22222222);
  const Token OnCopy = Builder.Data32(0xCCCCCCCC);
  const Token Wide = Builder.Data32(0x0E0E0E0E);
  const Token Buf = Builder.Buffer(Bytes{'a', 'b', 'c'}, 8);
  Builder.Map(A5, A, 5);
  Builder.Map(B5, B, 5);
  Builder.Map(FirstOf7, A, 7);
  Builder.Map(SecondOf7, A, 7);
  Builder.Map(OnCopy, ACopy, 9);
  Builder.Map(Wide, B, 0x00020006);
  Builder.Map(Buf, B, 0x40);
  ASSERT_NO_FATAL_FAILURE(Boot());

  const EFI_GUID GA = kSpaceA.ToEfi(), GB = kSpaceB.ToEfi(), GC = kVendorOnly.ToEfi(), GX = kAbsent.ToEfi();
  struct Row {
    const char *What;
    const EFI_GUID *Space;
    UINTN Number;
    std::optional<Token> Expected;
  };
  const Row Rows[] = {
      {"same number in two spaces, first", &GA, 5, A5},
      {"same number in two spaces, second", &GB, 5, B5},
      {"two entries for one pair: the earlier wins", &GA, 7, FirstOf7},
      {"entry naming the second copy of a GUID", &GA, 9, std::nullopt},
      {"all 32 bits equal", &GB, 0x00020006, Wide},
      {"low 16 bits equal only", &GB, 0x00000006, std::nullopt},
      {"low 16 bits equal, other high bits", &GB, 0x00010006, std::nullopt},
      {"top bit differs", &GB, 0x80020006, std::nullopt},
      {"buffer token", &GB, 0x40, Buf},
      {"number of another space", &GA, 0x40, std::nullopt},
      {"GUID in the table that no entry names", &GC, 5, std::nullopt},
      {"GUID not in the table, number held elsewhere", &GX, 5, std::nullopt},
      {"number 0", &GA, 0, std::nullopt},
      {"NULL GUID", nullptr, 5, std::nullopt},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.What);
    ExpectPair(R.Space, R.Number, R.Expected);
  }
}

TEST_F(ExternalMap, EmptyMapOrEmptyGuidTableMapsNothing) {
  // No GUIDs and no map at all.
  Builder.Data32(0x01010101);
  ASSERT_NO_FATAL_FAILURE(Boot());
  const EFI_GUID GA = kSpaceA.ToEfi();
  {
    SCOPED_TRACE("no GUID table, no map");
    ExpectPair(&GA, 1, std::nullopt);
  }

  // A GUID table, but no map entry.
  Reset();
  Builder = ImageBuilder();
  Builder.Header().Unused0.fill(0xAB);
  Builder.AddGuid(kSpaceA);
  Builder.Data32(0x02020202);
  ASSERT_NO_FATAL_FAILURE(Boot());
  {
    SCOPED_TRACE("GUID table, no map");
    ExpectPair(&GA, 1, std::nullopt);
  }
}

}  // namespace
