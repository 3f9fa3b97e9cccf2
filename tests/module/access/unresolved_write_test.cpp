// Writes that name a token the database cannot give a value: a map entry
// whose local token lies outside the token table, and SKU tokens whose list
// holds no id, so that no position serves the current SKU. Neither may
// store anything; only a write that reaches the kind runs the callbacks.
#include <cfgdb/config_database.h>

#include <cstdint>
#include <vector>

#include "tests/support/built_module.h"

namespace cfgdb::test {
namespace {

using image::Bytes;

const image::Guid kSpace = *image::Guid::Parse("6A1F0C3B-5D2E-4B7A-9C8D-0E1F2A3B4C5D");

int gCallbackRuns = 0;
// The module calls this through a callback slot, so the signature and the EFIAPI convention must
// match what the slot holds. It ignores its arguments; the tests set the counter to 0 before a
// measured write and read it afterwards.
VOID EFIAPI CountCallbackRun(const EFI_GUID *, UINTN, VOID *, UINTN) { ++gCallbackRuns; }

class UnresolvedWrite : public BuiltModule {
 protected:
  Bytes Snapshot() { return Bytes(DatabaseBytes().begin(), DatabaseBytes().end()); }
};

TEST_F(UnresolvedWrite, AMapEntryOutsideTheTokenTableWritesNothingAndCallsNothing) {
  // The fillers hold 0x01010101, 0x02020202 and 0x03030303. With Mapped that makes four tokens, so
  // local number 5 is the first one outside the table.
  for (int I = 0; I < 3; ++I) Builder.Data32(0x01010101u * static_cast<std::uint32_t>(I + 1));
  const image::Token Mapped = Builder.Data32(0x44444444);
  Builder.Map(Mapped, kSpace, 0x10);
  const std::uint16_t Space = Builder.InternGuid(kSpace);
  Builder.MapRaw(5, Space, 0x20);  // one past the count
  Builder.MapRaw(0, Space, 0x30);  // no token at all
  // Three map entries, two of them raw, are counted here by hand. With four tokens the plain range
  // is 4 - 3 = 1, so Mapped lies above it and a write by GUID gets no second run under its local
  // number.
  Builder.Header().ExternalTokenCount = 3;
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_EQ(Img.TokenCount, 4u);
  for (UINTN T = 1; T <= Img.TokenCount; ++T) {
    for (unsigned Slot = 0; Slot < CALLBACK_SLOTS_PER_TOKEN; ++Slot) {
      ASSERT_TRUE(SetCallbackSlot(T, Slot, CountCallbackRun));
    }
  }
  const EFI_GUID G = kSpace.ToEfi();
  const Bytes Before = Snapshot();
  for (const UINTN Number : {UINTN{0x20}, UINTN{0x30}}) {
    SCOPED_TRACE(testing::Message() << "external number " << Number);
    gCallbackRuns = 0;
    EXPECT_EQ(Standard()->Set32(&G, Number, 7), EFI_NOT_FOUND);
    EXPECT_EQ(Extended()->Set8(&G, Number, 7), EFI_NOT_FOUND);
    // An untouched 99 shows that the lookup fails before the size is compared with a maximum, a
    // step that can change the caller's size.
    Bytes Data(99, 0x5A);
    UINTN Size = Data.size();
    EXPECT_EQ(Extended()->SetPtr(&G, Number, &Size, Data.data()), EFI_NOT_FOUND);
    EXPECT_EQ(Size, 99u);
    EXPECT_EQ(gCallbackRuns, 0);
    EXPECT_EQ(Snapshot(), Before);
  }
  // The entry that names a token still writes it, with its GUID run.
  gCallbackRuns = 0;
  EXPECT_EQ(Standard()->Set32(&G, 0x10, 7), EFI_SUCCESS);
  EXPECT_EQ(gCallbackRuns, 8);
  EXPECT_EQ(Extended()->GetLocal32(Img.Number(Mapped)), 7u);
}

TEST_F(UnresolvedWrite, SkuTokensWithoutPositionsAreNeitherReadNorWritten) {
  const UINTN Data = 1, Buffer = 2, String = 3;
  Builder.DataSku(4, {});
  Builder.BufferSku(4, {});
  Builder.StringSku(4, {});
  ASSERT_NO_FATAL_FAILURE(Boot());
  for (UINTN T = 1; T <= 3; ++T) ASSERT_TRUE(SetCallbackSlot(T, 0, CountCallbackRun));

  // SKU 0 is the fallback for an id the list lacks. With an empty list the fallback finds nothing
  // either, so both ids must behave alike.
  for (const UINTN Sku : {UINTN{0}, UINTN{7}}) {
    Extended()->SetSku(Sku);
    SCOPED_TRACE(testing::Message() << "SKU " << Sku);
    EXPECT_EQ(Extended()->GetLocal32(Data), 0u);
    EXPECT_EQ(Extended()->GetLocalPtr(Buffer), nullptr);
    EXPECT_EQ(Extended()->GetLocalPtr(String), nullptr);
    EXPECT_EQ(Extended()->GetLocalSize(Buffer), 0u);
    EXPECT_EQ(Extended()->GetLocalSize(String), 0u);

    struct Row {
      const char *What;
      UINTN Token;
      bool Ptr;
      UINTN Size;
      EFI_STATUS Status;
      UINTN SizeAfter;
      int Runs;
    };
    // The data token's size is a fixed 4, so the value write passes the size check, runs the one
    // callback and fails for want of a position. A buffer is compared with its current size, here
    // 0, and 4 is refused before the callback. Buffer writes are held to the maximum of 4 instead:
    // 0 and 2 pass it, 5 does not and comes back as 4.
    const Row Rows[] = {
        {"value write to data", Data, false, 4, EFI_NOT_FOUND, 4, 1},
        {"value write to a buffer, whose current size is 0", Buffer, false, 4, EFI_INVALID_PARAMETER, 4, 0},
        {"buffer write within the maximum", Buffer, true, 2, EFI_NOT_FOUND, 2, 1},
        {"buffer write of nothing", Buffer, true, 0, EFI_NOT_FOUND, 0, 1},
        {"buffer write above the maximum", Buffer, true, 5, EFI_INVALID_PARAMETER, 4, 0},
        {"string write within the maximum", String, true, 3, EFI_NOT_FOUND, 3, 1},
    };
    for (const Row &R : Rows) {
      SCOPED_TRACE(R.What);
      const Bytes Before = Snapshot();
      gCallbackRuns = 0;
      Bytes New(8, 0xA5);
      UINTN Size = R.Size;
      const EFI_STATUS Status = R.Ptr ? Extended()->SetLocalPtr(R.Token, &Size, New.data())
                                      : Extended()->SetLocal32(R.Token, 0xA5A5A5A5);
      EXPECT_EQ(Status, R.Status);
      if (R.Ptr) {
        EXPECT_EQ(Size, R.SizeAfter);
      }
      EXPECT_EQ(gCallbackRuns, R.Runs);
      EXPECT_EQ(Snapshot(), Before);
    }
  }
}

}  // namespace
}  // namespace cfgdb::test
