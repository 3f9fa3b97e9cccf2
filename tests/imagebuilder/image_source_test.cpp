// The TOML image source: the same bytes as the builder calls it stands for,
// and messages that point at the line and field of every mistake.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "imagebuilder/image_source.h"

namespace cfgdb::image {
namespace {

// Compiles TOML board descriptions and checks either the image that comes out or the text of the
// error. The first test compares the bytes of kFullSource with those of an image that
// EquivalentBuilder puts together by hand, so a change to one of the two needs the matching
// change, in the same order, in the other. The mistake tests then run tables of small broken
// sources, each compiled under a made-up file name that the position in the message starts with.
// The remaining tests read sources from a path, follow SKU elements back into the image bytes, and
// compile the example from the documentation.
const char kFullSource[] = R"(
[test]
allow_odd = true

[header]
current_sku = 3
zero_init_length = 8
unused0 = "01 02 03"
unused48 = "ff"

[[guid]]
name = "space"
guid = "3C6A1A48-8D2F-4B7E-9A51-6E0B1C2D3E4F"

[[guid]]
name = "space_again"
guid = "3C6A1A48-8D2F-4B7E-9A51-6E0B1C2D3E4F"

[[token]]
name = "mapped"
kind = "data"
type = "u32"
value = 0xDEADBEEF

[[token]]
name = "flag"
kind = "data"
type = "bool"
value = true

[[token]]
name = "big"
kind = "data"
type = "u64"
value = "0xFFFFFFFFFFFFFFFE"

[[token]]
name = "blob"
kind = "data"
type = "buffer"
max_size = 8
hex = "01 02 03"
current_size = 2

[[token]]
name = "banner"
kind = "string"
max_size = 12
utf16_z = "hi"

[[token]]
name = "rom"
kind = "fixed"
type = "buffer"
max_size = 16
address = 0xFFF00000

[[token]]
name = "setup"
kind = "variable"
type = "u16"
vendor = "space_again"
variable = "Setup"
value_offset = 4
value = 7

[[token]]
name = "lang"
kind = "variable_string"
max_size = 6
vendor = "11111111-2222-3333-4455-66778899AABB"
variable = "Lang"
ascii = "en"

[[token]]
name = "fan"
kind = "data"
type = "u8"
sku = [ { id = 0, value = 1 }, { id = 3, value = 7 } ]

[[token]]
name = "boards"
kind = "string"
max_size = 4
sku = [ { id = 3, ascii = "b3" }, { id = 0, ascii = "b0", current_size = 1 } ]

[[token]]
name = "odd"
kind = "data"
type = "u16"
extra_bits = 0x100000
kind_bits = 0xC0000000

[[token]]
name = "raw"
kind = "raw"
descriptor = 0x02100010

[[map]]
token = "mapped"
space = "space"
number = 5

[[map]]
token = "fan"
space = "space_again"
number = 0x10005
)";

// Repeats kFullSource table by table. GUIDs and tokens are added in source order because later
// entries refer to GUIDs by position and the layout follows the order of tokens. The builder is
// returned unbuilt, so the test can report a failing Build() itself.
ImageBuilder EquivalentBuilder() {
  // Parse gives a result that may be empty. Dereferencing it at once relies on the literal being a
  // well-formed GUID.
  const Guid space = *Guid::Parse("3C6A1A48-8D2F-4B7E-9A51-6E0B1C2D3E4F");
  ImageBuilder b;
  b.Header().CurrentSku = 3;
  b.AllowOdd();
  b.Header().ZeroInitLength = 8;
  // The hex text fills the field from index 0, so "01 02 03" becomes elements 0, 1 and 2. The
  // single byte of unused48 likewise lands at index 0, and a text shorter than the field is
  // accepted.
  b.Header().Unused0[0] = 1;
  b.Header().Unused0[1] = 2;
  b.Header().Unused0[2] = 3;
  b.Header().Unused48[0] = 0xFF;
  // The same GUID goes in twice on purpose. The entries keep separate indexes, 0 for "space" and 1
  // for "space_again", which shows that a name resolves to its own entry and not to the first one
  // with an equal value.
  b.AddGuid(space);
  b.AddGuid(space);
  // The handle is kept because the map entry at the end needs it. Tokens that are neither mapped
  // nor edited later drop theirs.
  const Token mapped = b.Data32(0xDEADBEEF, "mapped");
  b.Bool(true, "flag");
  b.Data64(0xFFFFFFFFFFFFFFFEull, "big");
  // Three bytes are stored but the current size is 2, within a maximum of 8. The three numbers
  // differ so that a mix-up between them would change the image.
  b.Add({.Name = "blob", .MaxSize = 8, .Elements = {{.Value = {1, 2, 3}, .CurrentSize = 2}}});
  // The true asks for a terminator, as utf16_z does: "hi" takes (2 + 1) * 2 = 6 bytes, which fits
  // the maximum of 12.
  b.String(Utf16("hi", true), 12, "banner");
  b.Fixed(0, 0xFFF00000, 16, "rom");
  // VendorIndex 1 is the second GUID entry, the one the source calls "space_again". The default 7
  // is spelled out as two bytes to match the u16 type.
  b.Add({.Name = "setup",
         .TokenKind = Kind::Variable,
         .DatumSize = 2,
         .Elements = {{.Value = Le(7, 2), .VendorIndex = 1, .VariableName = u"Setup", .ValueOffset = 4}}});
  // The source writes this vendor as a GUID and not as a [[guid]] name, so the builder is given
  // the value itself where the token above used an index.
  b.VariableString(*Guid::Parse("11111111-2222-3333-4455-66778899AABB"), "Lang", 0, Ascii("en"), 6, "lang");
  // A width of one byte, then pairs of SKU id and value: SKU 0 holds 1 and SKU 3 holds 7.
  const Token fan = b.DataSku(1, {{0, 1}, {3, 7}}, "fan");
  // SKU 3 stands before SKU 0 here just as in the source. Keep the order when editing either side,
  // since the test compares whole images.
  b.Add({.Name = "boards",
         .TokenKind = Kind::String,
         .MaxSize = 4,
         .Sku = true,
         .Elements = {{.Sku = 3, .Value = Ascii("b3")}, {.Sku = 0, .Value = Ascii("b0"), .CurrentSize = 1}}});
  // The source gives this token no value, which stands for zero.
  const Token odd = b.Data16(0, "odd");
  // Def gives access to the definition already held by the builder, so these assignments change
  // the token after it was added. They must come before Build().
  b.Def(odd).ExtraBits = 0x100000;
  b.Def(odd).KindBits = 0xC0000000;
  b.Raw(0x02100010, {}, "raw");
  // The second argument is the GUID index: 0 for "space", then 1 for "space_again". The third is
  // the number within that space.
  b.Map(mapped, 0, 5);
  b.Map(fan, 1, 0x10005);
  return b;
}

// Equality of the whole byte vector covers the source fields at once. The checks after it look at
// what bytes alone do not show, namely the names and the listing.
TEST(ImageSource, CompilesToTheSameBytesAsTheBuilderCalls) {
  auto compiled = CompileSource(kFullSource, "full.toml");
  // The message after << is evaluated only when the assertion fails, so GetError() is not called
  // on a good result.
  ASSERT_FALSE(compiled.IsError()) << compiled.GetError().Message;
  auto built = EquivalentBuilder().Build();
  ASSERT_FALSE(built.IsError()) << built.GetError().Message;
  EXPECT_EQ(compiled.Value().Bytes, built.Value().Bytes);
  EXPECT_EQ(compiled.Value().ZeroInitLength, 8u);
  // Names carry through to the layout, external tokens numbered last.
  ASSERT_EQ(compiled.Value().Tokens.size(), 12u);
  // Twelve tokens are declared and two of them, mapped and fan, appear in [[map]]. The ten others
  // keep their order at indexes 0 to 9, which puts raw at 9, and the mapped ones follow at 10 and
  // 11.
  EXPECT_EQ(compiled.Value().Tokens[9].Name, "raw");
  EXPECT_EQ(compiled.Value().Tokens[10].Name, "mapped");
  EXPECT_EQ(compiled.Value().Tokens[11].Name, "fan");
  const std::string listing = compiled.Value().Describe();
  // The listing counts from 1, so index 11 is shown as token 12.
  EXPECT_NE(listing.find("token 12 fan data+sku external"), std::string::npos) << listing;
}

// Each kind of mistake, with the line and field the message must name.
TEST(ImageSource, MistakesNameFileLineAndField) {
  // Rows match by substring, so an expected text may leave out the position or the tail of the
  // message.
  struct Case {
    const char *what;
    const char *source;
    const char *expected;  // substring of the message
  };
  const Case cases[] = {
      {"TOML syntax", "[[token]]\nname = \"a\"\nkind = \n", "bad.toml:3:"},
      {"unknown top-level table", "[tokens]\n", "bad.toml:1:2: field \"tokens\": unknown table"},
      {"unknown token field", "[[token]]\nname = \"a\"\nkind = \"data\"\ntype = \"u8\"\nvalu = 1\n",
       "bad.toml:5:1: token \"a\": field \"valu\": unknown field"},
      {"missing name", "[[token]]\nkind = \"data\"\n", "bad.toml:1:1: token: field \"name\": missing"},
      {"unknown kind", "[[token]]\nname = \"a\"\nkind = \"dta\"\n",
       "bad.toml:3:8: token \"a\": field \"kind\": unknown kind \"dta\""},
      {"unknown type", "[[token]]\nname = \"a\"\nkind = \"data\"\ntype = \"u24\"\n",
       "bad.toml:4:8: token \"a\": field \"type\": unknown type \"u24\""},
      {"missing type", "[[token]]\nname = \"a\"\nkind = \"data\"\n", "token \"a\": field \"type\": missing"},
      {"value out of range", "[[token]]\nname = \"a\"\nkind = \"data\"\ntype = \"u8\"\nvalue = 256\n",
       "bad.toml:5:9: token \"a\": field \"value\": 0x100 exceeds the largest value 0xff"},
      {"negative value", "[[token]]\nname = \"a\"\nkind = \"data\"\ntype = \"u8\"\nvalue = -1\n",
       "field \"value\": must not be negative"},
      {"value of the wrong type", "[[token]]\nname = \"a\"\nkind = \"data\"\ntype = \"u8\"\nvalue = 1.5\n",
       "bad.toml:5:9: token \"a\": field \"value\": expected a number"},
      {"malformed hex", "[[token]]\nname = \"a\"\nkind = \"data\"\ntype = \"buffer\"\nhex = \"0x12\"\n",
       "bad.toml:5:7: token \"a\": field \"hex\": expected hex bytes"},
      {"value for a buffer", "[[token]]\nname = \"a\"\nkind = \"data\"\ntype = \"buffer\"\nvalue = 1\n",
       "field \"value\": a buffer takes hex"},
      {"field of another kind", "[[token]]\nname = \"a\"\nkind = \"data\"\ntype = \"u8\"\naddress = 1\n",
       "bad.toml:5:11: token \"a\": field \"address\": only fixed-address tokens"},
      {"two byte fields", "[[token]]\nname = \"a\"\nkind = \"string\"\nhex = \"00\"\nascii = \"x\"\n",
       "give only one of"},
      {"bad GUID", "[[guid]]\nguid = \"not-a-guid\"\n",
       "bad.toml:2:8: guid: field \"guid\": \"not-a-guid\" is not a GUID"},
      {"unknown vendor", "[[token]]\nname = \"a\"\nkind = \"variable\"\ntype = \"u8\"\nvendor = \"nowhere\"\n",
       "bad.toml:5:10: token \"a\": field \"vendor\": \"nowhere\" is neither a [[guid]] name nor a GUID"},
      {"variable without vendor", "[[token]]\nname = \"a\"\nkind = \"variable\"\ntype = \"u8\"\nvariable = \"V\"\n",
       "token \"a\": field \"vendor\": missing"},
      {"sku element without id", "[[token]]\nname = \"a\"\nkind = \"data\"\ntype = \"u8\"\nsku = [ { value = 1 } ]\n",
       "bad.toml:5:9: token \"a\": field \"sku.id\": missing"},
      {"unknown sku field", "[[token]]\nname = \"a\"\nkind = \"data\"\ntype = \"u8\"\nsku = [ { id = 0, vlue = 1 } ]\n",
       "bad.toml:5:19: token \"a\": field \"sku.vlue\": unknown field"},
      {"duplicate token name",
       "[[token]]\nname = \"a\"\nkind = \"data\"\ntype = \"u8\"\n[[token]]\nname = \"a\"\nkind = \"data\"\n",
       "bad.toml:6:8: token \"a\": field \"name\": defined twice"},
      {"map to an unknown token",
       "[[map]]\ntoken = \"ghost\"\nspace = \"3C6A1A48-8D2F-4B7E-9A51-6E0B1C2D3E4F\"\nnumber = 1\n",
       "bad.toml:2:9: map entry 1: field \"token\": no token is named \"ghost\""},
      {"map without number",
       "[[token]]\nname = \"a\"\nkind = \"data\"\ntype = \"u8\"\n[[map]]\ntoken = \"a\"\nspace_index = 0\n",
       "bad.toml:5:1: map entry 1: field \"number\": missing"},
      {"header byte field too long", "[header]\nunused48 = \"00 00 00 00 00 00 00 00 00\"\n",
       "bad.toml:2:12: header: field \"unused48\": 9 bytes given, room for 8"},
      {"token table inside the header", "[test]\nallow_odd = true\n[header]\nfirst_table_offset = 62\n",
       "bad.toml:4:22: header: field \"first_table_offset\": 62 would put the token table inside the 63-byte header"},
      {"a value longer than max_size",
       "[[token]]\nname = \"a\"\nkind = \"data\"\ntype = \"u8\"\n\n[[token]]\nname = \"b\"\nkind = \"data\"\n"
       "type = \"buffer\"\nmax_size = 1\nhex = \"01 02\"\n",
       "bad.toml:11:7: token \"b\": field \"hex\": 2 bytes exceed the maximum size 1"},
  };
  for (const Case &c : cases) {
    auto result = CompileSource(c.source, "bad.toml");
    // ASSERT leaves the whole test at the first source that compiles against expectation, because
    // there is then no message to compare. A wrong message only fails its own row and the loop
    // goes on.
    ASSERT_TRUE(result.IsError()) << c.what;
    EXPECT_NE(result.GetError().Message.find(c.expected), std::string::npos)
        << c.what << "\n  got: " << result.GetError().Message;
  }
}

// Every refusal names its line and column, the field, and the SKU element
// it stands in; number faults are worded alike for every width.
TEST(ImageSource, RefusalsNameLineFieldAndSku) {
  const std::string A = "[[token]]\nname = \"a\"\n";  // lines 1 and 2
  // Messages here are compared in full. When a token has SKU elements the message adds the id, and
  // a field missing from both element and token is reported at the element's brace, as in 6:9.
  // Without max_size the longest value sets the limit: hex "01" gives 1, so a current_size of 3 is
  // refused. The integer 18446744073709551615 fails in the TOML parser itself, hence the position
  // 5:29 just past its 20 digits, which begin at column 9. Numbers may be given as text, so "300"
  // is read and refused as 0x12c, but a bool does not take the text "true".
  const struct {
    std::string Fields;  // lines 3 on
    const char *Message;
  } Cases[] = {
      {"kind = \"fixed\"\ntype = \"u8\"\n", "m.toml:1:1: token \"a\": field \"address\": missing"},
      {"kind = \"fixed\"\ntype = \"u8\"\nsku = [ { id = 0, address = 1 },\n        { id = 3 } ]\n",
       "m.toml:6:9: token \"a\", SKU 3: field \"address\": missing in this SKU element and on the token"},
      {"kind = \"fixed\"\ntype = \"u8\"\nsku = [ { id = 0, address = 4 }, { id = 3, address = 0 } ]\n",
       "m.toml:5:54: token \"a\", SKU 3: field \"address\": a fixed-address value needs its address (0 reads nothing)"},
      {"kind = \"string\"\nmax_size = 2\nascii = \"abc\"\n",
       "m.toml:5:9: token \"a\": field \"ascii\": 3 bytes exceed the maximum size 2"},
      {"kind = \"string\"\nmax_size = 2\nsku = [ { id = 0, ascii = \"abc\" } ]\n",
       "m.toml:5:27: token \"a\", SKU 0: field \"ascii\": 3 bytes exceed the maximum size 2"},
      {"kind = \"data\"\ntype = \"buffer\"\nsku = [ { id = 0, hex = \"01\", current_size = 3 } ]\n",
       "m.toml:5:46: token \"a\", SKU 0: field \"current_size\": current size 3 exceeds the maximum size 1, the "
       "longest value, as no max_size is given"},
      {"kind = \"data\"\ntype = \"buffer\"\nmax_size = 2\ncurrent_size = 3\n",
       "m.toml:6:16: token \"a\": field \"current_size\": current size 3 exceeds the maximum size 2"},
      {"kind = \"data\"\ntype = \"u32\"\nvalue = 0x100000000\n",
       "m.toml:5:9: token \"a\": field \"value\": 0x100000000 exceeds the largest value 0xffffffff"},
      {"kind = \"data\"\ntype = \"u64\"\nvalue = \"0x10000000000000000\"\n",
       "m.toml:5:9: token \"a\": field \"value\": 0x10000000000000000 exceeds the largest value 0xffffffffffffffff"},
      {"kind = \"data\"\ntype = \"u8\"\nsku = [ { id = 0, value = \"300\" } ]\n",
       "m.toml:5:27: token \"a\", SKU 0: field \"value\": 0x12c exceeds the largest value 0xff"},
      {"kind = \"data\"\ntype = \"u64\"\nvalue = 18446744073709551615\n",
       "m.toml:5:29: Error while parsing decimal integer: '18446744073709551615' is not representable in 64 bits (a "
       "TOML integer is signed; write a larger value as a string, such as \"0xFFFFFFFFFFFFFFFF\")"},
      {"kind = \"data\"\ntype = \"bool\"\nvalue = \"true\"\n",
       "m.toml:5:9: token \"a\": field \"value\": a bool takes true, false, 1 or 0, not the text \"true\""},
      {"kind = \"data\"\ntype = \"bool\"\nvalue = 1.0\n",
       "m.toml:5:9: token \"a\": field \"value\": a bool takes true, false, 1 or 0"},
      {"kind = \"data\"\ntype = \"bool\"\nsku = [ { id = 0, value = 2 } ]\n",
       "m.toml:5:27: token \"a\", SKU 0: field \"value\": 2 is no bool: a bool takes true, false, 1 or 0"},
      {"kind = \"string\"\nzero_tail = true\n",
       "m.toml:4:13: token \"a\": field \"zero_tail\": only data and variable values can lie in the zero tail"},
      {"kind = \"data\"\ntype = \"u8\"\nzero_tail = true\nsku = [ { id = 0, value = 1 } ]\n",
       "m.toml:6:27: token \"a\", SKU 0: field \"value\": the value lies in the zero tail, which holds only zeros"},
      {"kind = \"variable\"\ntype = \"u8\"\nvariable = \"V\"\nsku = [ { id = 0 } ]\n",
       "m.toml:6:9: token \"a\", SKU 0: field \"vendor\": missing in this SKU element and on the token"},
      {"kind = \"variable\"\ntype = \"u8\"\nvendor = \"3C6A1A48-8D2F-4B7E-9A51-6E0B1C2D3E4F\"\n"
       "sku = [ { id = 0, variable = \"\" } ]\n",
       "m.toml:6:30: token \"a\", SKU 0: field \"variable\": an empty name finds no variable"},
  };
  for (const auto &Case : Cases) {
    const ErrorOr<Image> Compiled = CompileSource(A + Case.Fields, "m.toml");
    ASSERT_TRUE(Compiled.IsError()) << Case.Fields;
    // Equality, unlike the substring search in the previous test, so any rewording of a message
    // has to be repeated in the table.
    EXPECT_EQ(Compiled.GetError().Message, Case.Message);
  }
}

// Names become C macros in the consumer header and words in scripts: a C
// identifier that is no keyword, unique ignoring case.
TEST(ImageSource, NamesAreCIdentifiersUniqueIgnoringCase) {
  const auto Token = [](const std::string &Name) {
    return "[[token]]\nname = \"" + Name + "\"\nkind = \"data\"\ntype = \"u8\"\n";
  };
  // Names close to the refused ones: "Int" differs from the keyword by case, "bool_" by its
  // ending, and "null" is refused for a GUID but allowed for a token.
  for (const char *Name : {"a", "_", "_x9", "Boot_Timeout2", "null", "Int", "bool_"}) {
    const ErrorOr<Image> Compiled = CompileSource(Token(Name), "names.toml");
    EXPECT_FALSE(Compiled.IsError()) << Name << ": " << Compiled.GetError().Message;
  }
  // The common ending of several messages below, kept once so that a change of wording is made in
  // one place.
  const char kNoIdentifier[] = "is no C identifier: a name is a letter or _ followed by letters, digits and _";
  const struct {
    std::string Source;
    std::string Message;
  } Refused[] = {
      {Token(""), "names.toml:2:8: token \"\": field \"name\": a name is not empty"},
      {Token("boot timeout"),
       std::string("names.toml:2:8: token \"boot timeout\": field \"name\": \"boot timeout\" ") + kNoIdentifier},
      {Token("\u00fcn\u00ef"),
       std::string("names.toml:2:8: token \"\u00fcn\u00ef\": field \"name\": \"\u00fcn\u00ef\" ") + kNoIdentifier},
      {Token("1"), std::string("names.toml:2:8: token \"1\": field \"name\": \"1\" ") + kNoIdentifier},
      {Token("a-b"), std::string("names.toml:2:8: token \"a-b\": field \"name\": \"a-b\" ") + kNoIdentifier},
      // Control bytes and quotes are shown escaped, never sent to the terminal.
      {Token("\\u001b[2Ja\\n\\\"b\\u0000"),
       std::string("names.toml:2:8: token \"\\u001B[2Ja\\u000A\\\"b\\u0000\": field \"name\": "
                   "\"\\u001B[2Ja\\u000A\\\"b\\u0000\" ") +
           kNoIdentifier},
      {"[[token]]\nname = \"a\"\n\"\\u0007\" = 1\n", "names.toml:3:1: token \"a\": field \"\\u0007\": unknown field"},
      {Token("int"), "names.toml:2:8: token \"int\": field \"name\": \"int\" is a C keyword"},
      {Token("_Bool"), "names.toml:2:8: token \"_Bool\": field \"name\": \"_Bool\" is a C keyword"},
      {Token("boot") + Token("boot"),
       "names.toml:6:8: token \"boot\": field \"name\": defined twice (first at names.toml:2:8)"},
      {Token("boot") + Token("BOOT"),
       "names.toml:6:8: token \"BOOT\": field \"name\": \"BOOT\" and \"boot\" at names.toml:2:8 differ only in "
       "case; names are unique ignoring case, as the header's macros are"},
      {"[[guid]]\nname = \"board\"\nguid = \"3C6A1A48-8D2F-4B7E-9A51-6E0B1C2D3E4F\"\n[[guid]]\nname = \"Board\"\n"
       "guid = \"3C6A1A48-8D2F-4B7E-9A51-6E0B1C2D3E40\"\n",
       "names.toml:5:8: guid \"Board\": field \"name\": \"Board\" and \"board\" at names.toml:2:8 differ only in case; "
       "names are unique ignoring case, as the header's macros are"},
      {"[[guid]]\nname = \"space 1\"\nguid = \"3C6A1A48-8D2F-4B7E-9A51-6E0B1C2D3E4F\"\n",
       std::string("names.toml:2:8: guid \"space 1\": field \"name\": \"space 1\" ") + kNoIdentifier},
      {"[[guid]]\nname = \"null\"\nguid = \"3C6A1A48-8D2F-4B7E-9A51-6E0B1C2D3E4F\"\n",
       "names.toml:2:8: guid \"null\": field \"name\": \"null\" means no GUID in a script; choose another name"},
  };
  for (const auto &Case : Refused) {
    const ErrorOr<Image> Compiled = CompileSource(Case.Source, "names.toml");
    ASSERT_TRUE(Compiled.IsError()) << Case.Source;
    EXPECT_EQ(Compiled.GetError().Message, Case.Message);
  }
}

// With no text read there is no line to point at, so the message has the path alone in front.
TEST(ImageSource, MissingFileIsAMessage) {
  auto result = CompileSourceFile("/nonexistent/board.toml");
  ASSERT_TRUE(result.IsError());
  EXPECT_EQ(result.GetError().Message, "/nonexistent/board.toml: cannot be read");
}

// An endless file is refused at the bound instead of being read whole.
TEST(ImageSource, EndlessFileIsRefusedAtTheBound) {
  // This device delivers zero bytes without end, so the reader has to stop by counting what it has
  // read. The bound is 16 * 1024 * 1024 = 16777216 bytes. The test needs a system that provides
  // this path.
  auto result = CompileSourceFile("/dev/zero");
  ASSERT_TRUE(result.IsError());
  EXPECT_EQ(result.GetError().Message, "/dev/zero: larger than 16777216 bytes");
}

// The first element has no variable of its own and takes "Board" from the token, while the second
// replaces it with "Other". Both take the vendor from the token.
TEST(ImageSource, SkuElementsInheritTokenFields) {
  auto result = CompileSource(R"(
[[token]]
name = "v"
kind = "variable"
type = "u8"
vendor = "11111111-2222-3333-4455-66778899AABB"
variable = "Board"
sku = [ { id = 0, value = 1 }, { id = 2, value = 2, variable = "Other" } ]
)",
                              "inherit.toml");
  ASSERT_FALSE(result.IsError()) << result.GetError().Message;
  // A reference into result, which therefore has to outlive it.
  const TokenLayout &token = result.Value().Tokens[0];
  ASSERT_EQ(token.Elements.size(), 2u);
  // PoolName counts from the start of the string pool, so the pool's own offset is added to get a
  // position in the image. It is dereferenced unchecked, which holds because both elements name a
  // variable.
  const auto name_at = [&](std::size_t p) { return result.Value().StringPool + *token.Elements[p].PoolName; };
  // Twelve bytes are five UTF-16 letters and the terminator, (5 + 1) * 2. "Other" has the same
  // length, so the second check uses the same number.
  EXPECT_EQ(Bytes(result.Value().Bytes.begin() + name_at(0), result.Value().Bytes.begin() + name_at(0) + 12),
            Utf16("Board", true));
  EXPECT_EQ(Bytes(result.Value().Bytes.begin() + name_at(1), result.Value().Bytes.begin() + name_at(1) + 12),
            Utf16("Other", true));
  // Value is an offset into the image, and the byte found there is the second element's value.
  EXPECT_EQ(result.Value().Bytes[token.Elements[1].Value], 2);
}

}  // namespace
}  // namespace cfgdb::image

namespace cfgdb::image {
namespace {

// The image source document's example and its --layout sample agree.
TEST(ImageSource, TheDocumentsLayoutSampleIsWhatItsExampleCompilesTo) {
  // The path comes from the build as a macro. A file that cannot be opened yields an empty string
  // here, which the ASSERT_FALSE checks below turn into a failure.
  const std::string doc = [] {
    std::ifstream in(CFGDB_IMAGE_SOURCE_DOC);
    // Stream buffer iterators keep spaces and newlines, which the exact comparison at the end
    // depends on. The empty braces are the end-of-stream iterator.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // Returns the text between an opening fence and the next three backticks, or an empty string if
  // either is not found. The newline before the closing fence stays in the result.
  auto block = [&doc](const std::string &fence, std::size_t from) {
    const std::size_t begin = doc.find(fence, from);
    const std::size_t end = begin == std::string::npos ? begin : doc.find("```", begin + fence.size());
    return end == std::string::npos ? std::string() : doc.substr(begin + fence.size(), end - begin - fence.size());
  };
  const std::string example = block("```toml\n", 0);
  // The fence includes the first word of the listing, so a bare closing fence or some other plain
  // block is not taken for the sample. If the heading is gone, the search starts at npos, finds
  // nothing and gives an empty string.
  const std::string layout = block("```\ntoken ", doc.find("## `cfgdb compile --layout`"));
  ASSERT_FALSE(example.empty());
  ASSERT_FALSE(layout.empty());
  auto compiled = CompileSource(example, "example.toml");
  ASSERT_FALSE(compiled.IsError()) << compiled.GetError().Message;
  // The word "token " was consumed as part of the fence and is put back before comparing.
  // Describe() has to match to the last newline, so a change to its format means updating the
  // document as well.
  EXPECT_EQ("token " + layout, compiled.Value().Describe());
}

}  // namespace
}  // namespace cfgdb::image
