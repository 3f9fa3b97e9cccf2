// Reads of variable-backed tokens: when a variable's bytes are copied over
// the token's default area, how many, what the read answers, what stays in
// the default area afterwards, and what each read costs in pool buffers.
// Each default area is followed directly by a guard value, so a copy that
// runs past the area shows in the guard.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imagebuilder/image_builder.h"
#include "module/access/access.h"
#include "tests/support/built_module.h"

namespace {

using cfgdb::image::Bytes;
using cfgdb::image::Element;
using cfgdb::image::Guid;
using cfgdb::image::Image;
using cfgdb::image::ImageBuilder;
using cfgdb::image::Kind;
using cfgdb::image::Le;
using cfgdb::image::Token;
using cfgdb::image::TokenDef;

const Guid kVendor = *Guid::Parse("5A1AB1E5-0000-4000-8000-00000000A001");
const Guid kOtherVendor = *Guid::Parse("5A1AB1E5-0000-4000-8000-00000000B002");
const Guid kSpace = *Guid::Parse("5A1AB1E5-0000-4000-8000-00000000C003");

// Variable bytes 0x10, 0x11, ... of the given length.
Bytes Counting(std::size_t Length) {
  // The bytes rise by one, so a read shows which offset it started from: Counting(6) is 10 11 12
  // 13 14 15 in hex, and four bytes from offset 2 read little-endian as 0x15141312. Lengths up to
  // 240 stay below the wrap to 0.
  Bytes B(Length);
  for (std::size_t I = 0; I < Length; ++I) B[I] = static_cast<std::uint8_t>(0x10 + I);
  return B;
}

// The image every table row starts from:
//   T4: a 4-byte variable token, ValueOffset 2, default D3 D2 D1 D0, then a
//       4-byte guard in the data area;
//   VS: a variable-string token of maximum size 6, ValueOffset 1, default
//       "abcdef" in the pool, then a string token's area as guard;
//   VB: a variable buffer of maximum size 4, ValueOffset 0, then a guard.
struct Fixture {
  // The builder stays accessible because tests add tokens to it, or replace it, before the image
  // is built. Img is filled by VariableReadRun::Boot; the table test builds an image of its own
  // and leaves this one empty.
  ImageBuilder Builder;
  Token T4, T4Guard, VS, VSGuard, VB, VBGuard;
  Image Img;

  Fixture() {
    Builder.AddGuid(kSpace);
    // With ValueOffset 2 and 4 value bytes, a variable must hold at least 2 + 4 = 6 bytes before a
    // full-width read takes anything from it.
    T4 = Builder.Variable(kVendor, "T4", 2, 4, Bytes{0xD3, 0xD2, 0xD1, 0xD0});
    T4Guard = Builder.Data32(0x99999999);
    VS = Builder.VariableString(kVendor, "VS", 1, Bytes{'a', 'b', 'c', 'd', 'e', 'f'}, 6);
    VSGuard = Builder.String(Bytes{'Z', 'Z', 'Z', 'Z'}, 4);
    // The default gives three bytes for a maximum of four. The area is still four bytes long, so
    // the guard starts at its fifth byte.
    VB = Builder.Variable(kVendor, "VB", 0, 0, Bytes{0xB0, 0xB1, 0xB2}, 4);
    VBGuard = Builder.Data32(0x77777777);
    // Mapping makes tokens external, numbered and laid out after the others;
    // the guard goes with T4 so that it still follows T4's default area.
    Builder.Map(T4, 0, 0x40);
    Builder.Map(T4Guard, 0, 0x41);
  }
};

enum class Read { Get8, Get16, Get32, Get64, Ptr, GuidGet32 };
enum class Which { T4, VS, VB };

struct ReadCase {
  const char *What;
  Which Tok;
  std::optional<Bytes> Variable;  // nullopt: no such variable
  Read How;
  // Pointer rows put 0 here and are checked against the address of the default area instead.
  std::uint64_t Answer;       // typed reads only
  Bytes AreaAfter;            // the default area after the read
  // A missing or empty variable costs no buffer. One that is too short still costs one, because
  // its length is judged after the whole variable has been fetched.
  std::uint32_t Allocations;  // pool buffers taken by the read
};

// GoogleTest finds this by argument lookup and names the row in a failure message instead of
// dumping the struct's bytes.
void PrintTo(const ReadCase &C, std::ostream *Out) { *Out << C.What; }

class VariableRead : public cfgdb::test::StartedModuleWithParam<ReadCase> {};

TEST_P(VariableRead, CopiesWhatFitsAndAnswersTheDefaultArea) {
  const ReadCase &C = GetParam();
  Fixture F;
  // The image is built anew for each row: a read changes the default area, so rows sharing a
  // database would see each other's bytes.
  auto Built = F.Builder.Build();
  ASSERT_FALSE(Built.IsError()) << Built.GetError().Message;
  const Image &Img = Built.Value();
  const char *Name = C.Tok == Which::T4 ? "T4" : C.Tok == Which::VS ? "VS" : "VB";
  if (C.Variable) Sim().Variables().Set(kVendor.ToEfi(), Name, *C.Variable);
  ASSERT_EQ(Start(Img.Bytes), EFI_SUCCESS);

  UINT8 *Db = Database();
  const Token T = C.Tok == Which::T4 ? F.T4 : C.Tok == Which::VS ? F.VS : F.VB;
  const Token Guard = C.Tok == Which::T4 ? F.T4Guard : C.Tok == Which::VS ? F.VSGuard : F.VBGuard;
  // A string token's value is a pool offset, counted from the start of the string pool; the other
  // two tokens keep their value at a database offset. The guard is found the same way as the area
  // it protects.
  UINT8 *Area = C.Tok == Which::VS ? Db + Img.StringPool + Img.Pool(T) : Db + Img.Value(T);
  UINT8 *GuardAt = C.Tok == Which::VS ? Db + Img.StringPool + Img.Pool(Guard) : Db + Img.Value(Guard);
  const std::size_t AreaSize = C.Tok == Which::T4 ? 4 : C.Tok == Which::VS ? 6 : 4;
  ASSERT_EQ(GuardAt, Area + AreaSize) << "the guard must follow the default area directly";
  ASSERT_EQ(C.AreaAfter.size(), AreaSize);
  const Bytes GuardBefore(GuardAt, GuardAt + 4);
  // The size is queried before PoolBefore is taken, so nothing that query might allocate is
  // counted against the read under test.
  const UINTN SizeBefore = Extended()->GetLocalSize(Img.Number(T));
  const std::uint32_t PoolBefore = Sim().PoolMemory().AllocationCount();

  const UINTN Local = Img.Number(T);
  const EFI_GUID Space = kSpace.ToEfi();
  switch (C.How) {
    case Read::Get8:
      EXPECT_EQ(Extended()->GetLocal8(Local), C.Answer);
      break;
    case Read::Get16:
      EXPECT_EQ(Extended()->GetLocal16(Local), C.Answer);
      break;
    case Read::Get32:
      EXPECT_EQ(Extended()->GetLocal32(Local), C.Answer);
      break;
    case Read::Get64:
      EXPECT_EQ(Extended()->GetLocal64(Local), C.Answer);
      break;
    case Read::Ptr:
      // The answer must be the address inside the database, not that of the temporary pool buffer
      // the variable was fetched into.
      EXPECT_EQ(Extended()->GetLocalPtr(Local), Area);
      break;
    case Read::GuidGet32:
      // 0x40 is mapped to T4 alone, so a row using this read has to choose T4.
      EXPECT_EQ(Standard()->Get32(&Space, 0x40), C.Answer);
      break;
  }
  EXPECT_EQ(Bytes(Area, Area + AreaSize), C.AreaAfter);
  EXPECT_EQ(Bytes(GuardAt, GuardAt + 4), GuardBefore);
  EXPECT_EQ(Sim().PoolMemory().AllocationCount() - PoolBefore, C.Allocations);
  // A read never writes the size table.
  EXPECT_EQ(Extended()->GetLocalSize(Img.Number(T)), SizeBefore);
}

// Stored low byte first, these bytes read as 0xD0D1D2D3, the answer of the rows in which nothing
// is copied.
const Bytes kT4Default = {0xD3, 0xD2, 0xD1, 0xD0};
const Bytes kVSDefault = {'a', 'b', 'c', 'd', 'e', 'f'};
const Bytes kVBDefault = {0xB0, 0xB1, 0xB2, 0x00};

// A typed read copies the smaller of its own width and the token's size, and copies nothing unless
// the variable reaches that far past ValueOffset. For T4 and a 5-byte variable, Get32 needs 2 + 4
// = 6 bytes and answers the default, while Get16 needs 2 + 2 = 4, copies 12 13 and answers 0x1312.
// A pointer read has no such threshold: it copies what lies past the offset, up to the area's
// size, so a 4-byte variable replaces two bytes of T4 and leaves D1 D0.
INSTANTIATE_TEST_SUITE_P(
    Rows, VariableRead,
    testing::Values(
        ReadCase{"missing", Which::T4, std::nullopt, Read::Get32, 0xD0D1D2D3, kT4Default, 0},
        ReadCase{"empty", Which::T4, Bytes{}, Read::Get32, 0xD0D1D2D3, kT4Default, 0},
        ReadCase{"one byte too short", Which::T4, Counting(5), Read::Get32, 0xD0D1D2D3, kT4Default, 1},
        ReadCase{"exactly long enough", Which::T4, Counting(6), Read::Get32, 0x15141312, {0x12, 0x13, 0x14, 0x15}, 1},
        ReadCase{"longer", Which::T4, Counting(10), Read::Get32, 0x15141312, {0x12, 0x13, 0x14, 0x15}, 1},
        ReadCase{"narrow read of a short variable",
                 Which::T4,
                 Counting(5),
                 Read::Get16,
                 0x1312,
                 {0x12, 0x13, 0xD1, 0xD0},
                 1},
        ReadCase{"one-byte read", Which::T4, Counting(3), Read::Get8, 0x12, {0x12, 0xD2, 0xD1, 0xD0}, 1},
        // Wider than the token: the length test and the copy take the
        // token's 4 bytes, and the answer is them zero-extended.
        ReadCase{"wide read, variable long enough", Which::T4, Counting(6), Read::Get64, 0x15141312ull,
                 {0x12, 0x13, 0x14, 0x15}, 1},
        ReadCase{"wide read, variable too short for the token", Which::T4, Counting(5), Read::Get64, 0xD0D1D2D3ull,
                 kT4Default, 1},
        ReadCase{
            "pointer read copies the datum size", Which::T4, Counting(10), Read::Ptr, 0, {0x12, 0x13, 0x14, 0x15}, 1},
        ReadCase{"pointer read copies what the variable holds",
                 Which::T4,
                 Counting(4),
                 Read::Ptr,
                 0,
                 {0x12, 0x13, 0xD1, 0xD0},
                 1},
        ReadCase{"pointer read, nothing past the value offset", Which::T4, Counting(2), Read::Ptr, 0, kT4Default, 1},
        ReadCase{"pointer read, shorter than the value offset", Which::T4, Counting(1), Read::Ptr, 0, kT4Default, 1},
        ReadCase{"by GUID", Which::T4, Counting(6), Read::GuidGet32, 0x15141312, {0x12, 0x13, 0x14, 0x15}, 1},
        ReadCase{"string: variable longer than the maximum",
                 Which::VS,
                 Counting(9),
                 Read::Ptr,
                 0,
                 {0x11, 0x12, 0x13, 0x14, 0x15, 0x16},
                 1},
        ReadCase{"string: short variable keeps the rest",
                 Which::VS,
                 Counting(4),
                 Read::Ptr,
                 0,
                 {0x11, 0x12, 0x13, 'd', 'e', 'f'},
                 1},
        ReadCase{"string: nothing past the value offset", Which::VS, Counting(1), Read::Ptr, 0, kVSDefault, 1},
        ReadCase{"string: typed read",
                 Which::VS,
                 Counting(9),
                 Read::Get32,
                 0x14131211,
                 {0x11, 0x12, 0x13, 0x14, 'e', 'f'},
                 1},
        ReadCase{"string: read wider than the maximum",
                 Which::VS,
                 Counting(16),
                 Read::Get64,
                 0x161514131211ull,
                 {0x11, 0x12, 0x13, 0x14, 0x15, 0x16},
                 1},
        ReadCase{"buffer: pointer read copies the maximum",
                 Which::VB,
                 Counting(10),
                 Read::Ptr,
                 0,
                 {0x10, 0x11, 0x12, 0x13},
                 1},
        ReadCase{"buffer: read wider than the maximum",
                 Which::VB,
                 Counting(10),
                 Read::Get64,
                 0x13121110ull,
                 {0x10, 0x11, 0x12, 0x13},
                 1}));

// For tests that need several reads of one running module, or an image other than the fixture's.
class VariableReadRun : public cfgdb::test::StartedModule {
 protected:
  // Changes to F.Builder must come before this call, and F.Img, token numbers and areas are valid
  // after it. Callers wrap it in ASSERT_NO_FATAL_FAILURE because a fatal failure in a helper
  // returns from the helper alone and would let the test run on.
  void Boot() { cfgdb::test::BuildAndStart(*this, F.Builder, F.Img); }
  UINTN T4() const { return F.Img.Number(F.T4); }
  Bytes T4Area() {
    const UINT8 *At = Database() + F.Img.Value(F.T4);
    return Bytes(At, At + 4);
  }
  // Works on a running module too: the variable store is separate from the database, so replacing
  // a variable does not touch the default area until the next read.
  void SetT4(const Bytes &Data) { Sim().Variables().Set(kVendor.ToEfi(), "T4", Data); }

  Fixture F;
};

TEST_F(VariableReadRun, DefaultAreaKeepsCopiedBytesOnceTheVariableIsGone) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  SetT4(Counting(6));
  EXPECT_EQ(Extended()->GetLocal32(T4()), 0x15141312u);
  // Nothing is cached: a changed variable is read anew.
  SetT4(Bytes{0, 0, 0xA1, 0xA2, 0xA3, 0xA4});
  // The two leading zeros lie before ValueOffset 2 and are skipped, so the value starts at A1.
  EXPECT_EQ(Extended()->GetLocal32(T4()), 0xA4A3A2A1u);
  ASSERT_TRUE(Sim().Variables().Delete(kVendor.ToEfi(), "T4"));
  // The read has nothing to copy and answers the default area, but the earlier copy replaced D3 D2
  // D1 D0 there, so the built-in default does not come back.
  EXPECT_EQ(Extended()->GetLocal32(T4()), 0xA4A3A2A1u);
  EXPECT_EQ(T4Area(), (Bytes{0xA1, 0xA2, 0xA3, 0xA4}));
  // A variable too short for the value leaves the last copied bytes too.
  SetT4(Counting(5));
  // Five bytes are one short of the six a 4-byte read needs, and a partial copy would have shown
  // here as 0x12 in the low byte.
  EXPECT_EQ(Extended()->GetLocal32(T4()), 0xA4A3A2A1u);
}

TEST_F(VariableReadRun, EachReadTakesAPoolBufferOfTheWholeVariable) {
  // Has to be added before Boot, since the token's number comes from the built image.
  const Token Plain = F.Builder.Data32(5);
  ASSERT_NO_FATAL_FAILURE(Boot());
  SetT4(Counting(10));
  auto &Pool = Sim().PoolMemory();
  const std::uint32_t Count = Pool.AllocationCount();
  const std::uint64_t Requested = Pool.RequestedBytes();

  // Even a one-byte read fetches all ten bytes.
  Extended()->GetLocal8(T4());
  Extended()->GetLocal32(T4());
  EXPECT_EQ(Pool.AllocationCount(), Count + 2);
  // Two reads of a 10-byte variable request 2 * 10 = 20 bytes, although the values they answer are
  // one and four bytes wide.
  EXPECT_EQ(Pool.RequestedBytes(), Requested + 20);
  // Values kept in the database allocate nothing.
  Extended()->GetLocal32(F.Img.Number(Plain));
  Extended()->GetLocalPtr(F.Img.Number(Plain));
  EXPECT_EQ(Pool.AllocationCount(), Count + 2);
}

TEST_F(VariableReadRun, UnreadableVariableAnswersTheDefault) {
  struct Row {
    const char *What;
    // A plain function pointer suffices because the lambdas capture nothing. A null one marks the
    // row that runs without the variable service.
    void (*Arrange)(cfgdb::sim::Foundation &);
    std::uint32_t Allocations;
  };
  // A fetch reads twice: once to learn the size and once to fill a buffer of that size. An
  // exhausted pool stops it between the two with no buffer taken, while a failing second read
  // comes after the allocation and so counts one.
  const Row Rows[] = {
      {"pool exhausted", [](cfgdb::sim::Foundation &S) { S.Fault().PoolExhausted = true; }, 0},
      {"second read fails", [](cfgdb::sim::Foundation &S) { S.Fault().GetVariableReadStatus = EFI_DEVICE_ERROR; }, 1},
      {"no variable service", nullptr, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.What);
    // Rows must not inherit an armed fault, a stored variable or a changed default area, so each
    // starts over before its options are set.
    Reset();
    Options().VariableService = R.Arrange != nullptr;
    ASSERT_NO_FATAL_FAILURE(Boot());
    SetT4(Counting(6));
    // The fault is armed after Boot so that it strikes the read and not the module's start, which
    // the row needs to succeed.
    if (R.Arrange != nullptr) R.Arrange(Sim());
    const std::uint32_t Before = Sim().PoolMemory().AllocationCount();
    EXPECT_EQ(Extended()->GetLocal32(T4()), 0xD0D1D2D3u);
    EXPECT_EQ(T4Area(), kT4Default);
    EXPECT_EQ(Sim().PoolMemory().AllocationCount() - Before, R.Allocations);
  }
}

TEST_F(VariableReadRun, VariableIsNamedByItsVendorGuidIndexAndName) {
  // Two GUIDs ahead of the vendor's, so only its GuidIndex finds it.
  ImageBuilder &B = F.Builder;
  // This drops the fixture's tokens from the builder, so of the handles in F just T4, assigned
  // again below, may be used in this test.
  B = ImageBuilder();
  B.AddGuid(kSpace);
  B.AddGuid(kOtherVendor);
  F.T4 = B.Variable(kVendor, "T4", 0, 4, Bytes{1, 2, 3, 4});
  ASSERT_NO_FATAL_FAILURE(Boot());
  // kSpace and kOtherVendor take indexes 0 and 1, which leaves 2 for the vendor. An index that was
  // ignored or off by one would name another GUID.
  ASSERT_EQ(F.Img.GuidCount, 3u);

  // Three near misses: the right name under another GUID, a name that differs in its last letter,
  // and a prefix of the name. Each holds four bytes, enough for a full read, so a wrong match
  // would answer 0x13121110 instead of the default.
  Sim().Variables().Set(kOtherVendor.ToEfi(), "T4", Counting(4));
  Sim().Variables().Set(kVendor.ToEfi(), "T5", Counting(4));
  Sim().Variables().Set(kVendor.ToEfi(), "T", Counting(4));
  EXPECT_EQ(Extended()->GetLocal32(T4()), 0x04030201u);
  Sim().Variables().Set(kVendor.ToEfi(), "T4", Counting(4));
  EXPECT_EQ(Extended()->GetLocal32(T4()), 0x13121110u);
}

TEST_F(VariableReadRun, SkuTokenReadsTheVariableOfTheChosenElement) {
  ImageBuilder &B = F.Builder;
  B = ImageBuilder();
  // The definition is written out because each element needs a variable name and a ValueOffset of
  // its own. The offsets differ, 0 and 1, so mixing one element's variable with the other's offset
  // shows in the value.
  TokenDef S;
  S.TokenKind = Kind::Variable;
  S.DatumSize = 4;
  S.Sku = true;
  S.Elements = {
      Element{.Sku = 0, .Value = Le(0xE0E0E0E0, 4), .Vendor = kVendor, .VariableName = u"E0"},
      Element{.Sku = 4, .Value = Le(0xE4E4E4E4, 4), .Vendor = kVendor, .VariableName = u"E4", .ValueOffset = 1}};
  const Token T = B.Add(S);
  ASSERT_NO_FATAL_FAILURE(Boot());
  Sim().Variables().Set(kVendor.ToEfi(), "E0", Bytes{0x01, 0x02, 0x03, 0x04});
  Sim().Variables().Set(kVendor.ToEfi(), "E4", Bytes{0xFF, 0x41, 0x42, 0x43, 0x44});
  UINT8 *Db = Database();
  // The second argument is a position in the SKU list, not a SKU id: SKU 4 sits at position 1.
  const UINT8 *Area0 = Db + F.Img.Value(T, 0);
  const UINT8 *Area4 = Db + F.Img.Value(T, 1);

  Extended()->SetSku(4);
  // The leading FF is skipped by E4's offset of 1, which leaves 41 42 43 44.
  EXPECT_EQ(Extended()->GetLocal32(F.Img.Number(T)), 0x44434241u);
  EXPECT_EQ(Extended()->GetLocalPtr(F.Img.Number(T)), Area4);
  EXPECT_EQ(Bytes(Area0, Area0 + 4), Le(0xE0E0E0E0, 4));
  EXPECT_EQ(Bytes(Area4, Area4 + 4), (Bytes{0x41, 0x42, 0x43, 0x44}));

  // An unlisted SKU reads SKU 0's variable into SKU 0's area.
  Extended()->SetSku(7);
  EXPECT_EQ(Extended()->GetLocal32(F.Img.Number(T)), 0x04030201u);
  EXPECT_EQ(Bytes(Area0, Area0 + 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(Bytes(Area4, Area4 + 4), (Bytes{0x41, 0x42, 0x43, 0x44}));
}

TEST_F(VariableReadRun, FetchVariableLeavesItsOutputsAloneUnlessItSucceeds) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  const EFI_GUID Vendor = kVendor.ToEfi();
  const std::u16string Missing = u"Missing", Empty = u"Empty", Full = u"Full";
  Sim().Variables().Set(Vendor, Empty, Bytes{});
  Sim().Variables().Set(Vendor, Full, Counting(3));
  // Its address and the size 0x5555 serve as sentinels: a failing fetch that clears or sets an
  // output is caught by the comparison below.
  int Marker = 0;
  // The cast bridges two 16-bit character types, and c_str() supplies the terminating zero that
  // ends a UEFI variable name.
  auto Fetch = [&](const std::u16string &Name, VOID **Data, UINTN *Size) {
    return FetchVariable(&Vendor, reinterpret_cast<const CHAR16 *>(Name.c_str()), Data, Size);
  };

  struct Row {
    const char *What;
    const std::u16string *Name;
    bool PoolExhausted;
    bool SecondReadFails;
  };
  const Row Rows[] = {{"missing", &Missing, false, false},
                      {"empty", &Empty, false, false},
                      {"pool exhausted", &Full, true, false},
                      {"second read fails", &Full, false, true}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.What);
    // Both faults are assigned on each pass, so the one set by the previous row is switched off
    // again.
    Sim().Fault().PoolExhausted = R.PoolExhausted;
    Sim().Fault().GetVariableReadStatus =
        R.SecondReadFails ? std::optional<EFI_STATUS>(EFI_DEVICE_ERROR) : std::nullopt;
    VOID *Data = &Marker;
    UINTN Size = 0x5555;
    // The four causes are not told apart: even a device error from the second read comes back as
    // EFI_NOT_FOUND.
    EXPECT_EQ(Fetch(*R.Name, &Data, &Size), EFI_NOT_FOUND);
    EXPECT_EQ(Data, &Marker);
    EXPECT_EQ(Size, 0x5555u);
  }
  // The last row leaves the read fault armed, and the successful fetch below needs both faults
  // gone.
  Sim().Fault().PoolExhausted = false;
  Sim().Fault().GetVariableReadStatus.reset();
  VOID *Data = &Marker;
  UINTN Size = 0x5555;
  ASSERT_EQ(Fetch(Full, &Data, &Size), EFI_SUCCESS);
  ASSERT_EQ(Size, 3u);
  EXPECT_EQ(Bytes(static_cast<UINT8 *>(Data), static_cast<UINT8 *>(Data) + 3), Counting(3));
}

}  // namespace
