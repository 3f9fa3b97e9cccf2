// What the reads answer after a write: the stored value through every
// getter, the pointer members still pointing at the very bytes that were
// written, the current size per SKU list position, and buffer writes whose
// data comes from the working database itself, overlapping the destination.
#include <cfgdb/config_ppi.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "imagebuilder/image_builder.h"
#include "tests/support/built_module.h"

namespace cfgdb::test {
namespace {

using image::Bytes;
using image::Guid;
using image::ImageBuilder;
using image::Token;

const Guid kSpace = *Guid::Parse("7F0E4C2A-1D38-4B95-A6C7-2E9D0B1F3A48");

Bytes Pattern(std::size_t Length, std::uint8_t First) {
  Bytes Out(Length);
  for (std::size_t I = 0; I < Length; ++I) {
    Out[I] = static_cast<std::uint8_t>(First + I);
  }
  return Out;
}

Bytes At(const void *Address, std::size_t Length) {
  const auto *From = static_cast<const std::uint8_t *>(Address);
  return Bytes(From, From + Length);
}

class WriteStore : public StartedModule {
 protected:
  void Begin(ImageBuilder &B) {
    ASSERT_NO_FATAL_FAILURE(BuildAndStart(*this, B, Image));
    ASSERT_NE(Extended(), nullptr);
    ASSERT_NE(Standard(), nullptr);
  }
  std::uint8_t *Value(Token T, std::size_t Position = 0) { return Database() + Image.Value(T, Position); }

  image::Image Image;
  const EFI_GUID Space = kSpace.ToEfi();
};

TEST_F(WriteStore, EveryGetterSeesTheValueJustWritten) {
  ImageBuilder B;
  const Token D8 = B.Data8(0x01);
  const Token Flag = B.Bool(false);
  const Token D16 = B.Data16(0x0102);
  const Token D32 = B.Data32(0x01020304);
  const Token D64 = B.Data64(0x0102030405060708ull);
  B.Map(D8, kSpace, 8);
  B.Map(Flag, kSpace, 1);
  B.Map(D16, kSpace, 16);
  B.Map(D32, kSpace, 32);
  B.Map(D64, kSpace, 64);
  Begin(B);
  const PEI_PCD_EXTENDED_PPI *X = Extended();
  const EFI_PEI_PCD_PPI *S = Standard();

  // Local writes, read back by local number and by GUID.
  ASSERT_EQ(X->SetLocal8(Image.Number(D8), 0xA1), EFI_SUCCESS);
  ASSERT_EQ(X->SetLocalBool(Image.Number(Flag), TRUE), EFI_SUCCESS);
  ASSERT_EQ(X->SetLocal16(Image.Number(D16), 0xB2C3), EFI_SUCCESS);
  ASSERT_EQ(X->SetLocal32(Image.Number(D32), 0xD4E5F607), EFI_SUCCESS);
  ASSERT_EQ(X->SetLocal64(Image.Number(D64), 0xF1E2D3C4B5A69788ull), EFI_SUCCESS);
  EXPECT_EQ(X->GetLocal8(Image.Number(D8)), 0xA1);
  EXPECT_EQ(X->GetLocalBool(Image.Number(Flag)), TRUE);
  EXPECT_EQ(X->GetLocal16(Image.Number(D16)), 0xB2C3);
  EXPECT_EQ(X->GetLocal32(Image.Number(D32)), 0xD4E5F607u);
  EXPECT_EQ(X->GetLocal64(Image.Number(D64)), 0xF1E2D3C4B5A69788ull);
  EXPECT_EQ(S->Get8(&Space, 8), 0xA1);
  EXPECT_EQ(S->GetBool(&Space, 1), TRUE);
  EXPECT_EQ(S->Get16(&Space, 16), 0xB2C3);
  EXPECT_EQ(S->Get32(&Space, 32), 0xD4E5F607u);
  EXPECT_EQ(S->Get64(&Space, 64), 0xF1E2D3C4B5A69788ull);

  // GUID writes through the standard table, read back by local number.
  ASSERT_EQ(S->Set8(&Space, 8, 0x5A), EFI_SUCCESS);
  ASSERT_EQ(S->SetBool(&Space, 1, FALSE), EFI_SUCCESS);
  ASSERT_EQ(S->Set16(&Space, 16, 0x6B7C), EFI_SUCCESS);
  ASSERT_EQ(S->Set32(&Space, 32, 0x8D9EAFB0), EFI_SUCCESS);
  ASSERT_EQ(S->Set64(&Space, 64, 0x0123456789ABCDEFull), EFI_SUCCESS);
  EXPECT_EQ(X->GetLocal8(Image.Number(D8)), 0x5A);
  EXPECT_EQ(X->GetLocalBool(Image.Number(Flag)), FALSE);
  EXPECT_EQ(X->GetLocal16(Image.Number(D16)), 0x6B7C);
  EXPECT_EQ(X->GetLocal32(Image.Number(D32)), 0x8D9EAFB0u);
  EXPECT_EQ(X->GetLocal64(Image.Number(D64)), 0x0123456789ABCDEFull);
}

TEST_F(WriteStore, PointerGettersKeepPointingAtTheStoredBytes) {
  ImageBuilder B;
  const Token Buffer = B.Buffer(Pattern(8, 0x10), 12);
  const Token Text = B.String(image::Ascii("abcdefghij"), 10);
  B.Map(Buffer, kSpace, 0x40);
  B.Map(Text, kSpace, 0x41);
  Begin(B);
  const PEI_PCD_EXTENDED_PPI *X = Extended();
  const UINTN BufferNumber = Image.Number(Buffer);
  const UINTN TextNumber = Image.Number(Text);
  void *const BufferArea = X->GetLocalPtr(BufferNumber);
  void *const TextArea = X->GetLocalPtr(TextNumber);
  ASSERT_EQ(BufferArea, Value(Buffer));
  ASSERT_EQ(TextArea, Value(Text));

  Bytes New = Pattern(12, 0x80);
  UINTN Size = 5;
  ASSERT_EQ(X->SetLocalPtr(BufferNumber, &Size, New.data()), EFI_SUCCESS);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(X->GetLocalPtr(BufferNumber), BufferArea);
  EXPECT_EQ(Standard()->GetPtr(&Space, 0x40), BufferArea);
  EXPECT_EQ(X->GetLocalSize(BufferNumber), 5u);
  EXPECT_EQ(Standard()->GetSize(&Space, 0x40), 5u);
  // The five new bytes, then the old ones: nothing past the size is touched.
  Bytes Expected = Pattern(12, 0x10);
  std::copy(New.begin(), New.begin() + 5, Expected.begin());
  std::fill(Expected.begin() + 8, Expected.end(), 0);
  EXPECT_EQ(At(BufferArea, 12), Expected);

  // A string gets exactly the bytes given, with no terminator after them.
  Size = 3;
  ASSERT_EQ(Standard()->SetPtr(&Space, 0x41, &Size, New.data()), EFI_SUCCESS);
  EXPECT_EQ(Standard()->GetPtr(&Space, 0x41), TextArea);
  EXPECT_EQ(X->GetLocalSize(TextNumber), 3u);
  EXPECT_EQ(At(TextArea, 10), (Bytes{0x80, 0x81, 0x82, 'd', 'e', 'f', 'g', 'h', 'i', 'j'}));

  // A value write to a buffer of current size 4 keeps the size and the pointer.
  Size = 4;
  ASSERT_EQ(X->SetLocalPtr(BufferNumber, &Size, New.data()), EFI_SUCCESS);
  ASSERT_EQ(X->SetLocal32(BufferNumber, 0x44332211), EFI_SUCCESS);
  EXPECT_EQ(X->GetLocalPtr(BufferNumber), BufferArea);
  EXPECT_EQ(X->GetLocalSize(BufferNumber), 4u);
  EXPECT_EQ(X->GetLocal32(BufferNumber), 0x44332211u);
}

TEST_F(WriteStore, EachSkuKeepsItsOwnValueAndSize) {
  ImageBuilder B;
  const Token Buffer = B.BufferSku(6, {{3, Pattern(6, 0x30)}, {0, Pattern(4, 0x00)}});
  Begin(B);
  const PEI_PCD_EXTENDED_PPI *X = Extended();
  const UINTN T = Image.Number(Buffer);
  Bytes New = Pattern(6, 0xA0);

  X->SetSku(3);
  UINTN Size = 2;
  ASSERT_EQ(X->SetLocalPtr(T, &Size, New.data()), EFI_SUCCESS);
  EXPECT_EQ(X->GetLocalSize(T), 2u);
  EXPECT_EQ(X->GetLocalPtr(T), Value(Buffer, 0));

  X->SetSku(0);
  EXPECT_EQ(X->GetLocalSize(T), 4u) << "SKU 0 keeps the size of its own list position";
  EXPECT_EQ(X->GetLocalPtr(T), Value(Buffer, 1));
  EXPECT_EQ(At(Value(Buffer, 1), 4), Pattern(4, 0x00));
  Size = 5;
  ASSERT_EQ(X->SetLocalPtr(T, &Size, New.data() + 1), EFI_SUCCESS);

  // An unlisted SKU reads and writes the element and size of SKU id 0.
  X->SetSku(9);
  EXPECT_EQ(X->GetLocalSize(T), 5u);
  EXPECT_EQ(X->GetLocalPtr(T), Value(Buffer, 1));
  Size = 1;
  ASSERT_EQ(X->SetLocalPtr(T, &Size, New.data() + 5), EFI_SUCCESS);
  X->SetSku(0);
  EXPECT_EQ(X->GetLocalSize(T), 1u);
  EXPECT_EQ(At(Value(Buffer, 1), 5), (Bytes{0xA5, 0xA2, 0xA3, 0xA4, 0xA5}));

  X->SetSku(3);
  EXPECT_EQ(X->GetLocalSize(T), 2u);
  EXPECT_EQ(At(Value(Buffer, 0), 6), (Bytes{0xA0, 0xA1, 0x32, 0x33, 0x34, 0x35}));
}

// A buffer write whose data lies in the working database, overlapping the
// destination: the result must be what a copy through a separate buffer
// would give, in either direction of overlap.
struct OverlapCase {
  const char *Name;
  bool String;      // the destination is a string in the pool
  int SourceShift;  // source address minus destination address
  UINTN Size;
  bool ViaGuid;
};

std::ostream &operator<<(std::ostream &Out, const OverlapCase &Case) { return Out << Case.Name; }

class OverlappingWrites : public StartedModuleWithParam<OverlapCase> {};

TEST_P(OverlappingWrites, CopyAsIfThroughASeparateBuffer) {
  const OverlapCase &Case = GetParam();
  // Two areas back to back, so a source below the second area starts in the
  // first and runs into the second.
  ImageBuilder B;
  const Token Lower = Case.String ? B.String(Pattern(16, 0x20), 16) : B.Buffer(Pattern(16, 0x20), 16);
  const Token Upper = Case.String ? B.String(Pattern(16, 0x40), 16) : B.Buffer(Pattern(16, 0x40), 16);
  B.Map(Upper, kSpace, 0x77);
  auto Built = B.Build();
  ASSERT_FALSE(Built.IsError()) << Built.GetError().Message;
  ASSERT_EQ(Built.Value().Value(Lower) + 16, Built.Value().Value(Upper)) << "the fixture needs the areas adjacent";
  ASSERT_EQ(Start(Built.Value().Bytes), EFI_SUCCESS);

  std::uint8_t *const Destination = Database() + Built.Value().Value(Upper);
  std::uint8_t *const Source = Destination + Case.SourceShift;
  const Bytes SourceBefore = At(Source, Case.Size);
  Bytes Expected = At(Destination, 16);
  std::copy(SourceBefore.begin(), SourceBefore.end(), Expected.begin());

  UINTN Size = Case.Size;
  const EFI_GUID Space = kSpace.ToEfi();
  const EFI_STATUS Status = Case.ViaGuid ? Standard()->SetPtr(&Space, 0x77, &Size, Source)
                                         : Extended()->SetLocalPtr(Built.Value().Number(Upper), &Size, Source);
  ASSERT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(At(Destination, 16), Expected);
  EXPECT_EQ(Extended()->GetLocalSize(Built.Value().Number(Upper)), Case.Size);
}

const OverlapCase kOverlaps[] = {
    {"BufferSourceOneAbove", false, 1, 15, false},        {"BufferSourceThreeAbove", false, 3, 13, false},
    {"BufferSourceOneBelow", false, -1, 13, false},       {"BufferSourceFiveBelow", false, -5, 16, false},
    {"BufferSourceIsDestination", false, 0, 9, false},    {"StringSourceTwoAbove", true, 2, 11, false},
    {"StringSourceOneBelow", true, -1, 16, false},        {"StringSourceSixBelowViaGuid", true, -6, 10, true},
    {"BufferSourceOneBelowViaGuid", false, -1, 14, true},
};

INSTANTIATE_TEST_SUITE_P(Overlaps, OverlappingWrites, ::testing::ValuesIn(kOverlaps),
                         [](const ::testing::TestParamInfo<OverlapCase> &Info) {
                           return std::string(Info.param.Name);
                         });

}  // namespace
}  // namespace cfgdb::test
