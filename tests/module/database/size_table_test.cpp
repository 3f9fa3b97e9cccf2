// The size table: where each buffer token's run starts, which entry holds
// the current size for the current SKU, what GetLocalSize answers, how
// SetBufferSize records or refuses a size, and SetSku. Run starts and
// SetBufferSize have no member of their own, so those are called directly;
// GetLocalSize confirms through the interface that each token finds its own
// entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "imagebuilder/image_builder.h"
#include "module/database/database.h"
#include <cfgdb_format/le_bytes.h>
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

// The variable-backed elements below share this vendor and differ only in their variable name.
const Guid kVendor = *Guid::Parse("0C1D2E3F-4051-4263-8475-A6B7C8D9EAFB");

// Each test first adds its tokens to Builder and then calls Boot(). Numbers and offsets are taken
// from Img only after that, and the database is read live from the started module.
class SizeTable : public cfgdb::test::BuiltModule {
 protected:
  // Interface members take token numbers, which start at 1. SizeTableSlot, GetBufferSize and
  // SetBufferSize take an index from 0, so mixing the two would address the neighbouring token.
  UINTN Index(Token T) const { return Img.Number(T) - 1; }
  // Entry 0 of a run is the maximum size and entry K + 1 is the current size for list position K.
  // The read goes to the working database, so it sees what SetBufferSize has written.
  UINT16 Entry(Token T, UINT32 K) { return ReadU16(Database() + Img.SizeEntry(T, K)); }
  // The bytes are copied, so a snapshot keeps the old state while the module goes on writing to
  // the database.
  std::vector<UINT8> Snapshot() {
    auto Bytes = DatabaseBytes();
    return {Bytes.begin(), Bytes.end()};
  }
};

// Distinct current sizes, so a token that reads another token's entry shows.
Bytes Filled(std::size_t Length, UINT8 Byte) { return Bytes(Length, Byte); }

TEST_F(SizeTable, RunStartsSumTheRunsOfAllLowerTokens) {
  const Token Typed = Builder.Data32(1);
  const Token Plain = Builder.Buffer(Filled(1, 1), 4);
  const Token Str = Builder.String(Filled(2, 2), 4);
  // A typed token owns no size entries, however many SKUs it lists, so the next token's run starts
  // where this one's would.
  const Token SkuTyped = Builder.DataSku(2, {{0, 1}, {1, 2}});
  const Token SkuBuffer = Builder.BufferSku(4, {{0, Filled(3, 3)}, {1, Filled(4, 4)}});
  const Token FixedBuffer = Builder.Fixed(0, 0x00800000, 5);
  const Token Last = Builder.Buffer(Filled(1, 5), 6);
  // Bit 30 makes a SKU-enabled buffer own one pair, also for a kind that is
  // none of the five; bit 30 clear, one current size per list position.
  const Token SkuFixed = Builder.Add(MakeDef(
      Kind::Fixed, 0, 7, true,
      std::vector<Element>{
          {.Sku = 0, .Address = 0x00800000}, {.Sku = 1, .Address = 0x00800010}, {.Sku = 2, .Address = 0x00800020}}));
  const Token SkuOddKind =
      Builder.Add(MakeDef(Kind::Data, 0, 4, true,
                          std::vector<Element>{{.Sku = 0, .Value = Filled(4, 6)}, {.Sku = 1}, {.Sku = 2}}, 0xE0000000));
  // Three list positions with bit 30 clear take one maximum plus three current sizes, so this run
  // covers entries 15 to 18.
  const Token SkuVariable = Builder.Add(
      MakeDef(Kind::Variable, 0, 4, true,
              std::vector<Element>{{.Sku = 0, .Value = Filled(1, 7), .Vendor = kVendor, .VariableName = u"A"},
                                   {.Sku = 1, .Value = Filled(2, 7), .Vendor = kVendor, .VariableName = u"B"},
                                   {.Sku = 2, .Value = Filled(3, 7), .Vendor = kVendor, .VariableName = u"C"}}));
  const Token SkuVarString = Builder.Add(
      MakeDef(Kind::VariableString, 0, 4, true,
              std::vector<Element>{{.Sku = 0, .Value = Filled(4, 8), .Vendor = kVendor, .VariableName = u"D"},
                                   {.Sku = 1, .Value = Filled(1, 8), .Vendor = kVendor, .VariableName = u"E"}}));
  // This token probes the total: a wrong length for any earlier run would move its start away from
  // 22.
  const Token After = Builder.Buffer(Filled(3, 9), 9);
  ASSERT_NO_FATAL_FAILURE(Boot());

  struct Row {
    Token Tok;
    UINT32 RunStart;
    UINTN CurrentSize;
  };
  // Starts add up from the run lengths: Plain and Str take 2 entries each, giving 4. SkuBuffer
  // takes 1 + 2, giving 7, and the four bit-30 buffers take 2 each, giving 15. SkuVariable takes 4
  // and SkuVarString 3, giving 22.
  const Row Rows[] = {
      {Plain, 0, 1},     {Str, 2, 2},         {SkuBuffer, 4, 3},    {FixedBuffer, 7, 5},   {Last, 9, 1},
      {SkuFixed, 11, 7}, {SkuOddKind, 13, 4}, {SkuVariable, 15, 1}, {SkuVarString, 19, 4}, {After, 22, 3},
  };
  EXPECT_EQ(SizeTableSlot(Database(), Index(Typed)), 0u);
  // SkuTyped gets 4, the same start as SkuBuffer, because a slot is only the sum of what lower
  // tokens own.
  EXPECT_EQ(SizeTableSlot(Database(), Index(SkuTyped)), 4u);
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message() << "token " << Img.Number(R.Tok));
    EXPECT_EQ(SizeTableSlot(Database(), Index(R.Tok)), R.RunStart);
    EXPECT_EQ(Extended()->GetLocalSize(Img.Number(R.Tok)), R.CurrentSize);
  }
}

TEST_F(SizeTable, CurrentSizeComesFromTheListPositionOfTheValue) {
  // SKU id 0 listed second: the value and the size of an unlisted SKU both
  // come from position 1.
  const Token T = Builder.BufferSku(8, {{3, Bytes{'a', 'b'}}, {0, Bytes{'c', 'd', 'e', 'f', 'g'}}});
  // Neither the current id nor 0 listed: both from position 0.
  const Token U = Builder.BufferSku(8, {{3, Bytes{'h'}}, {5, Bytes{'i', 'j', 'k'}}});
  ASSERT_NO_FATAL_FAILURE(Boot());

  struct Row {
    Token Tok;
    UINT8 Sku;
    unsigned Position;
    UINTN Size;
    UINT8 FirstByte;
  };
  // The lookup tries the current id, then id 0, then position 0. For T under SKU 9, id 9 is not
  // listed but id 0 is, at position 1, so the size is 5 and the first byte 'c'. U lists neither,
  // so it falls back to position 0.
  const Row Rows[] = {{T, 3, 0, 2, 'a'}, {T, 0, 1, 5, 'c'}, {T, 9, 1, 5, 'c'},
                      {U, 9, 0, 1, 'h'}, {U, 5, 1, 3, 'i'}, {U, 0, 0, 1, 'h'}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message() << "token " << Img.Number(R.Tok) << " sku " << int(R.Sku));
    Extended()->SetSku(R.Sku);
    const UINT8 *Value = static_cast<const UINT8 *>(Extended()->GetLocalPtr(Img.Number(R.Tok)));
    // Values of one token lie a maximum size apart, 8 bytes here, so the pointer itself shows
    // which position was chosen.
    EXPECT_EQ(Value, Database() + Img.ElementOffset(R.Tok, 0) + 8 * R.Position);
    // This has to stop the test on null, since the next check reads through the pointer.
    ASSERT_NE(Value, nullptr);
    EXPECT_EQ(*Value, R.FirstByte);
    EXPECT_EQ(Extended()->GetLocalSize(Img.Number(R.Tok)), R.Size);
    UINT32 Maximum = 0;
    // GetBufferSize returns the current size and hands the maximum back through its last argument.
    // The maximum is one per token, so it stays 8 under every SKU.
    EXPECT_EQ(GetBufferSize(Database(), Index(R.Tok), &Maximum), R.Size);
    EXPECT_EQ(Maximum, 8u);
  }

  // A size recorded under SKU 9 lands in position 1 and nowhere else.
  Extended()->SetSku(9);
  UINTN Size = 7;
  EXPECT_TRUE(SetBufferSize(Database(), Index(T), &Size));
  EXPECT_EQ(Entry(T, 0), 8u);
  EXPECT_EQ(Entry(T, 1), 2u);
  EXPECT_EQ(Entry(T, 2), 7u);
  EXPECT_EQ(Extended()->GetLocalSize(Img.Number(T)), 7u);
  // Going back to SKU 3 selects position 0 again, whose size of 2 must have survived the write
  // made under SKU 9.
  Extended()->SetSku(3);
  EXPECT_EQ(Extended()->GetLocalSize(Img.Number(T)), 2u);
}

struct BoundCase {
  UINTN Requested;
  BOOLEAN Recorded;
  // The size argument works both ways: when a request is above the maximum, the call replaces it
  // with the maximum, so 7 comes back as 6.
  UINTN SizeAfter;
  UINT16 EntryAfter;
};

class SetBufferSizeBounds : public cfgdb::test::StartedModuleWithParam<BoundCase> {};

TEST_P(SetBufferSizeBounds, RecordsUpToTheMaximumAndRefusesAbove) {
  const BoundCase &C = GetParam();
  ImageBuilder Builder;
  const Token T = Builder.Buffer(Bytes{1, 2, 3}, 6);
  // This run directly follows T's, so a write past T's pair would land in it.
  const Token Next = Builder.Buffer(Bytes{4}, 2);
  Image Img;
  ASSERT_NO_FATAL_FAILURE(cfgdb::test::BuildAndStart(*this, Builder, Img));
  const std::vector<UINT8> Before(DatabaseBytes().begin(), DatabaseBytes().end());

  UINTN Size = C.Requested;
  EXPECT_EQ(SetBufferSize(Database(), Img.Number(T) - 1, &Size), C.Recorded);
  EXPECT_EQ(Size, C.SizeAfter);
  EXPECT_EQ(ReadU16(Database() + Img.SizeEntry(T, 1)), C.EntryAfter);
  // Only that one entry may change: not the maximum, not the next run.
  std::vector<UINT8> After(DatabaseBytes().begin(), DatabaseBytes().end());
  // Putting the starting size of 3 back into the copy lets one comparison cover all the other
  // bytes of the database.
  WriteU16(After.data() + Img.SizeEntry(T, 1), 3);
  EXPECT_EQ(After, Before);
  EXPECT_EQ(Extended()->GetLocalSize(Img.Number(Next)), 1u);
}

// The maximum of 6 is itself accepted and 7 is the first refusal. 0xFFFFFFFF would pass as -1 in a
// signed 32-bit comparison, and 0 is a valid size to record.
INSTANTIATE_TEST_SUITE_P(Sizes, SetBufferSizeBounds,
                         testing::Values(BoundCase{6, TRUE, 6, 6}, BoundCase{7, FALSE, 6, 3},
                                         BoundCase{0xFFFFFFFF, FALSE, 6, 3}, BoundCase{0, TRUE, 0, 0}));

TEST_F(SizeTable, FixedBitBufferIsAlwaysAtItsMaximum) {
  // The second entry of each pair holds 3, which is never to be read.
  const Token Fixed =
      Builder.Add(MakeDef(Kind::Fixed, 0, 8, false, std::vector<Element>{{.CurrentSize = 3, .Address = 0x00800000}}));
  const Token SkuFixed = Builder.Add(MakeDef(Kind::Fixed, 0, 8, true,
                                             std::vector<Element>{{.Sku = 0, .CurrentSize = 3, .Address = 0x00800000},
                                                                  {.Sku = 1, .Address = 0x00800010},
                                                                  {.Sku = 2, .Address = 0x00800020}}));
  // Kinds outside the five all carry bit 30, and are sized the same way.
  const Token OddKind = Builder.Add(
      MakeDef(Kind::Data, 0, 8, false, std::vector<Element>{{.Value = Bytes{1}, .CurrentSize = 3}}, 0xC0000000));
  const Token SkuOddKind = Builder.Add(
      MakeDef(Kind::Data, 0, 8, true,
              std::vector<Element>{{.Sku = 0, .Value = Bytes{1}, .CurrentSize = 3}, {.Sku = 1}}, 0xF0000000));
  // Id 1 is at position 1 in both SKU lists. Its size would be entry 2, which is outside the pair
  // such a token owns, so the position must not be used here.
  Builder.Header().CurrentSku = 1;
  ASSERT_NO_FATAL_FAILURE(Boot());

  for (Token T : {Fixed, SkuFixed, OddKind, SkuOddKind}) {
    SCOPED_TRACE(testing::Message() << "token " << Img.Number(T));
    // This makes sure the 3 really is in the table; otherwise an answer of 8 would not prove that
    // the entry is ignored.
    ASSERT_EQ(Entry(T, 1), 3u);
    EXPECT_EQ(Extended()->GetLocalSize(Img.Number(T)), 8u);
    UINT32 Maximum = 0;
    EXPECT_EQ(GetBufferSize(Database(), Index(T), &Maximum), 8u);
    EXPECT_EQ(Maximum, 8u);
    const std::vector<UINT8> Before = Snapshot();
    for (UINTN Requested : {UINTN{0}, UINTN{5}, UINTN{8}, UINTN{9}, UINTN{0xFFFFFFFF}}) {
      UINTN Size = Requested;
      // Every request is refused, even the maximum of 8. Unlike the refusal of an oversized
      // request for an ordinary buffer, this one leaves Size as the caller set it.
      EXPECT_FALSE(SetBufferSize(Database(), Index(T), &Size));
      EXPECT_EQ(Size, Requested);
    }
    EXPECT_EQ(Snapshot(), Before);
  }
}

TEST_F(SizeTable, EmptySkuListHasNoValueAndTouchesNoOtherRun) {
  const Token Empty = Builder.BufferSku(6, {});
  const Token Next = Builder.Buffer(Bytes{1, 2, 3, 4}, 9);
  const Token EmptyTyped = Builder.DataSku(4, {});
  ASSERT_NO_FATAL_FAILURE(Boot());

  // Its run is the maximum alone; the entry after it is the next token's maximum.
  ASSERT_EQ(SizeTableSlot(Database(), Index(Next)), 1u);
  // Reading entry 1 as usual would return 9, the maximum of Next, so the empty list has to be
  // noticed before any current size is read.
  EXPECT_EQ(Extended()->GetLocalSize(Img.Number(Empty)), 0u);
  UINT32 Maximum = 0;
  EXPECT_EQ(GetBufferSize(Database(), Index(Empty), &Maximum), 0u);
  EXPECT_EQ(Maximum, 6u);
  EXPECT_EQ(Extended()->GetLocalSize(Img.Number(Next)), 4u);
  // A typed token's size does not depend on its list, so it is still 4 although there is no value
  // to read.
  EXPECT_EQ(Extended()->GetLocalSize(Img.Number(EmptyTyped)), 4u);

  EXPECT_EQ(Extended()->GetLocalPtr(Img.Number(Empty)), nullptr);
  // With no element to read from, the typed getter answers 0.
  EXPECT_EQ(Extended()->GetLocal32(Img.Number(Empty)), 0u);
  EXPECT_EQ(Extended()->GetLocal32(Img.Number(EmptyTyped)), 0u);

  const std::vector<UINT8> Before = Snapshot();
  UINTN Size = 3;
  // A size of 3 would fit the maximum of 6, but there is no entry to record it in. Writing it
  // anyway would overwrite the maximum of Next.
  EXPECT_FALSE(SetBufferSize(Database(), Index(Empty), &Size));
  EXPECT_EQ(Size, 3u);
  Size = 7;
  EXPECT_FALSE(SetBufferSize(Database(), Index(Empty), &Size));
  EXPECT_EQ(Snapshot(), Before);
}

TEST_F(SizeTable, TypedTokenSizeIsItsDatumSizeUnderEverySku) {
  const Token Sku16 = Builder.DataSku(2, {{5, 1}, {0, 2}});
  const Token Wide = Builder.Data64(3);
  const Token Flag = Builder.Bool(true);
  ASSERT_NO_FATAL_FAILURE(Boot());

  // The ids cover a match at position 1, a match at position 0 and an id that is not listed.
  for (UINT8 Sku : {0, 5, 9}) {
    Extended()->SetSku(Sku);
    EXPECT_EQ(Extended()->GetLocalSize(Img.Number(Sku16)), 2u) << "sku " << int(Sku);
  }
  EXPECT_EQ(Extended()->GetLocalSize(Img.Number(Wide)), 8u);
  EXPECT_EQ(Extended()->GetLocalSize(Img.Number(Flag)), 1u);
}

TEST_F(SizeTable, SetSkuWritesOnlyTheLowByteOfTheId) {
  Builder.Data32(1);
  ASSERT_NO_FATAL_FAILURE(Boot());
  std::vector<UINT8> Expected = Snapshot();

  Extended()->SetSku(0x105);
  // 0x105 keeps only its low byte, 5. Comparing the whole database shows that the upper bits did
  // not spill into the bytes beside the field.
  Expected[offsetof(CONFIG_DATABASE_HEADER, CurrentSkuId)] = 5;
  EXPECT_EQ(Snapshot(), Expected);

  // The standard table sets the same header byte as the extended one, and 0xFFFFFF02 is stored as
  // 2.
  Standard()->SetSku(0xFFFFFF02);
  Expected[offsetof(CONFIG_DATABASE_HEADER, CurrentSkuId)] = 2;
  EXPECT_EQ(Snapshot(), Expected);
}

}  // namespace
