// The builder's output, byte for byte and as the module decodes it.
#include <gtest/gtest.h>

#include "imagebuilder/image_builder.h"
#include "module/database/database.h"
#include "module/database/header.h"

namespace cfgdb::image {
namespace {

// The first three groups of kSpaceA show a byte swap, while those of kSpaceB repeat one byte and
// read the same either way, so byte order is only tested by kSpaceA. Parse takes the text with or
// without braces.
const Guid kSpaceA = *Guid::Parse("3C6A1A48-8D2F-4B7E-9A51-6E0B1C2D3E4F");
const Guid kSpaceB = *Guid::Parse("{11111111-2222-3333-4455-66778899AABB}");

// Reads little-endian through at(), which throws on an offset past the end instead of reading
// beyond the buffer. The top byte is cast first: left as a promoted int, a value of 0x80 or more
// shifted by 24 would reach the sign bit.
std::uint32_t U32(const Bytes &bytes, std::uint32_t at) {
  return bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
         static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}
std::uint16_t U16(const Bytes &bytes, std::uint32_t at) {
  return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

// Returns a value, so it cannot use ASSERT, which needs a void function. A failed build is
// recorded and the test goes on with an empty Image, so later failures in the same test may only
// follow from the first.
Image BuildOk(const ImageBuilder &builder) {
  auto image = builder.Build();
  EXPECT_FALSE(image.IsError()) << (image.IsError() ? image.GetError().Message : "");
  return image.IsError() ? Image{} : image.Value();
}

TEST(GuidText, ParsesToImageByteOrderAndBack) {
  EXPECT_EQ(Bytes(kSpaceB.Bytes.begin(), kSpaceB.Bytes.end()), *ParseHex("11111111 2222 3333 4455 66778899AABB"));
  EXPECT_EQ(kSpaceA.ToString(), "3C6A1A48-8D2F-4B7E-9A51-6E0B1C2D3E4F");
  EXPECT_EQ(Guid::FromEfi(kSpaceA.ToEfi()), kSpaceA);
  EXPECT_EQ(kSpaceA.Bytes[0], 0x48);  // Data1 is little-endian
  EXPECT_EQ(kSpaceA.Bytes[4], 0x2F);
  EXPECT_EQ(kSpaceA.Bytes[8], 0x9A);  // Data4 keeps its order
  for (const char *bad : {"", "3C6A1A48-8D2F-4B7E-9A51-6E0B1C2D3E4", "3C6A1A48-8D2F-4B7E-9A51_6E0B1C2D3E4F",
                          "3C6A1A48-8D2F-4B7E-9A51-6E0B1C2D3EXF", "{3C6A1A48-8D2F-4B7E-9A51-6E0B1C2D3E4F"}) {
    EXPECT_FALSE(Guid::Parse(bad)) << bad;
  }
}

TEST(ByteHelpers, EncodeTextAndHex) {
  EXPECT_EQ(Le(0x0102030405060708ull, 8), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(Ascii("ab", true), (Bytes{'a', 'b', 0}));
  EXPECT_EQ(Utf16("a\xC3\xA9", true), (Bytes{'a', 0, 0xE9, 0, 0, 0}));
  EXPECT_EQ(Utf16("\xF0\x9F\x98\x80"), (Bytes{0x3D, 0xD8, 0x00, 0xDE}));  // a surrogate pair
  EXPECT_EQ(*ParseHex("01 0a:FF-7e_20"), (Bytes{0x01, 0x0A, 0xFF, 0x7E, 0x20}));
  // Separators may stand between byte pairs but not split one, and an odd digit count leaves a
  // half byte; both are refused.
  EXPECT_FALSE(ParseHex("0 1"));
  EXPECT_FALSE(ParseHex("abc"));
  EXPECT_FALSE(ParseHex("0g"));
}

// Three tokens, one of them external, every table hand-computed: the token
// table at 64, the map at 76, the GUID table at 84, SIZE_TABLE at 100, the
// data area at 104 and the pool at 111.
TEST(ImageBytes, SmallImageMatchesHandComputedBytes) {
  ImageBuilder b;
  b.Header().CurrentSku = 2;
  b.Header().ZeroInitLength = 16;
  b.Header().Unused0 = {0xA0, 0xA1, 0xA2};
  b.Header().Unused48 = {0xB0, 0, 0, 0, 0, 0, 0, 0xB7};
  const Token external = b.Data8(0x7F, "ext");
  const Token word = b.Data16(0x1234, "word");
  const Token text = b.String(Ascii("ab"), 4, "text");
  b.Map(external, kSpaceA, 5);
  const Image image = BuildOk(b);

  // The offsets follow from the sizes: 64 + 3 descriptors of 4 = 76, one map entry of 8 = 84, one
  // GUID of 16 = 100, two size entries of 2 = 104, then 2 + 4 + 1 bytes of data = 111 and 4 of
  // pool = 115, which is 0x73. Numbers are stored low byte first, so the descriptor written
  // 68000002 is 0x02000068: datum size 2 in the top byte and offset 104 below it.
  const Bytes expected = *ParseHex(
      // bytes 0-19, then ImageLength 115, ZeroInitLength 16
      "A0A1A2 00000000000000000000000000000000 00"
      "73000000"
      "10000000"
      // TokenTableOffset 64, ExternalMapOffset 76, SpaceGuidTableOffset 84, StringPoolOffset 111, SizeTableOffset 100
      "40000000"
      "4C000000"
      "54000000"
      "6F000000"
      "64000000"
      "B0000000000000B7"
      "0300"
      "0100"
      "0100"
      "02"
      "00"
      // descriptors: data 2 bytes at 104, string at 106, data 1 byte at 110
      "68000002"
      "6A000010"
      "6E000001"
      // map: external number 5, local token 3, space 0
      "05000000"
      "0300"
      "0000"
      "481A6A3C2F8D7E4B9A516E0B1C2D3E4F"
      // SIZE_TABLE: the string's maximum 4 and current size 2
      "0400"
      "0200"
      // data area: word, STRING_VALUE_HEAD (pool offset 0), the external byte
      "3412"
      "00000000"
      "7F"
      // pool: the string's area of 4 bytes
      "61620000");
  EXPECT_EQ(image.Bytes, expected);
  EXPECT_EQ(image.Number(word), 1u);
  EXPECT_EQ(image.Number(text), 2u);
  EXPECT_EQ(image.Number(external), 3u);
  EXPECT_EQ(image.Value(word), 104u);
  EXPECT_EQ(image.Head(text), 106u);
  EXPECT_EQ(image.Value(text), 111u);
  EXPECT_EQ(image.Pool(text), 0u);
  EXPECT_EQ(image.SizeEntry(text, 1), 102u);
  EXPECT_EQ(image.GuidEntry(0), 84u);
  EXPECT_EQ(image.WorkingDatabase().size(), 115u + 16u);
}

// What the module computes from the emitted descriptors must be where the
// builder put each run.
void ExpectRunsAgreeWithModule(const Image &image) {
  // Compares on the working database, which holds the zero tail as well as the image. Slots are
  // asked for by zero-based index while token numbers start at 1, hence the - 1; tokens without a
  // run are skipped.
  const Bytes db = image.WorkingDatabase();
  for (const TokenLayout &token : image.Tokens) {
    if (token.RunStart) {
      EXPECT_EQ(SizeTableSlot(db.data(), token.Number - 1), *token.RunStart) << "token " << token.Number;
    }
  }
}

TEST(SizeTableRuns, SevenTokenTableStartsAt0_2_4_7_9) {
  // Typed tokens, the first and the fourth, own no run. A plain buffer or string owns two entries
  // and a SKU buffer one for the maximum plus one per id, so the starts are 0, 2, 4, 4 + 3 = 7 and
  // 7 + 2 = 9, and the table ends after 11 entries.
  ImageBuilder b;
  b.Data32(1);
  const Token buffer = b.Buffer(Bytes{1, 2, 3}, 8);
  const Token string = b.String(Ascii("abc"), 10);
  b.DataSku(2, {{0, 1}, {3, 2}});
  const Token sku_buffer = b.BufferSku(6, {{0, Bytes{1}}, {4, Bytes{1, 2}}});
  const Token fixed = b.Fixed(0, 0xFFFF0000, 12);
  const Token last = b.Buffer(Bytes{9}, 2);
  const Image image = BuildOk(b);

  EXPECT_EQ(image.RunStart(buffer), 0u);
  EXPECT_EQ(image.RunStart(string), 2u);
  EXPECT_EQ(image.RunStart(sku_buffer), 4u);
  EXPECT_EQ(image.RunStart(fixed), 7u);
  EXPECT_EQ(image.RunStart(last), 9u);
  EXPECT_FALSE(image.Tokens[0].RunStart);
  EXPECT_FALSE(image.Tokens[3].RunStart);
  // Maximum first, then the current sizes; a fixed-address buffer's second
  // entry is its maximum.
  std::vector<std::uint16_t> table;
  for (std::uint32_t k = 0; k < 11; ++k) table.push_back(U16(image.Bytes, image.SizeTable + 2 * k));
  EXPECT_EQ(table, (std::vector<std::uint16_t>{8, 3, 10, 3, 6, 1, 2, 12, 12, 2, 1}));
  EXPECT_EQ(image.DataArea, image.SizeTable + 22);
  ExpectRunsAgreeWithModule(image);
}

TEST(SizeTableRuns, SkuListsOfThreeIdsAndVariableBuffer) {
  ImageBuilder b;
  b.Data32(7);
  const Token buffer = b.Buffer(Bytes{1}, 4);
  const Token strings = b.StringSku(8, {{0, Ascii("a")}, {1, Ascii("bb")}, {2, Ascii("ccc")}});
  // Three SKU ids lengthen the string's run to 1 + 3 entries but not that of a fixed-address
  // buffer, which holds only the pair 16, 16. The run after it therefore starts at 6 + 2 = 8, not
  // at 6 + 4.
  const Token fixed = b.Add(
      {.TokenKind = Kind::Fixed,
       .MaxSize = 16,
       .Sku = true,
       .Elements = {{.Sku = 0, .Address = 0x1000}, {.Sku = 1, .Address = 0x2000}, {.Sku = 2, .Address = 0x3000}}});
  const Token variable = b.Variable(kSpaceA, "Setup", 2, 0, Bytes{5, 6}, 4);
  const Image image = BuildOk(b);
  EXPECT_EQ(image.RunStart(buffer), 0u);
  EXPECT_EQ(image.RunStart(strings), 2u);
  EXPECT_EQ(image.Layout(strings).Run, (std::vector<std::uint16_t>{8, 1, 2, 3}));
  EXPECT_EQ(image.RunStart(fixed), 6u);
  EXPECT_EQ(image.Layout(fixed).Run, (std::vector<std::uint16_t>{16, 16}));
  EXPECT_EQ(image.RunStart(variable), 8u);
  EXPECT_EQ(image.Layout(variable).Run, (std::vector<std::uint16_t>{4, 2}));
  ExpectRunsAgreeWithModule(image);
}

// The element that ResolveToken chooses for each listed SKU is the one the
// builder reports, at the kind's stride, with the kind bits the format asks.
TEST(SkuValueArrays, ElementsLieAtTheKindsStride) {
  ImageBuilder b;
  b.AllowOdd();
  // The ids are out of order, so a list position cannot be mistaken for a SKU id: id 0 sits at
  // position 1.
  const Token data = b.DataSku(2, {{5, 0x1111}, {0, 0x2222}, {7, 0x3333}});
  const Token buffer = b.BufferSku(4, {{3, Bytes{1}}, {9, Bytes{2, 2}}});
  const Token string = b.StringSku(6, {{0, Ascii("x")}, {3, Ascii("yy")}});
  const Token fixed = b.Add({.TokenKind = Kind::Fixed,
                             .DatumSize = 4,
                             .Sku = true,
                             .Elements = {{.Sku = 0, .Address = 0xFEE00000}, {.Sku = 3, .Address = 0xFEE00010}}});
  Element var0{.Sku = 0, .Value = Le(1, 4), .Vendor = kSpaceA, .VariableName = u"A", .ValueOffset = 0};
  Element var3{.Sku = 3, .Value = Le(2, 4), .Vendor = kSpaceB, .VariableName = u"Bb", .ValueOffset = 8};
  const Token variable = b.Add({.TokenKind = Kind::Variable, .DatumSize = 4, .Sku = true, .Elements = {var0, var3}});
  Element vs0{.Sku = 0, .Value = Ascii("d0"), .Vendor = kSpaceA, .VariableName = u"S"};
  Element vs3{.Sku = 3, .Value = Ascii("d3"), .Vendor = kSpaceA, .VariableName = u"S"};
  const Token vstring = b.Add({.TokenKind = Kind::VariableString, .MaxSize = 4, .Sku = true, .Elements = {vs0, vs3}});
  const Image image = BuildOk(b);
  Bytes db = image.WorkingDatabase();

  // The stride is the size of one element: the datum itself for typed data (2), the maximum size
  // for a buffer (4), a pool offset for a string (4), an address for a fixed token (4) and a whole
  // variable head (12).
  struct Case {
    Token token;
    std::uint32_t stride, kind;
    std::size_t positions;
  };
  const Case cases[] = {{data, 2, 0, 3},
                        {buffer, 4, 0, 2},
                        {string, 4, TOKEN_KIND_STRING, 2},
                        {fixed, 4, TOKEN_KIND_FIXED, 2},
                        {variable, 12, TOKEN_KIND_VARIABLE, 2},
                        {vstring, 12, TOKEN_KIND_VARIABLE_STRING, 2}};
  for (const Case &c : cases) {
    const TokenLayout &layout = image.Layout(c.token);
    SCOPED_TRACE(testing::Message() << "token " << layout.Number << " " << KindName(layout.TokenKind));
    EXPECT_EQ(layout.Descriptor & TOKEN_FLAG_SKU, TOKEN_FLAG_SKU);
    // For a SKU token the head is a pair, the offset of the element array followed by that of the
    // SKU list, and the list starts with its count of ids.
    EXPECT_EQ(U32(db, layout.Head + 4), *layout.SkuList);
    EXPECT_EQ(db[*layout.SkuList], c.positions);
    const std::uint32_t values = U32(db, layout.Head);
    for (std::size_t p = 0; p < c.positions; ++p) {
      EXPECT_EQ(image.ElementOffset(c.token, p), values + p * c.stride);
      // Byte 62 of the header is the current SKU. Writing each listed id there makes ResolveToken
      // answer the element at that id's position, with the kind bits set on top of the offset;
      // this is why db is not const.
      db[62] = layout.Elements[p].Sku;
      EXPECT_EQ(ResolveToken(db.data(), layout.Number), (values + p * c.stride) | c.kind);
    }
  }

  // The values behind the elements: data in place, strings in the pool,
  // variables through their heads.
  EXPECT_EQ(U16(db, image.Value(data, 2)), 0x3333);
  EXPECT_EQ(db[image.Value(string, 1) + 1], 'y');
  EXPECT_EQ(image.Value(string, 1), image.StringPool + U32(db, image.ElementOffset(string, 1)));
  EXPECT_EQ(U32(db, image.ElementOffset(fixed, 1)), 0xFEE00010u);
  // The 12-byte variable head holds the name's pool offset at 0, the default value's database
  // offset at 4, the vendor's GUID index at 8 and the value offset at 10.
  const std::uint32_t head3 = image.ElementOffset(variable, 1);
  EXPECT_EQ(U32(db, head3 + 4), image.Value(variable, 1));
  EXPECT_EQ(U32(db, image.Value(variable, 1)), 2u);
  EXPECT_EQ(U16(db, head3 + 8), 1u);  // kSpaceB was interned second
  EXPECT_EQ(U16(db, head3 + 10), 8u);
  EXPECT_EQ(U32(db, head3), image.PoolName(variable, 1));
  EXPECT_EQ(Bytes(db.begin() + image.StringPool + image.PoolName(variable, 1),
                  db.begin() + image.StringPool + image.PoolName(variable, 1) + 6),
            Utf16("Bb", true));
  // A variable string takes one step more: its head names a string head, whose pool offset leads
  // to the default text.
  const std::uint32_t vs_head = image.ElementOffset(vstring, 1);
  const std::uint32_t default_head = U32(db, vs_head + 4);
  EXPECT_EQ(default_head, *image.Layout(vstring).Elements[1].DefaultHead);
  EXPECT_EQ(image.StringPool + U32(db, default_head), image.Value(vstring, 1));
  EXPECT_EQ(db[image.Value(vstring, 1) + 1], '3');
  ExpectRunsAgreeWithModule(image);
}

TEST(TokenNumbers, ExternalTokensFollowThePlainOnesInAddOrder) {
  ImageBuilder b;
  const Token e1 = b.Data32(1);
  const Token p1 = b.Data32(2);
  const Token e2 = b.Buffer(Bytes{1}, 1);
  const Token p2 = b.String(Ascii("s"), 1);
  b.Map(e2, kSpaceB, 0x10005);  // differs from the next only above bit 15
  b.Map(e1, kSpaceA, 5);
  const Image image = BuildOk(b);
  EXPECT_EQ(image.Number(p1), 1u);
  EXPECT_EQ(image.Number(p2), 2u);
  EXPECT_EQ(image.Number(e1), 3u);
  EXPECT_EQ(image.Number(e2), 4u);
  EXPECT_EQ(PlainLocalCount(image.Bytes.data()), 2u);
  // The map keeps the caller's order and names the final numbers.
  EXPECT_EQ(U32(image.Bytes, image.MapEntry(0)), 0x10005u);
  // An entry holds the external number at 0, the local token at 4 and the GUID index at 6. kSpaceB
  // was mapped first and so got index 0, although the token it maps is the last one.
  EXPECT_EQ(U16(image.Bytes, image.MapEntry(0) + 4), 4u);
  EXPECT_EQ(U16(image.Bytes, image.MapEntry(0) + 6), 0u);
  EXPECT_EQ(U16(image.Bytes, image.MapEntry(1) + 4), 3u);
  EXPECT_EQ(U16(image.Bytes, image.MapEntry(1) + 6), 1u);
  // The runs follow the final numbering: the string (token 2) before the buffer (token 4).
  EXPECT_EQ(image.RunStart(p2), 0u);
  EXPECT_EQ(image.RunStart(e2), 2u);
  ExpectRunsAgreeWithModule(image);
}

TEST(TokenNumbers, MapEntryCountMustMatchExternalTokensUnlessOverridden) {
  ImageBuilder b;
  b.AllowOdd();
  b.Data8(0);
  const Token shared = b.Data8(1);
  b.Map(shared, kSpaceA, 7);
  b.Map(shared, kSpaceB, 7);  // the same number in two spaces, one token
  // Two map entries name one token, so the entries and the external tokens differ in number (2
  // against 1). The build is refused even with odd images allowed, until the header's count is set
  // by hand.
  auto refused = b.Build();
  ASSERT_TRUE(refused.IsError());
  EXPECT_NE(refused.GetError().Message.find("2 entries but 1 tokens are external"), std::string::npos)
      << refused.GetError().Message;

  b.Header().ExternalTokenCount = 1;
  const Image image = BuildOk(b);
  EXPECT_EQ(U16(image.Bytes, 58), 1u);
  // Only the header field at 58 takes the override; the Image still reports the two entries laid
  // out.
  EXPECT_EQ(image.ExternalTokenCount, 2u);
  EXPECT_EQ(U16(image.Bytes, image.MapEntry(1) + 4), 2u);
}

TEST(GuidTable, DuplicatesAndVendorOnlyEntries) {
  ImageBuilder b;
  b.AllowOdd();
  // AddGuid appends even when the GUID is there already, while InternGuid gives the first match.
  // The map below therefore passes an index, not a GUID, to name the second copy.
  EXPECT_EQ(b.AddGuid(kSpaceA), 0);
  EXPECT_EQ(b.AddGuid(kSpaceA), 1);                                 // a second copy
  const Token variable = b.Variable(kSpaceB, "V", 0, 1, Bytes{1});  // vendor-only GUID, appended
  const Token mapped = b.Data8(3);
  b.Map(mapped, 1, 9);  // the map names the second copy
  EXPECT_EQ(b.InternGuid(kSpaceA), 0);
  const Image image = BuildOk(b);
  EXPECT_EQ(image.GuidCount, 3u);
  EXPECT_EQ(U16(image.Bytes, image.Head(variable) + 8), 2u);
  EXPECT_EQ(U16(image.Bytes, image.MapEntry(0) + 6), 1u);
  EXPECT_EQ(Guid::FromEfi(*reinterpret_cast<const EFI_GUID *>(image.Bytes.data() + image.GuidEntry(1))), kSpaceA);
}

TEST(OddImages, RawDescriptorsAndBitsTheModuleMustTolerate) {
  ImageBuilder b;
  b.AllowOdd();
  // The raw descriptor below has offset 16, so these two header bytes are its value, read low byte
  // first as 0xABCD.
  b.Header().Unused0[16] = 0xCD;
  b.Header().Unused0[17] = 0xAB;
  // Datum size 2, data kind, bit 20 set, offset 16: a value inside the header's free bytes.
  const Token bit20 = b.Raw(0x02100010);
  // An unknown kind with the SKU flag, laid out as a SKU buffer: bit 30 is
  // set, so it owns only a pair.
  const Token unknown_sku = b.BufferSku(4, {{0, Bytes{1}}, {1, Bytes{2}}});
  // KindBits takes the place of the bits that the builder would derive; the elements and the
  // maximum stay as given. The usual run of 1 + 2 entries shrinks to the pair 4, 1, as checked
  // below.
  b.Def(unknown_sku).KindBits = 0xE0000000;
  // An unknown kind without it, typed: no run.
  const Token unknown = b.Data32(0);
  b.Def(unknown).KindBits = 0xC0000000;
  // A raw buffer descriptor without the SKU flag owns a pair of zeros.
  const Token raw_buffer = b.RawArea(0x00000000, Bytes{0xEE, 0xEE});
  // With no elements the run is the maximum alone, 1 + 0 entries, and the SKU list is a count of
  // 0.
  const Token empty = b.Add({.TokenKind = Kind::Data, .MaxSize = 2, .Sku = true});
  const Token neither = b.DataSku(1, {{4, 0x44}, {5, 0x55}});
  const Image image = BuildOk(b);
  const Bytes db = image.WorkingDatabase();

  EXPECT_EQ(U32(db, image.Layout(bit20).DescriptorOffset), 0x02100010u);
  EXPECT_EQ(ResolveToken(db.data(), image.Number(bit20)) & TOKEN_OFFSET_MASK, 16u);
  EXPECT_EQ(U16(db, 16), 0xABCD);
  EXPECT_EQ(image.Layout(unknown_sku).Descriptor >> 28, 0xEu);
  EXPECT_EQ(image.Layout(unknown_sku).Run, (std::vector<std::uint16_t>{4, 1}));
  EXPECT_EQ(image.Layout(unknown).Descriptor, 0xC4000000u | image.Head(unknown));
  EXPECT_FALSE(image.Layout(unknown).RunStart);
  EXPECT_EQ(image.Layout(raw_buffer).Run, (std::vector<std::uint16_t>{0, 0}));
  EXPECT_EQ(U16(db, image.Head(raw_buffer)), 0xEEEE);
  EXPECT_EQ(image.Layout(empty).Run, (std::vector<std::uint16_t>{2}));
  EXPECT_EQ(db[image.SkuList(empty)], 0);
  EXPECT_EQ(db[image.SkuList(neither) + 1], 4);
  ExpectRunsAgreeWithModule(image);

  // A SKU flag with no SKU list behind it leaves the run unknowable.
  ImageBuilder unknowable;
  // The run's length depends on the number of ids in the SKU list, and a raw descriptor brings no
  // list to count them from. The caller must then give the run; Token{0} is the first token added,
  // counted from 0 unlike token numbers.
  unknowable.AllowOdd();
  unknowable.Raw(0x20000040);
  auto refused = unknowable.Build();
  ASSERT_TRUE(refused.IsError());
  EXPECT_NE(refused.GetError().Message.find("give its size run"), std::string::npos);
  unknowable.Def(Token{0}).SizeRun = std::vector<std::uint16_t>{3, 1, 1};
  EXPECT_FALSE(unknowable.Build().IsError());
}

TEST(OddImages, ZeroTailAndHeaderOverrides) {
  ImageBuilder b;
  b.AllowOdd();
  const Token plain = b.Data16(0x55AA);
  // Zero-tail tokens lie past the end of the image, in the order added: 4 bytes at +0, two
  // elements of 2 at +4 and +6, 8 bytes at +8. That makes 16, so the 4 asked for below is only a
  // lower bound.
  const Token tail = b.Add({.TokenKind = Kind::Data, .DatumSize = 4, .ZeroTail = true});
  const Token tail_sku = b.Add(
      {.TokenKind = Kind::Data, .DatumSize = 2, .Sku = true, .ZeroTail = true, .Elements = {{.Sku = 0}, {.Sku = 1}}});
  const Token tail_var = b.Add({.TokenKind = Kind::Variable,
                                .DatumSize = 8,
                                .ZeroTail = true,
                                .Elements = {{.Vendor = kSpaceA, .VariableName = u"T"}}});
  b.Header().ZeroInitLength = 4;
  b.Header().TokenCount = 2;
  b.Header().ImageLength = 0x1234;
  const Image image = BuildOk(b);
  // The length override changes only the header field at 20; Bytes and the Image's own length keep
  // the true size, which the tail offsets are based on.
  EXPECT_EQ(image.Bytes.size(), image.ImageLength);
  EXPECT_LT(image.Value(plain), image.ImageLength);
  EXPECT_EQ(image.Value(tail), image.ImageLength);
  EXPECT_EQ(image.ElementOffset(tail_sku, 1), image.ImageLength + 4 + 2);
  EXPECT_EQ(image.Value(tail_var), image.ImageLength + 8);
  EXPECT_EQ(U32(image.Bytes, image.Head(tail_var) + 4), image.ImageLength + 8);
  EXPECT_EQ(image.ZeroInitLength, 16u);  // grows past the 4 asked for
  EXPECT_EQ(U32(image.Bytes, 24), 16u);
  EXPECT_EQ(U32(image.Bytes, 20), 0x1234u);
  EXPECT_EQ(U16(image.Bytes, 56), 2u);

  ImageBuilder nonzero;
  nonzero.AllowOdd();
  // The tail is not stored in the image, so there is no place for a value other than zero.
  nonzero.Add({.TokenKind = Kind::Data, .DatumSize = 1, .ZeroTail = true, .Elements = {{.Value = {1}}}});
  EXPECT_TRUE(nonzero.Build().IsError());
}

TEST(BuildErrors, NameTheTokenAndTheFault) {
  struct Case {
    const char *what;
    TokenDef def;
    const char *message;
  };
  const Case cases[] = {
      {"value longer than its maximum",
       {.Name = "t", .MaxSize = 2, .Elements = {{.Value = {1, 2, 3}}}},
       "token \"t\": 3 bytes exceed the maximum size 2"},
      {"current size above the maximum",
       {.Name = "t", .MaxSize = 2, .Elements = {{.CurrentSize = 3}}},
       "token \"t\": current size 3 exceeds the maximum size 2"},
      {"typed width 3", {.Name = "t", .DatumSize = 3}, "datum size 3 is not 1, 2, 4 or 8"},
      {"typed string", {.Name = "t", .TokenKind = Kind::String, .DatumSize = 4}, "string tokens are always buffers"},
      {"variable without vendor", {.Name = "t", .TokenKind = Kind::Variable, .DatumSize = 1}, "needs a vendor GUID"},
      {"two values without the SKU flag",
       {.Name = "t", .DatumSize = 1, .Elements = {{}, {}}},
       "2 values given, but a token without the SKU flag has one"},
      {"string in the zero tail", {.Name = "t", .TokenKind = Kind::String, .ZeroTail = true}, "zero tail"},
  };
  for (const Case &c : cases) {
    ImageBuilder b;
    b.Data8(0);
    b.Add(c.def);
    auto result = b.Build();
    ASSERT_TRUE(result.IsError()) << c.what;
    EXPECT_NE(result.GetError().Message.find(c.message), std::string::npos)
        << c.what << ": " << result.GetError().Message;
    // Searching back from position 0 can match only at the start, so the message must open with
    // the token's name.
    EXPECT_EQ(result.GetError().Message.rfind("token \"t\": ", 0), 0u) << c.what;
  }
  ImageBuilder twice;
  twice.Data8(0, "same");
  twice.Data8(1, "same");
  EXPECT_TRUE(twice.Build().IsError());
}

}  // namespace
}  // namespace cfgdb::image
