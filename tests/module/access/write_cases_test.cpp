// One table of writes over every outcome a setter can have: each row names
// the member, the token, the size, and what must follow: the status, the
// size the caller sees afterwards, which set callbacks ran with which
// arguments, and whether the working database changed (and exactly how).
//
// Every token of the fixture image has recording callbacks in slots 0 and 5
// of its row, written there as outside code would. The plain local tokens
// are also reached through the external map, so a GUID write of one of them
// shows both callback runs: the GUID run before the size check and the
// NULL-GUID run after it.
#include <cfgdb/config_ppi.h>
#include <cfgdb_format/le_bytes.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "imagebuilder/image_builder.h"
#include "tests/support/callback_recorder.h"
#include "tests/support/started_module.h"

namespace cfgdb::test {
namespace {

using image::Bytes;
using image::Guid;
using image::ImageBuilder;
using image::Kind;
using image::Token;

const Guid kSpace = *Guid::Parse("5A1C0F3E-2B47-4D69-8E10-7C3B9A4D2E61");
const Guid kVendor = *Guid::Parse("0B6E2D71-94C3-4F08-A5B2-3D8E1F6C7A90");
// No map entry or variable uses this GUID, so a lookup under it fails at the GUID, whatever the
// number.
const Guid kStranger = *Guid::Parse("E3D2C1B0-A9F8-4E7D-8C6B-5A4938271605");

// External numbers: a plain local token T is mapped as 0x100 + T; the
// tokens above the plain range have numbers of their own.
constexpr UINTN kPlainBase = 0x100;
// These lie above the range kPlainBase + T can reach: the 22 plain tokens take 0x101 to 0x116.
constexpr UINTN kExternal32 = 0x200;
constexpr UINTN kExternalBuffer = 0x201;
constexpr UINTN kExternalFixed = 0x202;
constexpr UINTN kUnmapped = 0x999;

// The buffer must cover the largest size a callback gets to see. That is 40, in a row whose GUID
// run comes before the size is refused. Rows passing 99 or 0xFFFFFFFF are turned away before a
// callback or a store could read the buffer.
constexpr UINTN kWriterBytes = 64;

enum class Path { Local, External };
enum class Setter { U8, Bool, U16, U32, U64, Ptr };
// GuidOnly belongs to GUID writes that fail the size check. All means the write got past that
// check; which runs it then stands for depends on the path and the token: both runs for a GUID
// write of a plain token, the NULL-GUID run alone for a local write of one, and no NULL-GUID run
// for a token above the plain range.
enum class Runs { None, GuidOnly, All };
enum class Effect { Unchanged, Stored };
enum class Space { Mapped, Stranger, Null };

// An aggregate whose first seven fields are given in each row. The others have defaults and are
// set through the modifiers, which return changed copies so that they can be chained inside the
// table's initializer.
struct WriteCase {
  const char *Name;
  Path Via;
  Setter With;
  const char *Token;  // a token of the fixture; nullptr: Number names it
  EFI_STATUS Status;
  Runs Callbacks;
  Effect Db;
  UINTN Size = 0;                 // Ptr: the size passed
  UINTN SizeAfter = 0;            // Ptr: the size the caller sees afterwards
  std::optional<UINTN> Sku = {};  // SetSku before the write
  // Also selects the size entry that must change, since the value and its current size are kept
  // per list position.
  std::size_t Position = 0;       // SKU list position the write lands in
  UINTN Number = 0;               // without Token: local or external number
  Space In = Space::Mapped;
  bool NullData = false;
  bool NullSize = false;

  // Modifiers for the rows that need more than the common fields.
  WriteCase Sized(UINTN Given, UINTN After) const {
    // The two sizes differ just where a write is refused for exceeding the maximum: Sized(9, 8)
    // passes 9 and expects 8 back.
    WriteCase C = *this;
    C.Size = Given;
    C.SizeAfter = After;
    return C;
  }
  // At is a list position, not an id. UnderSku(9, 1) on skubuf means that 9 is unlisted and the
  // write falls back to SKU 0, which is second in that token's list.
  WriteCase UnderSku(UINTN Id, std::size_t At = 0) const {
    WriteCase C = *this;
    C.Sku = Id;
    C.Position = At;
    return C;
  }
  // The number serves as the local or the external one, depending on the row's path. Such a row
  // has no token name, so it cannot expect Stored: that branch looks the token up by name.
  WriteCase ByNumber(UINTN N) const {
    WriteCase C = *this;
    C.Number = N;
    return C;
  }
  WriteCase InSpace(Space S) const {
    WriteCase C = *this;
    C.In = S;
    return C;
  }
  // With a size above 0 the write must be refused; with size 0 there is nothing to read and it
  // succeeds.
  WriteCase WithoutData() const {
    WriteCase C = *this;
    C.NullData = true;
    return C;
  }
  // The row may still carry sizes from Sized, but the size check after the call is skipped because
  // the member never got the variable.
  WriteCase WithoutSize() const {
    WriteCase C = *this;
    C.NullSize = true;
    return C;
  }
};

std::ostream &operator<<(std::ostream &Out, const WriteCase &Case) { return Out << Case.Name; }

// The values the value setters write; each differs from every initial value.
constexpr std::uint8_t kValue8 = 0xA7;
// The bytes within each wider value differ from one another, so a swapped byte order or a
// truncated store shows: this one must be stored as C5 B6.
constexpr std::uint16_t kValue16 = 0xB6C5;
constexpr std::uint32_t kValue32 = 0xD4E3F2A1;
constexpr std::uint64_t kValue64 = 0x8877665544332211ull;

// Gives the bytes in the little-endian order the database stores. The length matters as well: it
// is the size the callbacks are expected to receive. A Ptr write has no fixed value, so its bytes
// are taken from the writer's buffer and the result here is empty.
Bytes ValueBytes(Setter With) {
  switch (With) {
    case Setter::U8:
      return image::Le(kValue8, 1);
    case Setter::Bool:
      return {TRUE};
    case Setter::U16:
      return image::Le(kValue16, 2);
    case Setter::U32:
      return image::Le(kValue32, 4);
    case Setter::U64:
      return image::Le(kValue64, 8);
    case Setter::Ptr:
      break;
  }
  return {};
}

// Runs from 0xC0 to 0xFF without wrapping (0xC0 + 63 = 0xFF). The buffer and string tokens start
// with bytes below 0xC0, so a stored byte cannot be mistaken for an initial one.
std::array<std::uint8_t, kWriterBytes> WriterBuffer() {
  std::array<std::uint8_t, kWriterBytes> Buffer{};
  for (std::size_t I = 0; I < Buffer.size(); ++I) {
    Buffer[I] = static_cast<std::uint8_t>(0xC0 + I);
  }
  return Buffer;
}

struct Fixture {
  image::Image Image;
  std::map<std::string, Token> Tokens;
  // Local numbers 1 to PlainCount have the NULL-GUID callback run; writes to higher numbers go
  // without it.
  UINTN PlainCount = 0;

  // Throws for a name that MakeFixture did not register, so a misspelled row fails instead of
  // testing another token.
  UINTN Number(const std::string &Name) const { return Image.Number(Tokens.at(Name)); }
  bool IsPlain(UINTN Local) const { return Local >= 1 && Local <= PlainCount; }
  // For an "above" token the result is a number that no map entry holds. That does no harm,
  // because the row naming one is a local write and does not use it.
  UINTN ExternalNumber(const std::string &Name) const {
    if (Name == "ext32") return kExternal32;
    if (Name == "extbuf") return kExternalBuffer;
    if (Name == "extfix") return kExternalFixed;
    return kPlainBase + Number(Name);
  }
};

// Every kind, typed and buffer, with and without the SKU flag, plus kinds
// outside the five and one string whose current size exceeds its maximum.
Fixture MakeFixture() {
  ImageBuilder B;
  Fixture F;
  // Registers the handle under the name the table's rows use. The size of this map is later taken
  // as the token count, so the names must be unique.
  auto Named = [&F](const char *Name, Token T) { F.Tokens[Name] = T; };
  // The order matters: d32 is the fourth token and buf the sixth, and the rows for a null or
  // unknown GUID use kPlainBase + 4 and + 6. Those numbers are mapped in kSpace, which leaves the
  // GUID as the sole reason for the failure.
  Named("d8", B.Data8(0x01, "d8"));
  Named("bool", B.Bool(false, "bool"));
  Named("d16", B.Data16(0x0102, "d16"));
  Named("d32", B.Data32(0x01020304, "d32"));
  Named("d64", B.Data64(0x0102030405060708ull, "d64"));
  // Current size 4 and maximum 8 differ on purpose: a value write must match the first, a buffer
  // write must not exceed the second.
  Named("buf", B.Buffer({0x11, 0x12, 0x13, 0x14}, 8, "buf"));
  // Initial bytes beyond the current size show that a write adds no terminator.
  Named("str", B.Add({.Name = "str",
                      .TokenKind = Kind::String,
                      .MaxSize = 8,
                      .Elements = {{.Value = image::Ascii("wxyzWXYZ"), .CurrentSize = 4}}}));
  // A datum size of 4 makes this a typed token, while the 0 in the next line makes a buffer whose
  // maximum is 8.
  Named("fix32", B.Fixed(4, 0x00800000, 0, "fix32"));
  Named("fixbuf", B.Fixed(0, 0x00800010, 8, "fixbuf"));
  Named("var32", B.Variable(kVendor, "Var32", 0, 4, image::Le(0x21222324, 4), 0, "var32"));
  Named("varbuf", B.Variable(kVendor, "VarBuf", 0, 0, {0x31, 0x32, 0x33, 0x34}, 8, "varbuf"));
  Named("varstr", B.VariableString(kVendor, "VarStr", 0, image::Ascii("vstr"), 8, "varstr"));
  const Token Odd32 = B.Data32(0x41424344, "odd32");
  // Overriding the bits after the token was added keeps its data storage and size, so a write
  // passes the lookup and the size check and fails at the choice by kind.
  B.Def(Odd32).KindBits = 0xC0000000u;
  Named("odd32", Odd32);
  const Token OddBuf = B.Buffer({0x51, 0x52, 0x53, 0x54}, 8, "oddbuf");
  B.Def(OddBuf).KindBits = 0x50000000u;
  Named("oddbuf", OddBuf);
  const Token SkuOdd = B.DataSku(4, {{0, 0x61626364}}, "skuodd32");
  // The override replaces the SKU flag along with the kind, so the flag has to be put back for the
  // token to keep its SKU list.
  B.Def(SkuOdd).KindBits = 0xC0000000u | TOKEN_FLAG_SKU;
  Named("skuodd32", SkuOdd);
  const Token SkuOddBuf = B.BufferSku(4, {{0, {0x65, 0x66, 0x67, 0x68}}}, "skuoddbuf");
  B.Def(SkuOddBuf).KindBits = 0xC0000000u | TOKEN_FLAG_SKU;
  Named("skuoddbuf", SkuOddBuf);
  // SKU 0 is at position 0 here and SKU 3 at position 1. The next two tokens list SKU 0 second, so
  // a fallback that merely took the first element would write to the wrong place there.
  Named("sku16", B.DataSku(2, {{0, 0x7172}, {3, 0x7374}}, "sku16"));
  // The two elements also differ in current size, 4 for SKU 3 and 2 for SKU 0. A 2-byte value
  // write under an unlisted SKU therefore passes the size check just when the size, too, is taken
  // from SKU 0.
  Named("skubuf", B.BufferSku(4, {{3, {0x81, 0x82, 0x83, 0x84}}, {0, {0x85, 0x86}}}, "skubuf"));
  Named("skustr", B.StringSku(8, {{5, image::Ascii("five")}, {0, image::Ascii("zero")}}, "skustr"));
  Named("skufix", B.Add({.Name = "skufix",
                         .TokenKind = Kind::Fixed,
                         .DatumSize = 4,
                         .Sku = true,
                         .Elements = {{.Sku = 0, .Address = 0x00800020}}}));
  Named("skuvar", B.Add({.Name = "skuvar",
                         .TokenKind = Kind::Variable,
                         .DatumSize = 4,
                         .Sku = true,
                         .Elements = {{.Sku = 0,
                                       .Value = image::Le(0x91929394, 4),
                                       .Vendor = kVendor,
                                       .VariableName = image::Utf16String("SkuVar")}}}));
  // Current size 8 above the maximum 4: a value write of 8 bytes passes the
  // size check and is refused when the size is recorded.
  const Token BadStr = B.String(image::Ascii("bad!"), 4, "badstr");
  // A size run holds the maximum first and then one current size per list position, so this reads
  // as maximum 4, current 8.
  B.Def(BadStr).SizeRun = std::vector<std::uint16_t>{4, 8};
  Named("badstr", BadStr);

  // Taken before the tokens below are added, so it is both the number of plain tokens and the
  // number of raw map entries that follow.
  const std::size_t Plain = F.Tokens.size();
  // Each plain local token is mapped too. Every map entry counts in
  // ExternalTokenCount, so as many tokens as there are such entries lie above
  // the plain range without a map entry of their own: local writes to them
  // run no callbacks.
  for (std::size_t I = 0; I < Plain; ++I) {
    // With 22 plain tokens there are 22 of these and 3 mapped ones, 47 in all. The map has 22 + 3
    // = 25 entries, and 47 - 25 = 22 gives back exactly the plain range. Adding a plain token
    // keeps the balance, since the loop adds one here as well.
    const std::string Name = "above" + std::to_string(I);
    Named(Name.c_str(), B.Data8(0xE0, Name));
  }
  const Token Ext32 = B.Data32(0x0A0B0C0D, "ext32");
  const Token ExtBuf = B.Buffer({0x1A, 0x1B, 0x1C, 0x1D}, 8, "extbuf");
  const Token ExtFix = B.Fixed(4, 0x00800030, 0, "extfix");
  Named("ext32", Ext32);
  Named("extbuf", ExtBuf);
  Named("extfix", ExtFix);
  const std::uint16_t SpaceIndex = B.InternGuid(kSpace);
  for (std::size_t Local = 1; Local <= Plain; ++Local) {
    // MapRaw adds an entry without moving the token, so a plain token stays in the plain range
    // while being reachable by GUID. Map, used for the three tokens below, places them after the
    // others.
    B.MapRaw(static_cast<std::uint16_t>(Local), SpaceIndex, static_cast<std::uint32_t>(kPlainBase + Local));
  }
  B.Map(Ext32, SpaceIndex, kExternal32);
  B.Map(ExtBuf, SpaceIndex, kExternalBuffer);
  B.Map(ExtFix, SpaceIndex, kExternalFixed);
  // Set by hand so that the raw entries are counted too; the boundary of the plain range is
  // computed from this number.
  B.Header().ExternalTokenCount = static_cast<std::uint16_t>(Plain + 3);

  auto Built = B.Build();
  // The failure is recorded without ending the test, since this function returns a value. The
  // image stays empty, and SetUp stops on that.
  if (Built.IsError()) {
    ADD_FAILURE() << Built.GetError().Message;
    return F;
  }
  F.Image = Built.ReleaseValue();
  // The same subtraction that sets the limit of the NULL-GUID run. The expectations below make
  // sure the numbering came out as the table assumes, as otherwise rows would fail for reasons
  // that have nothing to do with writing.
  F.PlainCount = F.Image.TokenCount - F.Image.ExternalTokenCount;
  EXPECT_EQ(F.PlainCount, Plain);
  for (const auto &[Name, T] : F.Tokens) {
    const bool Above = Name.starts_with("above") || Name.starts_with("ext");
    EXPECT_EQ(F.Image.Number(T) > Plain, Above) << Name;
  }
  EXPECT_GT(F.Number("ext32"), F.PlainCount);
  return F;
}

class WriteCases : public StartedModuleWithParam<WriteCase> {
 protected:
  void SetUp() override {
    Fix = MakeFixture();
    // Catches a fixture that could not be built before anything is started from it.
    ASSERT_FALSE(Fix.Image.Bytes.empty());
    ASSERT_EQ(Start(Fix.Image.Bytes), EFI_SUCCESS);
    ASSERT_NE(Extended(), nullptr);
    ASSERT_NE(Standard(), nullptr);
    // Runs after Start, because the slots belong to the started module. Tokens above the plain
    // range get callbacks too, so a run that should not happen for them is recorded and not
    // missed.
    for (UINTN T = 1; T <= Fix.Image.TokenCount; ++T) {
      ASSERT_TRUE(SetCallbackSlot(T, 0, Recorder(0)));
      ASSERT_TRUE(SetCallbackSlot(T, 5, Recorder(5)));
    }
    // Lets the recorder copy the database during a callback, which is how the test proves that
    // nothing was stored by then. The byte limit on the next line keeps it from reading past the
    // writer's buffer.
    Log.Database = this;
    Log.MaxDataBytes = kWriterBytes;
  }

  // Copies the bytes, since the span refers to the live database that the write changes.
  Bytes Snapshot() {
    const std::span<std::uint8_t> Db = DatabaseBytes();
    return Bytes(Db.begin(), Db.end());
  }

  Fixture Fix;
  CallbackRecorder Log;
};

TEST_P(WriteCases, StatusSizeCallbacksAndDatabase) {
  const WriteCase &Case = GetParam();
  // Done before the snapshot, so a byte that choosing the SKU might change is not taken for an
  // effect of the write.
  if (Case.Sku) {
    Extended()->SetSku(*Case.Sku);
  }
  const Bytes Before = Snapshot();

  // Both numbers are worked out for every row, whichever path it takes: a GUID write needs the
  // local one too, for the second callback run.
  const UINTN Local = Case.Token != nullptr ? Fix.Number(Case.Token) : Case.Number;
  const UINTN External = Case.Token != nullptr ? Fix.ExternalNumber(Case.Token) : Case.Number;
  const EFI_GUID SpaceGuid = (Case.In == Space::Stranger ? kStranger : kSpace).ToEfi();
  // A null GUID must be answered like an unknown one, with EFI_NOT_FOUND and no callback.
  const EFI_GUID *GuidArgument = Case.In == Space::Null ? nullptr : &SpaceGuid;

  std::array<std::uint8_t, kWriterBytes> Buffer = WriterBuffer();
  // Input and output: a Ptr write above the maximum comes back with the maximum in it.
  UINTN Size = Case.Size;
  UINTN *SizeArgument = Case.NullSize ? nullptr : &Size;
  VOID *DataArgument = Case.NullData ? nullptr : Buffer.data();

  EFI_STATUS Status = EFI_SUCCESS;
  const bool ViaGuid = Case.Via == Path::External;
  switch (Case.With) {
    case Setter::U8:
      Status = ViaGuid ? Standard()->Set8(GuidArgument, External, kValue8) : Extended()->SetLocal8(Local, kValue8);
      break;
    case Setter::Bool:
      Status = ViaGuid ? Standard()->SetBool(GuidArgument, External, TRUE) : Extended()->SetLocalBool(Local, TRUE);
      break;
    case Setter::U16:
      Status = ViaGuid ? Standard()->Set16(GuidArgument, External, kValue16) : Extended()->SetLocal16(Local, kValue16);
      break;
    case Setter::U32:
      Status = ViaGuid ? Standard()->Set32(GuidArgument, External, kValue32) : Extended()->SetLocal32(Local, kValue32);
      break;
    case Setter::U64:
      Status = ViaGuid ? Standard()->Set64(GuidArgument, External, kValue64) : Extended()->SetLocal64(Local, kValue64);
      break;
    case Setter::Ptr:
      Status = ViaGuid ? Standard()->SetPtr(GuidArgument, External, SizeArgument, DataArgument)
                       : Extended()->SetLocalPtr(Local, SizeArgument, DataArgument);
      break;
  }
  EXPECT_EQ(Status, Case.Status);
  // Value setters have no size parameter, and without a size pointer there is nothing to compare.
  if (Case.With == Setter::Ptr && !Case.NullSize) {
    EXPECT_EQ(Size, Case.SizeAfter) << "the size the caller sees afterwards";
  }

  // The bytes the callbacks must receive and the store must write.
  const bool IsPtr = Case.With == Setter::Ptr;
  // Callbacks are told the size the writer gave, even one that is refused later:
  // GuidPtrBufferAboveMax must show 9 in its GUID run, not the 8 the caller gets back.
  const UINTN GivenSize = IsPtr ? Case.Size : ValueBytes(Case.With).size();
  // The limit is needed because refused rows pass sizes of 99 and 0xFFFFFFFF, which would take the
  // end iterator far past the 64-byte buffer.
  Bytes Written =
      IsPtr ? Bytes(Buffer.begin(), Buffer.begin() + std::min<UINTN>(GivenSize, kWriterBytes)) : ValueBytes(Case.With);
  // Without data there are no bytes to record or store. The one such row that gets as far as the
  // callbacks has size 0.
  if (Case.NullData) {
    Written.clear();
  }

  struct Expected {
    int Slot;
    bool GuidGiven;
    UINTN Token;
  };
  // Built in the order the calls must come: the GUID run with the external number, then the
  // NULL-GUID run with the local one, slot 0 before slot 5 in each. Guid32 on d32 expects four
  // calls, two with token 0x104 and two with token 4; Local32 expects the last two.
  std::vector<Expected> Want;
  if (ViaGuid && Case.Callbacks != Runs::None) {
    Want.push_back({0, true, External});
    Want.push_back({5, true, External});
  }
  // For Guid32External the token lies above the plain range, so All amounts to two calls there.
  if (Case.Callbacks == Runs::All && Fix.IsPlain(Local)) {
    Want.push_back({0, false, Local});
    Want.push_back({5, false, Local});
  }
  // Has to be fatal: the loop below indexes the recorded calls by the expected count.
  ASSERT_EQ(Log.Calls.size(), Want.size()) << "number of callback calls";
  for (std::size_t I = 0; I < Want.size(); ++I) {
    const RecordedCall &Call = Log.Calls[I];
    SCOPED_TRACE("callback call " + std::to_string(I));
    EXPECT_EQ(Call.Slot, Want[I].Slot);
    EXPECT_EQ(Call.GuidGiven, Want[I].GuidGiven);
    if (Want[I].GuidGiven) {
      EXPECT_EQ(Guid::FromEfi(Call.Guid), kSpace);
    }
    EXPECT_EQ(Call.Token, Want[I].Token);
    EXPECT_EQ(Call.Size, GivenSize);
    if (IsPtr) {
      EXPECT_EQ(Call.Data, static_cast<const void *>(DataArgument)) << "the writer's buffer itself";
    } else {
      const auto *Data = static_cast<const std::uint8_t *>(Call.Data);
      const std::span<std::uint8_t> Db = DatabaseBytes();
      // A pointer into the database would expose the stored value to the callbacks, so the address
      // must lie outside its half-open byte range.
      EXPECT_TRUE(Data < Db.data() || Data >= Db.data() + Db.size()) << "the member's copy, not the database's";
    }
    EXPECT_EQ(Call.DataBytes, Written);
    EXPECT_TRUE(Call.DatabaseAtCall == Before) << "nothing is stored before the callbacks have run";
  }

  // Starts as the database was before the write. A refused write changes nothing here, so a single
  // altered byte fails the row.
  Bytes WantDb = Before;
  if (Case.Db == Effect::Stored) {
    const Token T = Fix.Tokens.at(Case.Token);
    const image::TokenLayout &Layout = Fix.Image.Layout(T);
    // Position picks the SKU element and is 0 for a token without a list.
    const std::uint32_t Destination = Fix.Image.Value(T, Case.Position);
    std::copy(Written.begin(), Written.end(), WantDb.begin() + Destination);
    // Buffer and string writes record the size; a value write to a data buffer does not.
    const bool RecordsSize = Layout.RunStart.has_value() && (Layout.TokenKind == Kind::String || IsPtr);
    // For example, LocalPtrBufferShort leaves 3 in the size entry. Local32BufferOfCurrentSize4
    // writes no entry, and needs none, since a value write gets this far when it matches the
    // current size.
    if (RecordsSize) {
      // Entry 0 of the run is the maximum, so position 0 has its current size in entry 1, position
      // 1 in entry 2.
      WriteU16(WantDb.data() + Fix.Image.SizeEntry(T, 1 + static_cast<std::uint32_t>(Case.Position)),
                   static_cast<std::uint16_t>(GivenSize));
    }
  }
  const Bytes After = Snapshot();
  // Compared byte by byte over the whole database, so a write past the token, into a neighbour or
  // into the wrong size entry is reported with its offset.
  ASSERT_EQ(After.size(), WantDb.size());
  for (std::size_t I = 0; I < After.size(); ++I) {
    EXPECT_EQ(After[I], WantDb[I]) << "working database byte " << I;
  }
}

constexpr EFI_STATUS kOk = EFI_SUCCESS;
// Covers unreadable arguments and refused sizes, and also fixed and variable tokens, which cannot
// be written even with a matching size. The callback column tells these apart.
constexpr EFI_STATUS kInvalid = EFI_INVALID_PARAMETER;
// Stands for a token that cannot be resolved, with no callback run, and for a kind outside the
// five, which is discovered after the callbacks.
constexpr EFI_STATUS kNotFound = EFI_NOT_FOUND;
using enum Path;
using enum Setter;
using enum Runs;
using enum Effect;

// The rows follow a write through its stages. An unresolved token or an unreadable argument ends
// it before any callback. Then comes the GUID run, then the size check, then the NULL-GUID run,
// and last the choice by kind, which stores or refuses. Take size 9 for buf, whose maximum is 8:
// the local write stops with no callback, the GUID write after its GUID run. Size 3 for fixbuf
// passes the check, so the callbacks run before the kind is refused.
const WriteCase kCases[] = {
    // Tokens that no local number or map entry names.
    WriteCase{"LocalTokenZero", Local, U32, nullptr, kNotFound, None, Unchanged}.ByNumber(0),
    WriteCase{"LocalTokenPastCount", Local, U32, nullptr, kNotFound, None, Unchanged}.ByNumber(1000),
    WriteCase{"LocalPtrTokenPastCount", Local, Ptr, nullptr, kNotFound, None, Unchanged}.Sized(99, 99).ByNumber(1000),
    WriteCase{"GuidNumberNotMapped", External, U32, nullptr, kNotFound, None, Unchanged}.ByNumber(kUnmapped),
    WriteCase{"GuidNotInTable", External, U32, nullptr, kNotFound, None, Unchanged}
        .ByNumber(kPlainBase + 4)
        .InSpace(Space::Stranger),
    WriteCase{"GuidNull", External, U32, nullptr, kNotFound, None, Unchanged}
        .ByNumber(kPlainBase + 4)
        .InSpace(Space::Null),
    WriteCase{"GuidPtrNull", External, Ptr, nullptr, kNotFound, None, Unchanged}
        .Sized(4, 4)
        .ByNumber(kPlainBase + 6)
        .InSpace(Space::Null),
    WriteCase{"GuidPtrNotMappedKeepsOversizedSize", External, Ptr, nullptr, kNotFound, None, Unchanged}
        .Sized(99, 99)
        .ByNumber(kUnmapped),

    // Arguments that cannot be read.
    WriteCase{"LocalPtrNullSize", Local, Ptr, "buf", kInvalid, None, Unchanged}.Sized(4, 4).WithoutSize(),
    WriteCase{"LocalPtrNullDataWithSize", Local, Ptr, "buf", kInvalid, None, Unchanged}.Sized(4, 4).WithoutData(),
    WriteCase{"GuidPtrNullSize", External, Ptr, "buf", kInvalid, None, Unchanged}.Sized(4, 4).WithoutSize(),
    WriteCase{"GuidPtrNullDataWithSize", External, Ptr, "buf", kInvalid, None, Unchanged}.Sized(4, 4).WithoutData(),
    WriteCase{"LocalPtrNullDataSizeZero", Local, Ptr, "buf", kOk, All, Stored}.Sized(0, 0).WithoutData(),

    // Buffer writes above the maximum: the caller's size becomes the maximum.
    WriteCase{"LocalPtrBufferAboveMax", Local, Ptr, "buf", kInvalid, None, Unchanged}.Sized(9, 8),
    WriteCase{"LocalPtrBufferAllOnes", Local, Ptr, "buf", kInvalid, None, Unchanged}.Sized(0xFFFFFFFF, 8),
    WriteCase{"GuidPtrBufferAboveMax", External, Ptr, "buf", kInvalid, GuidOnly, Unchanged}.Sized(9, 8),
    WriteCase{"LocalPtrStringAboveMax", Local, Ptr, "str", kInvalid, None, Unchanged}.Sized(9, 8),
    WriteCase{"GuidPtrStringAboveMax", External, Ptr, "str", kInvalid, GuidOnly, Unchanged}.Sized(40, 8),
    WriteCase{"LocalPtrFixedBufferAboveMax", Local, Ptr, "fixbuf", kInvalid, None, Unchanged}.Sized(9, 8),
    WriteCase{"LocalPtrVariableBufferAboveMax", Local, Ptr, "varbuf", kInvalid, None, Unchanged}.Sized(9, 8),
    WriteCase{"LocalPtrVariableStringAboveMax", Local, Ptr, "varstr", kInvalid, None, Unchanged}.Sized(9, 8),
    WriteCase{"LocalPtrSkuBufferAboveMax", Local, Ptr, "skubuf", kInvalid, None, Unchanged}.Sized(5, 4),
    WriteCase{"LocalPtrOddKindAboveMax", Local, Ptr, "oddbuf", kInvalid, None, Unchanged}.Sized(9, 8),
    WriteCase{"GuidPtrExternalBufferAboveMax", External, Ptr, "extbuf", kInvalid, GuidOnly, Unchanged}.Sized(9, 8),

    // Buffer writes to typed tokens.
    WriteCase{"LocalPtrTyped32", Local, Ptr, "d32", kInvalid, None, Unchanged}.Sized(4, 4),
    WriteCase{"LocalPtrTyped64Short", Local, Ptr, "d64", kInvalid, None, Unchanged}.Sized(2, 2),
    WriteCase{"LocalPtrTyped8", Local, Ptr, "d8", kInvalid, None, Unchanged}.Sized(1, 1),
    WriteCase{"LocalPtrTypedFixed", Local, Ptr, "fix32", kInvalid, None, Unchanged}.Sized(4, 4),
    WriteCase{"LocalPtrTypedSku", Local, Ptr, "sku16", kInvalid, None, Unchanged}.Sized(2, 2),
    WriteCase{"GuidPtrTyped32", External, Ptr, "d32", kInvalid, GuidOnly, Unchanged}.Sized(4, 4),

    // Value writes whose size is not the token's.
    WriteCase{"Local16On32", Local, U16, "d32", kInvalid, None, Unchanged},
    WriteCase{"Local64On32", Local, U64, "d32", kInvalid, None, Unchanged},
    WriteCase{"Local8On16", Local, U8, "d16", kInvalid, None, Unchanged},
    WriteCase{"LocalBoolOn16", Local, Bool, "d16", kInvalid, None, Unchanged},
    WriteCase{"Guid16On32", External, U16, "d32", kInvalid, GuidOnly, Unchanged},
    WriteCase{"Guid32On64", External, U32, "d64", kInvalid, GuidOnly, Unchanged},
    WriteCase{"Local16OnBufferOfCurrentSize4", Local, U16, "buf", kInvalid, None, Unchanged},
    WriteCase{"Local8OnStringOfCurrentSize4", Local, U8, "str", kInvalid, None, Unchanged},
    WriteCase{"Local64OnFixed32", Local, U64, "fix32", kInvalid, None, Unchanged},
    WriteCase{"Local16OnVariable32", Local, U16, "var32", kInvalid, None, Unchanged},
    WriteCase{"Local32OnSku16", Local, U32, "sku16", kInvalid, None, Unchanged},
    // SKU 0 sits at list position 1, whose current size is 2.
    WriteCase{"Local32OnSkuBufferOfCurrentSize2", Local, U32, "skubuf", kInvalid, None, Unchanged}.UnderSku(0),
    WriteCase{"Guid16OnExternal32", External, U16, "ext32", kInvalid, GuidOnly, Unchanged},

    // Kinds that cannot be written: every callback runs first.
    WriteCase{"Local32Fixed", Local, U32, "fix32", kInvalid, All, Unchanged},
    WriteCase{"Guid32Fixed", External, U32, "fix32", kInvalid, All, Unchanged},
    WriteCase{"LocalPtrFixedBufferAtMax", Local, Ptr, "fixbuf", kInvalid, All, Unchanged}.Sized(8, 8),
    WriteCase{"LocalPtrFixedBufferShort", Local, Ptr, "fixbuf", kInvalid, All, Unchanged}.Sized(3, 3),
    WriteCase{"GuidPtrFixedBufferShort", External, Ptr, "fixbuf", kInvalid, All, Unchanged}.Sized(3, 3),
    WriteCase{"Local64FixedBufferAtItsMax", Local, U64, "fixbuf", kInvalid, All, Unchanged},
    WriteCase{"Local32Variable", Local, U32, "var32", kInvalid, All, Unchanged},
    WriteCase{"Guid32Variable", External, U32, "var32", kInvalid, All, Unchanged},
    WriteCase{"LocalPtrVariableBuffer", Local, Ptr, "varbuf", kInvalid, All, Unchanged}.Sized(5, 5),
    WriteCase{"Local32VariableBufferOfCurrentSize4", Local, U32, "varbuf", kInvalid, All, Unchanged},
    WriteCase{"LocalPtrVariableString", Local, Ptr, "varstr", kInvalid, All, Unchanged}.Sized(5, 5),
    WriteCase{"GuidPtrVariableString", External, Ptr, "varstr", kInvalid, All, Unchanged}.Sized(5, 5),
    WriteCase{"Local32VariableStringOfCurrentSize4", Local, U32, "varstr", kInvalid, All, Unchanged},
    WriteCase{"Local32SkuFixed", Local, U32, "skufix", kInvalid, All, Unchanged},
    WriteCase{"Local32SkuVariable", Local, U32, "skuvar", kInvalid, All, Unchanged},
    WriteCase{"Guid32ExternalFixed", External, U32, "extfix", kInvalid, All, Unchanged},

    // The size check passes, then the size table refuses the size.
    WriteCase{"Local64StringCurrentAboveMax", Local, U64, "badstr", kInvalid, All, Unchanged},
    WriteCase{"Guid64StringCurrentAboveMax", External, U64, "badstr", kInvalid, All, Unchanged},

    // Kinds outside the five, with and without the SKU flag.
    WriteCase{"Local32OddKind", Local, U32, "odd32", kNotFound, All, Unchanged},
    WriteCase{"Guid32OddKind", External, U32, "odd32", kNotFound, All, Unchanged},
    WriteCase{"LocalPtrOddKindBuffer", Local, Ptr, "oddbuf", kNotFound, All, Unchanged}.Sized(3, 3),
    WriteCase{"Local64OddKindBufferAtItsMax", Local, U64, "oddbuf", kNotFound, All, Unchanged},
    WriteCase{"Local32SkuOddKind", Local, U32, "skuodd32", kNotFound, All, Unchanged},
    WriteCase{"LocalPtrSkuOddKindBuffer", Local, Ptr, "skuoddbuf", kNotFound, All, Unchanged}.Sized(2, 2),
    WriteCase{"Guid32SkuOddKind", External, U32, "skuodd32", kNotFound, All, Unchanged},

    // Stored.
    WriteCase{"Local8", Local, U8, "d8", kOk, All, Stored},
    WriteCase{"LocalBool", Local, Bool, "bool", kOk, All, Stored},
    WriteCase{"Local16", Local, U16, "d16", kOk, All, Stored},
    WriteCase{"Local32", Local, U32, "d32", kOk, All, Stored},
    WriteCase{"Local64", Local, U64, "d64", kOk, All, Stored},
    WriteCase{"Guid8", External, U8, "d8", kOk, All, Stored},
    WriteCase{"GuidBool", External, Bool, "bool", kOk, All, Stored},
    WriteCase{"Guid16", External, U16, "d16", kOk, All, Stored},
    WriteCase{"Guid32", External, U32, "d32", kOk, All, Stored},
    WriteCase{"Guid64", External, U64, "d64", kOk, All, Stored},
    WriteCase{"LocalPtrBufferAtMax", Local, Ptr, "buf", kOk, All, Stored}.Sized(8, 8),
    WriteCase{"LocalPtrBufferShort", Local, Ptr, "buf", kOk, All, Stored}.Sized(3, 3),
    WriteCase{"LocalPtrBufferEmpty", Local, Ptr, "buf", kOk, All, Stored}.Sized(0, 0),
    WriteCase{"GuidPtrBuffer", External, Ptr, "buf", kOk, All, Stored}.Sized(5, 5),
    WriteCase{"Local32BufferOfCurrentSize4", Local, U32, "buf", kOk, All, Stored},
    WriteCase{"LocalPtrString", Local, Ptr, "str", kOk, All, Stored}.Sized(5, 5),
    WriteCase{"LocalPtrStringAtMax", Local, Ptr, "str", kOk, All, Stored}.Sized(8, 8),
    WriteCase{"GuidPtrString", External, Ptr, "str", kOk, All, Stored}.Sized(6, 6),
    WriteCase{"Local32StringOfCurrentSize4", Local, U32, "str", kOk, All, Stored},
    WriteCase{"Local16SkuListed", Local, U16, "sku16", kOk, All, Stored}.UnderSku(3, 1),
    WriteCase{"Local16SkuUnlistedTakesSkuZero", Local, U16, "sku16", kOk, All, Stored}.UnderSku(9, 0),
    WriteCase{"LocalPtrSkuBufferListed", Local, Ptr, "skubuf", kOk, All, Stored}.Sized(3, 3).UnderSku(3, 0),
    WriteCase{"LocalPtrSkuBufferSkuZero", Local, Ptr, "skubuf", kOk, All, Stored}.Sized(3, 3).UnderSku(0, 1),
    // An unlisted SKU takes the position of SKU id 0 for the value and for its size alike.
    WriteCase{"LocalPtrSkuBufferUnlisted", Local, Ptr, "skubuf", kOk, All, Stored}.Sized(1, 1).UnderSku(9, 1),
    WriteCase{"Local16SkuBufferUnlistedSizeOfSkuZero", Local, U16, "skubuf", kOk, All, Stored}.UnderSku(9, 1),
    WriteCase{"GuidPtrSkuBufferListed", External, Ptr, "skubuf", kOk, All, Stored}.Sized(4, 4).UnderSku(3, 0),
    WriteCase{"LocalPtrSkuStringListed", Local, Ptr, "skustr", kOk, All, Stored}.Sized(7, 7).UnderSku(5, 0),
    WriteCase{"LocalPtrSkuStringUnlisted", Local, Ptr, "skustr", kOk, All, Stored}.Sized(2, 2).UnderSku(9, 1),
    WriteCase{"Guid32External", External, U32, "ext32", kOk, All, Stored},
    WriteCase{"GuidPtrExternalBuffer", External, Ptr, "extbuf", kOk, All, Stored}.Sized(6, 6),
    WriteCase{"Local32ExternalByLocalNumber", Local, U32, "ext32", kOk, All, Stored},
    WriteCase{"Local8AbovePlainRange", Local, U8, "above0", kOk, All, Stored},
};

// The row's name becomes the test's name, so names must be unique and made of letters and digits,
// as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, WriteCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WriteCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace cfgdb::test
