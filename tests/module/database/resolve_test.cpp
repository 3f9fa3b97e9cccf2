// Token resolution: the effective descriptor of plain and SKU-enabled
// tokens, the list position that serves the current SKU, and the element
// strides of every kind. The exact bits of an effective descriptor are not
// visible through the getters, so ResolveToken is called directly where the
// bits themselves are the point; the getters confirm that the chosen
// element is the one that answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "imagebuilder/image_builder.h"
#include "module/database/database.h"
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

const Guid kVendor = *Guid::Parse("5B1E2C3D-4A5F-4E6D-8C7B-9A0B1C2D3E4F");

class Resolve : public cfgdb::test::BuiltModule {
 protected:
  UINT32 Resolved(Token T) { return ResolveToken(Database(), Img.Number(T)); }
};

TEST_F(Resolve, PlainTokenKeepsItsRawDescriptorWithEveryBit) {
  // Bit 20 is no part of the offset, and the datum size stays in the result.
  TokenDef Def = MakeDef(Kind::Data, 2, std::nullopt, false, {{.Value = Le(0xBEEF, 2)}});
  Def.ExtraBits = 0x00100000;
  const Token T = Builder.Add(Def);
  ASSERT_NO_FATAL_FAILURE(Boot());

  const UINT32 Raw = Img.Layout(T).Descriptor;
  ASSERT_EQ(Raw & 0x00100000u, 0x00100000u);
  EXPECT_EQ(Resolved(T), Raw);
  EXPECT_EQ(Extended()->GetLocalPtr(Img.Number(T)), Database() + Img.Value(T));
  EXPECT_EQ(Extended()->GetLocal16(Img.Number(T)), 0xBEEFu);
}

struct SkuCase {
  UINT8 CurrentSku;
  unsigned Position;
};

TEST_F(Resolve, SkuDataTokenChoosesCurrentThenDefaultThenFirstPosition) {
  const std::vector<std::pair<UINT8, std::uint64_t>> WithDefault = {{5, 0x1111}, {0, 0x2222}, {7, 0x3333}};
  const std::vector<std::pair<UINT8, std::uint64_t>> WithoutDefault = {{3, 0x4444}, {5, 0x5555}};
  const Token T = Builder.DataSku(2, WithDefault);
  const Token U = Builder.DataSku(2, WithoutDefault);
  ASSERT_NO_FATAL_FAILURE(Boot());

  struct Row {
    Token Tok;
    const std::vector<std::pair<UINT8, std::uint64_t>> *Values;
    SkuCase Case;
  };
  const Row Rows[] = {
      {T, &WithDefault, {5, 0}},
      {T, &WithDefault, {7, 2}},
      {T, &WithDefault, {0, 1}},
      // An id that the list does not hold falls back to the position of SKU id 0.
      {T, &WithDefault, {9, 1}},
      // Neither the current id nor 0 listed: position 0, the one element sure to exist.
      {U, &WithoutDefault, {9, 0}},
      {U, &WithoutDefault, {0, 0}},
      {U, &WithoutDefault, {5, 1}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message() << "token " << Img.Number(R.Tok) << " sku " << int(R.Case.CurrentSku));
    Extended()->SetSku(R.Case.CurrentSku);
    const UINT32 First = Img.ElementOffset(R.Tok, 0);
    // Data kind: the element's offset and nothing else, no kind, size or SKU bits.
    EXPECT_EQ(Resolved(R.Tok), First + 2 * R.Case.Position);
    EXPECT_EQ(Extended()->GetLocalPtr(Img.Number(R.Tok)), Database() + First + 2 * R.Case.Position);
    EXPECT_EQ(Extended()->GetLocal16(Img.Number(R.Tok)), (*R.Values)[R.Case.Position].second);
  }
}

TEST_F(Resolve, SkuElementStrideFollowsTheKind) {
  const std::uint32_t FixedFirst = 0x00800000, FixedSecond = 0x00800040;
  const Token Str = Builder.StringSku(4, {{2, Bytes{'a', 'b'}}, {4, Bytes{'c', 'd'}}});
  const Token Fix =
      Builder.Add(MakeDef(Kind::Fixed, 4, std::nullopt, true,
                          std::vector<Element>{{.Sku = 2, .Address = FixedFirst}, {.Sku = 4, .Address = FixedSecond}}));
  const Token Var = Builder.Add(
      MakeDef(Kind::Variable, 4, std::nullopt, true,
              std::vector<Element>{{.Sku = 2, .Value = Le(0x0A0A0A0A, 4), .Vendor = kVendor, .VariableName = u"A"},
                                   {.Sku = 4, .Value = Le(0x0B0B0B0B, 4), .Vendor = kVendor, .VariableName = u"B"}}));
  const Token VStr = Builder.Add(
      MakeDef(Kind::VariableString, 0, 3, true,
              std::vector<Element>{{.Sku = 2, .Value = Bytes{'x'}, .Vendor = kVendor, .VariableName = u"C"},
                                   {.Sku = 4, .Value = Bytes{'y'}, .Vendor = kVendor, .VariableName = u"D"}}));
  // A data buffer's elements lie its maximum size apart.
  const Token Buf = Builder.BufferSku(4, {{3, Bytes{1, 2, 3, 4}}, {4, Bytes{5, 6, 7, 8}}});
  Builder.Header().CurrentSku = 4;
  ASSERT_NO_FATAL_FAILURE(Boot());

  struct Row {
    Token Tok;
    UINT32 Stride;
    UINT32 Kind;
  };
  const Row Rows[] = {{Str, 4, TOKEN_KIND_STRING},
                      {Fix, 4, TOKEN_KIND_FIXED},
                      {Var, 12, TOKEN_KIND_VARIABLE},
                      {VStr, 12, TOKEN_KIND_VARIABLE_STRING},
                      {Buf, 4, TOKEN_KIND_DATA}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message() << "token " << Img.Number(R.Tok));
    EXPECT_EQ(Resolved(R.Tok), (Img.ElementOffset(R.Tok, 0) + R.Stride) | R.Kind);
  }

  // Each read answers the element of position 1.
  UINT8 *Db = Database();
  EXPECT_EQ(Extended()->GetLocalPtr(Img.Number(Str)), Db + Img.StringPool + Img.Pool(Str, 1));
  EXPECT_EQ(Extended()->GetLocalPtr(Img.Number(Fix)), reinterpret_cast<VOID *>(static_cast<UINTN>(FixedSecond)));
  EXPECT_EQ(Extended()->GetLocal32(Img.Number(Var)), 0x0B0B0B0Bu);
  EXPECT_EQ(Extended()->GetLocalPtr(Img.Number(VStr)), Db + Img.StringPool + Img.Pool(VStr, 1));
  EXPECT_EQ(Extended()->GetLocal32(Img.Number(Buf)), 0x08070605u);
}

TEST_F(Resolve, SkuTokenWithoutAnyUsableElementResolvesToNoKind) {
  // Every kind value outside the five, with the SKU flag, typed and buffer:
  // each keeps its own kind bits, as a plain token of that kind does. Then
  // SKU lists that hold no id at all, which have no position. None may
  // resolve to data kind, whose offset would be taken for the value.
  std::vector<std::pair<Token, UINT32>> OddKinds;
  for (UINT32 KindBits : {0x70000000u, 0xE0000000u, 0xF0000000u}) {
    OddKinds.emplace_back(Builder.Add(MakeDef(Kind::Data, 4, std::nullopt, true,
                                              std::vector<Element>{{.Sku = 0, .Value = Le(0x01020304, 4)}}, KindBits)),
                          KindBits & ~TOKEN_FLAG_SKU);
    OddKinds.emplace_back(
        Builder.Add(MakeDef(Kind::Data, 0, 4, true, std::vector<Element>{{.Sku = 0, .Value = Bytes{1, 2, 3, 4}}},
                            KindBits)),
        KindBits & ~TOKEN_FLAG_SKU);
  }
  const std::vector<Token> EmptyLists = {Builder.DataSku(4, {}), Builder.BufferSku(4, {}), Builder.StringSku(4, {})};
  ASSERT_NO_FATAL_FAILURE(Boot());

  for (const auto &[T, OwnKind] : OddKinds) {
    SCOPED_TRACE(testing::Message() << "token " << Img.Number(T));
    EXPECT_EQ(Resolved(T) & TOKEN_KIND_MASK, OwnKind);
  }
  for (Token T : EmptyLists) {
    SCOPED_TRACE(testing::Message() << "token " << Img.Number(T));
    EXPECT_EQ(Resolved(T), TOKEN_KIND_NONE);
  }
}

}  // namespace
