// Reads of values kept in the working database, in its string pool and at
// fixed addresses, by local token number and through the GUID-qualified
// getters of both interfaces; reads of a token that has no value address;
// and token numbers outside the token table. Variable-backed values have a
// file of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "imagebuilder/image_builder.h"
#include "tests/support/built_module.h"

namespace {

using cfgdb::test::MakeDef;

using cfgdb::image::Bytes;
using cfgdb::image::Element;
using cfgdb::image::Guid;
using cfgdb::image::Image;
using cfgdb::image::ImageBuilder;
using cfgdb::image::Kind;
using cfgdb::image::Le;
using cfgdb::image::Token;
using cfgdb::image::TokenDef;

const Guid kSpace = *Guid::Parse("7E57DA7A-0001-4002-8003-000400050006");

VOID *Address(std::uint32_t At) { return reinterpret_cast<VOID *>(static_cast<UINTN>(At)); }

class ReadValues : public cfgdb::test::BuiltModule {
 protected:
  // Maps T into kSpace under 0x100 + its position among the mapped tokens.
  UINTN MapIntoSpace(Token T) {
    const UINTN Number = 0x100 + Mapped++;
    Builder.Map(T, kSpace, static_cast<std::uint32_t>(Number));
    return Number;
  }

  // Every getter of both interfaces agrees for the pair and the local number.
  void ExpectGuidReadsMatchLocal(UINTN Number, UINTN Local) {
    const EFI_GUID Space = kSpace.ToEfi();
    const PEI_PCD_EXTENDED_PPI *X = Extended();
    const EFI_PEI_PCD_PPI *S = Standard();
    EXPECT_EQ(X->Get8(&Space, Number), X->GetLocal8(Local));
    EXPECT_EQ(X->Get16(&Space, Number), X->GetLocal16(Local));
    EXPECT_EQ(X->Get32(&Space, Number), X->GetLocal32(Local));
    EXPECT_EQ(X->Get64(&Space, Number), X->GetLocal64(Local));
    EXPECT_EQ(X->GetBool(&Space, Number), X->GetLocalBool(Local));
    EXPECT_EQ(X->GetPtr(&Space, Number), X->GetLocalPtr(Local));
    EXPECT_EQ(X->GetSize(&Space, Number), X->GetLocalSize(Local));
    EXPECT_EQ(S->Get8(&Space, Number), X->GetLocal8(Local));
    EXPECT_EQ(S->Get16(&Space, Number), X->GetLocal16(Local));
    EXPECT_EQ(S->Get32(&Space, Number), X->GetLocal32(Local));
    EXPECT_EQ(S->Get64(&Space, Number), X->GetLocal64(Local));
    EXPECT_EQ(S->GetBool(&Space, Number), X->GetLocalBool(Local));
    EXPECT_EQ(S->GetPtr(&Space, Number), X->GetLocalPtr(Local));
    EXPECT_EQ(S->GetSize(&Space, Number), X->GetLocalSize(Local));
  }

  unsigned Mapped = 0;
};

TEST_F(ReadValues, EachKindAnswersWhereItsValueLies) {
  constexpr std::uint32_t kFixedAt = 0x00800000;
  const Token D8 = Builder.Data8(0x81);
  const Token D16 = Builder.Data16(0x8216);
  const Token D32 = Builder.Data32(0x83323232);
  const Token D64 = Builder.Data64(0x8464646464646464ull);
  // A boolean is one byte and answers it unchanged: 2 stays 2.
  const Token Flag = Builder.Data(1, 0x02);
  const Token Buf = Builder.Buffer(Bytes{'h', 'e', 'l', 'l', 'o'}, 8);
  const Token Str = Builder.String(Bytes{'a', 'b', 'c'}, 6);
  const Token Fix = Builder.Fixed(4, kFixedAt);
  const Token FixBuf = Builder.Fixed(0, kFixedAt + 0x10, 4);
  const Token SkuStr = Builder.StringSku(4, {{0, Bytes{'a', 'a'}}, {3, Bytes{'b', 'b'}}});
  const Token All[] = {D8, D16, D32, D64, Flag, Buf, Str, Fix, FixBuf, SkuStr};
  std::vector<UINTN> Numbers;
  for (Token T : All) Numbers.push_back(MapIntoSpace(T));
  Builder.Header().CurrentSku = 3;
  const std::uint8_t FixedBytes[] = {0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A};
  ASSERT_FALSE(Sim().Fixed().Place(kFixedAt, FixedBytes).IsError());
  ASSERT_FALSE(Sim().Fixed().Place(kFixedAt + 0x10, FixedBytes).IsError());
  ASSERT_NO_FATAL_FAILURE(Boot());

  const PEI_PCD_EXTENDED_PPI *X = Extended();
  UINT8 *Db = Database();
  UINT8 *Pool = Db + Img.StringPool;
  EXPECT_EQ(X->GetLocal8(Img.Number(D8)), 0x81u);
  EXPECT_EQ(X->GetLocal16(Img.Number(D16)), 0x8216u);
  EXPECT_EQ(X->GetLocal32(Img.Number(D32)), 0x83323232u);
  EXPECT_EQ(X->GetLocal64(Img.Number(D64)), 0x8464646464646464ull);
  EXPECT_EQ(X->GetLocalBool(Img.Number(Flag)), 0x02u);
  EXPECT_EQ(X->GetLocal8(Img.Number(Flag)), 0x02u);
  EXPECT_EQ(X->GetLocalPtr(Img.Number(D32)), Db + Img.Value(D32));
  EXPECT_EQ(X->GetLocalPtr(Img.Number(Buf)), Db + Img.Value(Buf));
  EXPECT_EQ(std::memcmp(X->GetLocalPtr(Img.Number(Buf)), "hello", 5), 0);
  EXPECT_EQ(X->GetLocalPtr(Img.Number(Str)), Pool + Img.Pool(Str));
  EXPECT_EQ(std::memcmp(X->GetLocalPtr(Img.Number(Str)), "abc", 3), 0);
  // A fixed address is answered as it stands, outside the working database.
  EXPECT_EQ(X->GetLocalPtr(Img.Number(Fix)), Address(kFixedAt));
  EXPECT_EQ(X->GetLocal32(Img.Number(Fix)), 0x12345678u);
  EXPECT_EQ(X->GetLocalPtr(Img.Number(FixBuf)), Address(kFixedAt + 0x10));
  EXPECT_EQ(X->GetLocalPtr(Img.Number(SkuStr)), Pool + Img.Pool(SkuStr, 1));
  EXPECT_EQ(std::memcmp(X->GetLocalPtr(Img.Number(SkuStr)), "bb", 2), 0);

  for (std::size_t I = 0; I < std::size(All); ++I) {
    SCOPED_TRACE(testing::Message() << "token " << Img.Number(All[I]));
    ExpectGuidReadsMatchLocal(Numbers[I], Img.Number(All[I]));
  }
}

// A getter narrower than its token reads the token's low bytes; a wider one
// copies only what the token's value area holds (its datum size, or a
// buffer's maximum) and zero-extends. Every value area is followed by 0xEE
// bytes, so a read that leaves its area shows.
TEST_F(ReadValues, TypedGetterCopiesNoMoreThanTheTokenHolds) {
  constexpr std::uint32_t kFixedAt = 0x00800000;
  const Guid Vendor = *Guid::Parse("7E57DA7A-0009-4002-8003-000400050006");
  const Bytes Eight = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  struct Row {
    const char *What;
    Token T;
    unsigned Held;
  };
  std::vector<Row> Rows;
  const auto Guarded = [&](const char *What, Token T, unsigned Held) {
    Rows.push_back({What, T, Held});
    Builder.Data64(0xEEEEEEEEEEEEEEEEull);
  };
  Guarded("data u8", Builder.Data8(0x11), 1);
  Guarded("data u16", Builder.Data16(0x2211), 2);
  Guarded("data u32", Builder.Data32(0x44332211), 4);
  Guarded("data u64", Builder.Data64(0x8877665544332211ull), 8);
  Guarded("SKU data u8", Builder.DataSku(1, {{0, 0x11}}), 1);
  Guarded("buffer of 3", Builder.Buffer(Bytes(Eight.begin(), Eight.begin() + 3), 3), 3);
  Guarded("buffer of 5", Builder.Buffer(Bytes(Eight.begin(), Eight.begin() + 5), 5), 5);
  Guarded("fixed u16", Builder.Fixed(2, kFixedAt), 2);
  Guarded("fixed buffer of 3", Builder.Fixed(0, kFixedAt + 0x10, 3), 3);
  Guarded("variable u8", Builder.Variable(Vendor, "V1", 0, 1, Bytes{0x11}), 1);
  const Token Str = Builder.String(Bytes{0x11, 0x22}, 2);
  Builder.String(Bytes(8, 0xEE), 8);
  Rows.push_back({"string of 2", Str, 2});
  std::vector<UINTN> Numbers;
  for (const Row &R : Rows) Numbers.push_back(MapIntoSpace(R.T));
  Bytes FixedBytes = Eight;
  FixedBytes.resize(0x20, 0xEE);
  std::copy(Eight.begin(), Eight.end(), FixedBytes.begin() + 0x10);
  ASSERT_FALSE(Sim().Fixed().Place(kFixedAt, FixedBytes).IsError());
  // The variable holds more than the token: only the token's byte is taken.
  Sim().Variables().Set(Vendor.ToEfi(), "V1", Bytes{0x11, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
  ASSERT_NO_FATAL_FAILURE(Boot());

  const PEI_PCD_EXTENDED_PPI *X = Extended();
  const EFI_GUID Space = kSpace.ToEfi();
  for (std::size_t I = 0; I < Rows.size(); ++I) {
    const Row &R = Rows[I];
    SCOPED_TRACE(R.What);
    const auto Expect = [&](unsigned Width) {
      const unsigned Count = std::min(Width, R.Held);
      std::uint64_t Value = 0;
      for (unsigned B = Count; B-- > 0;) Value = Value << 8 | Eight[B];
      return Value;
    };
    const UINTN Local = Img.Number(R.T);
    EXPECT_EQ(X->GetLocal8(Local), Expect(1));
    EXPECT_EQ(X->GetLocal16(Local), Expect(2));
    EXPECT_EQ(X->GetLocal32(Local), Expect(4));
    EXPECT_EQ(X->GetLocal64(Local), Expect(8));
    EXPECT_EQ(Standard()->Get64(&Space, Numbers[I]), Expect(8));
    EXPECT_EQ(X->Get16(&Space, Numbers[I]), Expect(2));
  }
}

TEST_F(ReadValues, ValuesAreReadWhereTheyLieOnEveryCall) {
  TokenDef Tail = MakeDef(Kind::Data, 4, std::nullopt, false, {{}});
  Tail.ZeroTail = true;
  const Token InTail = Builder.Add(Tail);
  const Token Plain = Builder.Data32(0x01020304);
  Builder.Header().ZeroInitLength = 16;
  ASSERT_NO_FATAL_FAILURE(Boot());

  // The zero-filled area after the image reads as 0.
  ASSERT_GE(Img.Value(InTail), Img.ImageLength);
  EXPECT_EQ(Extended()->GetLocal32(Img.Number(InTail)), 0u);

  // A pointer answer is the value's own place: a change made there shows
  // through it and in every later read.
  UINT8 *At = static_cast<UINT8 *>(Extended()->GetLocalPtr(Img.Number(Plain)));
  ASSERT_EQ(At, Database() + Img.Value(Plain));
  Database()[Img.Value(Plain)] = 0xFF;
  Database()[Img.Value(InTail)] = 0x5A;
  EXPECT_EQ(At[0], 0xFF);
  EXPECT_EQ(Extended()->GetLocal32(Img.Number(Plain)), 0x010203FFu);
  EXPECT_EQ(Extended()->GetLocal32(Img.Number(InTail)), 0x5Au);
}

TEST_F(ReadValues, TokenNumbersOutsideTheTableAnswerNothing) {
  // The entry right after the token table is the first GUID, whose first
  // four bytes read as a one-byte data descriptor at offset 0; the entries
  // just below the table are header fields that point into the header too.
  // A getter that read either would answer 0xAB or a size of 1.
  Builder.AddGuid(*Guid::Parse("01000000-0000-0000-0000-000000000000"));
  Builder.Data32(0x11111111);
  Builder.Buffer(Bytes{1, 2, 3}, 4);
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_EQ(Img.GuidTable, Img.TokenTable + 4 * Img.TokenCount);

  const PEI_PCD_EXTENDED_PPI *X = Extended();
  for (UINTN T : {UINTN{0}, UINTN{3}, UINTN{4}, UINTN{0x10003}, UINTN{0xFFFFFFFF}}) {
    SCOPED_TRACE(testing::Message() << "token " << T);
    EXPECT_EQ(X->GetLocal8(T), 0u);
    EXPECT_EQ(X->GetLocalBool(T), 0u);
    EXPECT_EQ(X->GetLocal16(T), 0u);
    EXPECT_EQ(X->GetLocal32(T), 0u);
    EXPECT_EQ(X->GetLocal64(T), 0u);
    EXPECT_EQ(X->GetLocalPtr(T), nullptr);
    EXPECT_EQ(X->GetLocalSize(T), 0u);
  }
  // The last token in the table is still served.
  EXPECT_EQ(X->GetLocalSize(2), 3u);
}

TEST_F(ReadValues, TokenWithoutValueAddressAnswersNothing) {
  // Kind values outside the five, without and with the SKU flag. Each value
  // area holds non-zero bytes, and the header holds 0xAB, so reading either
  // as the value shows.
  std::vector<std::pair<Token, UINTN>> Tokens;
  for (std::uint32_t KindBits : {0x50000000u, 0xC0000000u, 0xD0000000u}) {
    Tokens.push_back(
        {Builder.Add(MakeDef(Kind::Data, 4, std::nullopt, false, {{.Value = Le(0x11223344, 4)}}, KindBits)), 4});
    Tokens.push_back({Builder.Add(MakeDef(Kind::Data, 0, 4, false, {{.Value = Bytes{5, 6, 7, 8}}}, KindBits)), 4});
  }
  for (std::uint32_t KindBits : {0x70000000u, 0xE0000000u, 0xF0000000u}) {
    Tokens.push_back(
        {Builder.Add(MakeDef(Kind::Data, 4, std::nullopt, true, {{.Sku = 0, .Value = Le(0x11223344, 4)}}, KindBits)),
         4});
    Tokens.push_back(
        {Builder.Add(MakeDef(Kind::Data, 0, 4, true, {{.Sku = 0, .Value = Bytes{5, 6, 7, 8}}}, KindBits)), 4});
  }
  std::vector<UINTN> Numbers;
  for (const auto &[T, Size] : Tokens) Numbers.push_back(MapIntoSpace(T));
  ASSERT_NO_FATAL_FAILURE(Boot());

  const EFI_GUID Space = kSpace.ToEfi();
  const PEI_PCD_EXTENDED_PPI *X = Extended();
  for (std::size_t I = 0; I < Tokens.size(); ++I) {
    const UINTN T = Img.Number(Tokens[I].first);
    SCOPED_TRACE(testing::Message() << "token " << T << " descriptor " << std::hex
                                    << Img.Layout(Tokens[I].first).Descriptor);
    EXPECT_EQ(X->GetLocal8(T), 0u);
    EXPECT_EQ(X->GetLocal16(T), 0u);
    EXPECT_EQ(X->GetLocal32(T), 0u);
    EXPECT_EQ(X->GetLocal64(T), 0u);
    EXPECT_EQ(X->GetLocalPtr(T), nullptr);
    EXPECT_EQ(Standard()->Get32(&Space, Numbers[I]), 0u);
    EXPECT_EQ(Standard()->GetPtr(&Space, Numbers[I]), nullptr);
    // The size is the descriptor's or the size table's, value or not.
    EXPECT_EQ(X->GetLocalSize(T), Tokens[I].second);
  }
}

TEST_F(ReadValues, WithoutTheWorkingDatabaseEveryReaderAnswersNothing) {
  const Token T = Builder.Data32(0x11111111);
  const Token Buf = Builder.Buffer(Bytes{1, 2}, 4);
  MapIntoSpace(Buf);
  ASSERT_NO_FATAL_FAILURE(Boot());
  // The HOB list can no longer be had, so the working database is not found.
  Sim().Fault().GetHobListFails = true;

  const EFI_GUID Space = kSpace.ToEfi();
  const PEI_PCD_EXTENDED_PPI *X = Extended();
  EXPECT_EQ(X->GetLocal32(Img.Number(T)), 0u);
  EXPECT_EQ(X->GetLocal64(Img.Number(T)), 0u);
  EXPECT_EQ(X->GetLocalPtr(Img.Number(Buf)), nullptr);
  EXPECT_EQ(X->GetLocalSize(Img.Number(Buf)), 0u);
  EXPECT_EQ(Standard()->Get16(&Space, 0x100), 0u);
  EXPECT_EQ(Standard()->GetPtr(&Space, 0x100), nullptr);
  EXPECT_EQ(Standard()->GetSize(&Space, 0x100), 0u);
  X->SetSku(3);
  UINTN Cursor = 0;
  EXPECT_EQ(X->GetNextToken(nullptr, &Cursor), EFI_NOT_FOUND);
  EXPECT_EQ(Cursor, 0u);
  const EFI_GUID *SpaceCursor = nullptr;
  EXPECT_EQ(X->GetNextTokenSpace(&SpaceCursor), EFI_NOT_FOUND);
  EXPECT_EQ(SpaceCursor, nullptr);

  Sim().Fault().GetHobListFails = false;
  EXPECT_EQ(Database()[offsetof(CONFIG_DATABASE_HEADER, CurrentSkuId)], 0u);
  EXPECT_EQ(X->GetLocal32(Img.Number(T)), 0x11111111u);
}

}  // namespace
