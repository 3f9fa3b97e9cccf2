// The set callbacks as code outside the module installs them: function
// addresses written into the callback table's slots. These tests pin the
// order in which the slots run, that each slot is read only when its turn
// comes, which row a write reads, what a callback sees of the database
// while it runs, that a write made from inside a callback is overwritten by
// the outer write, that a callback that changes the SKU moves the whole
// write to the new SKU, that registration through the interfaces is
// refused, and that a missing callback table does not stop a write.
#include <cfgdb/config_database.h>
#include <cfgdb/config_ppi.h>
#include <cfgdb/pi_hob.h>
#include <cfgdb_format/database_format.h>

#include <functional>
#include <string>
#include <vector>

#include "imagebuilder/image_builder.h"
#include "tests/support/callback_recorder.h"
#include "tests/support/built_module.h"

namespace cfgdb::test {
namespace {

using image::Bytes;
using image::Guid;
using image::ImageBuilder;
using image::Token;

const Guid kSpace = *Guid::Parse("2C9B4E71-0A5D-4F3E-B812-6D7C8E9F0A1B");

// Five plain local tokens (a 32-bit value in the middle, its neighbours on
// both sides, a buffer and a SKU buffer), and one token above the plain
// range.
class CallbackRun : public StartedModule {
 protected:
  void SetUp() override {
    ImageBuilder B;
    First = B.Data32(0x11111111);
    Middle = B.Data32(0x22222222);
    Last = B.Data32(0x33333333);
    Buffer = B.Buffer({1, 2, 3, 4, 5, 6}, 8);
    SkuBuffer = B.BufferSku(4, {{3, {0x81, 0x82, 0x83, 0x84}}, {0, {0x85, 0x86}}});
    Above = B.Data32(0x55555555);
    B.Map(Above, kSpace, 0x500);
    ASSERT_NO_FATAL_FAILURE(BuildAndStart(*this, B, Image));
    ASSERT_NE(Extended(), nullptr);
    ASSERT_NE(Standard(), nullptr);
  }
  UINTN N(Token T) const { return Image.Number(T); }
  std::uint32_t SlotWord(UINTN T, unsigned Slot) {
    return ReadU32(CallbackTable() + CallbackSlotOffset(static_cast<UINT32>(T), Slot));
  }

  image::Image Image;
  Token First, Middle, Last, Buffer, SkuBuffer, Above;
  CallbackRecorder Log;
  const EFI_GUID Space = kSpace.ToEfi();
};

TEST_F(CallbackRun, FilledSlotsRunInSlotOrderAndEmptyOnesAreSkipped) {
  for (unsigned Slot = 0; Slot < CALLBACK_SLOTS_PER_TOKEN; ++Slot) {
    ASSERT_TRUE(SetCallbackSlot(N(Middle), Slot, Recorder(Slot)));
  }
  ASSERT_EQ(Extended()->SetLocal32(N(Middle), 0xCAFEF00D), EFI_SUCCESS);
  EXPECT_EQ(Log.Slots(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  for (const RecordedCall &Call : Log.Calls) {
    EXPECT_FALSE(Call.GuidGiven);
    EXPECT_EQ(Call.Token, N(Middle));
    EXPECT_EQ(Call.Size, 4u);
    EXPECT_EQ(Call.DataBytes, image::Le(0xCAFEF00D, 4));
  }

  // Gaps, and the last slot alone after them.
  Log.Calls.clear();
  for (unsigned Slot : {0u, 2u, 3u, 5u, 6u}) {
    ASSERT_TRUE(SetCallbackSlotAddress(N(Middle), Slot, 0));
  }
  ASSERT_EQ(Extended()->SetLocal32(N(Middle), 1), EFI_SUCCESS);
  EXPECT_EQ(Log.Slots(), (std::vector<int>{1, 4, 7}));
}

TEST_F(CallbackRun, OnlyTheWrittenTokensRowRuns) {
  // Every slot of the neighbouring rows is filled; the written token's row
  // holds one callback. The first and the last row are reached too.
  for (unsigned Slot = 0; Slot < CALLBACK_SLOTS_PER_TOKEN; ++Slot) {
    ASSERT_TRUE(SetCallbackSlot(N(First), Slot, Recorder(1)));
    ASSERT_TRUE(SetCallbackSlot(N(Last), Slot, Recorder(3)));
  }
  ASSERT_TRUE(SetCallbackSlot(N(Middle), 7, Recorder(2)));
  ASSERT_TRUE(SetCallbackSlot(N(Above), 0, Recorder(5)));
  ASSERT_EQ(Extended()->SetLocal32(N(Middle), 7), EFI_SUCCESS);
  EXPECT_EQ(Log.Slots(), (std::vector<int>{2}));

  Log.Calls.clear();
  ASSERT_EQ(Extended()->SetLocal32(N(First), 7), EFI_SUCCESS);
  EXPECT_EQ(Log.Slots(), std::vector<int>(8, 1));

  Log.Calls.clear();
  ASSERT_EQ(Standard()->Set32(&Space, 0x500, 7), EFI_SUCCESS);
  ASSERT_EQ(Log.Calls.size(), 1u) << "a token above the plain range runs its slots once, with the GUID";
  EXPECT_EQ(Log.Calls[0].Slot, 5);
  EXPECT_TRUE(Log.Calls[0].GuidGiven);
  EXPECT_EQ(Log.Calls[0].Token, 0x500u);
}

TEST_F(CallbackRun, EachSlotIsReadWhenItsTurnComes) {
  // The callback in slot 0 fills slot 3 and empties slot 6 while the write
  // runs: the new slot 3 runs, the emptied slot 6 does not.
  ASSERT_TRUE(SetCallbackSlot(N(Middle), 0, Recorder(0)));
  ASSERT_TRUE(SetCallbackSlot(N(Middle), 6, Recorder(6)));
  Log.Hook = [this](const RecordedCall &Call) {
    if (Call.Slot == 0) {
      SetCallbackSlot(N(Middle), 3, Recorder(3));
      SetCallbackSlotAddress(N(Middle), 6, 0);
    }
  };
  ASSERT_EQ(Extended()->SetLocal32(N(Middle), 9), EFI_SUCCESS);
  EXPECT_EQ(Log.Slots(), (std::vector<int>{0, 3}));
}

TEST_F(CallbackRun, ACallbackReadsTheValueFromBeforeTheWrite) {
  const UINTN T = N(Middle);
  ASSERT_TRUE(SetCallbackSlot(T, 2, Recorder(2)));
  ASSERT_TRUE(SetCallbackSlot(Image.Number(Buffer), 2, Recorder(2)));
  std::vector<UINT32> Reads;
  std::vector<UINTN> Sizes;
  std::vector<Bytes> BufferReads;
  Log.Hook = [&](const RecordedCall &) {
    Reads.push_back(Extended()->GetLocal32(T));
    const UINTN B = Image.Number(Buffer);
    Sizes.push_back(Extended()->GetLocalSize(B));
    const auto *Area = static_cast<const std::uint8_t *>(Extended()->GetLocalPtr(B));
    BufferReads.emplace_back(Area, Area + 8);
  };
  ASSERT_EQ(Extended()->SetLocal32(T, 0xABCDEF01), EFI_SUCCESS);
  EXPECT_EQ(Reads, (std::vector<UINT32>{0x22222222}));
  EXPECT_EQ(Extended()->GetLocal32(T), 0xABCDEF01u);

  // A buffer write: inside the callback the old bytes and the old size.
  Reads.clear();
  Sizes.clear();
  BufferReads.clear();
  Log.Calls.clear();
  Bytes New{0xF0, 0xF1, 0xF2};
  UINTN Size = New.size();
  ASSERT_EQ(Extended()->SetLocalPtr(Image.Number(Buffer), &Size, New.data()), EFI_SUCCESS);
  ASSERT_EQ(Log.Calls.size(), 1u);
  EXPECT_EQ(Log.Calls[0].DataBytes, New);
  EXPECT_EQ(Sizes, (std::vector<UINTN>{6}));
  EXPECT_EQ(BufferReads, (std::vector<Bytes>{{1, 2, 3, 4, 5, 6, 0, 0}}));
  EXPECT_EQ(Extended()->GetLocalSize(Image.Number(Buffer)), 3u);
}

TEST_F(CallbackRun, AGuidCallbackRunsBeforeTheSizeCheckAndSeesTheOldValue) {
  // Above the plain range, so only the GUID run happens. Its callback runs
  // also for a write that the size check then refuses.
  ASSERT_TRUE(SetCallbackSlot(N(Above), 4, Recorder(4)));
  std::vector<UINT32> Reads;
  Log.Hook = [&](const RecordedCall &) { Reads.push_back(Standard()->Get32(&Space, 0x500)); };
  EXPECT_EQ(Standard()->Set16(&Space, 0x500, 0x1234), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Standard()->Set32(&Space, 0x500, 0x600DF00D), EFI_SUCCESS);
  EXPECT_EQ(Reads, (std::vector<UINT32>{0x55555555, 0x55555555}));
  ASSERT_EQ(Log.Calls.size(), 2u);
  EXPECT_EQ(Log.Calls[0].Size, 2u);
  EXPECT_EQ(Log.Calls[0].DataBytes, image::Le(0x1234, 2));
  EXPECT_EQ(Log.Calls[1].Size, 4u);
  EXPECT_EQ(Standard()->Get32(&Space, 0x500), 0x600DF00Du);
}

TEST_F(CallbackRun, AWriteFromInsideACallbackIsOverwrittenByTheOuterWrite) {
  const UINTN T = N(Middle);
  ASSERT_TRUE(SetCallbackSlot(T, 1, Recorder(1)));
  bool Nested = false;
  std::vector<UINT32> ReadAfterInner;
  Log.Hook = [&](const RecordedCall &) {
    if (!Nested) {
      Nested = true;
      EXPECT_EQ(Extended()->SetLocal32(T, 0x1A1A1A1A), EFI_SUCCESS);
      ReadAfterInner.push_back(Extended()->GetLocal32(T));
    }
  };
  ASSERT_EQ(Extended()->SetLocal32(T, 0x0B0B0B0B), EFI_SUCCESS);
  // The outer callback, then the inner write's own callback.
  ASSERT_EQ(Log.Calls.size(), 2u);
  EXPECT_EQ(Log.Calls[0].DataBytes, image::Le(0x0B0B0B0B, 4));
  EXPECT_EQ(Log.Calls[1].DataBytes, image::Le(0x1A1A1A1A, 4));
  EXPECT_EQ(ReadAfterInner, (std::vector<UINT32>{0x1A1A1A1A}));
  EXPECT_EQ(Extended()->GetLocal32(T), 0x0B0B0B0Bu);
}

TEST_F(CallbackRun, ABufferWrittenFromInsideACallbackTakesTheOuterBytesAndSize) {
  const UINTN T = Image.Number(Buffer);
  ASSERT_TRUE(SetCallbackSlot(T, 0, Recorder(0)));
  bool Nested = false;
  Log.Hook = [&](const RecordedCall &) {
    if (!Nested) {
      Nested = true;
      Bytes Inner{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
      UINTN Size = Inner.size();
      EXPECT_EQ(Extended()->SetLocalPtr(T, &Size, Inner.data()), EFI_SUCCESS);
    }
  };
  Bytes Outer{0x31, 0x32};
  UINTN Size = Outer.size();
  ASSERT_EQ(Extended()->SetLocalPtr(T, &Size, Outer.data()), EFI_SUCCESS);
  EXPECT_EQ(Extended()->GetLocalSize(T), 2u);
  const auto *Area = static_cast<const std::uint8_t *>(Extended()->GetLocalPtr(T));
  EXPECT_EQ(Bytes(Area, Area + 8), (Bytes{0x31, 0x32, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(CallbackRun, ABufferWriteWhoseCallbackChangesTheSkuLandsWithItsSizeInTheNewSku) {
  const UINTN T = N(SkuBuffer);
  ASSERT_TRUE(SetCallbackSlot(T, 0, Recorder(0)));
  Extended()->SetSku(3);
  Log.Hook = [&](const RecordedCall &) { Extended()->SetSku(0); };
  Bytes New{0xA1, 0xA2, 0xA3};
  UINTN Size = New.size();
  ASSERT_EQ(Extended()->SetLocalPtr(T, &Size, New.data()), EFI_SUCCESS);
  ASSERT_EQ(Log.Calls.size(), 1u);

  // The value and its current size both went to SKU 0's element.
  EXPECT_EQ(Extended()->GetLocalSize(T), 3u);
  const auto *Zero = static_cast<const std::uint8_t *>(Extended()->GetLocalPtr(T));
  EXPECT_EQ(Bytes(Zero, Zero + 3), New);
  // SKU 3's element keeps its bytes and its size.
  Extended()->SetSku(3);
  EXPECT_EQ(Extended()->GetLocalSize(T), 4u);
  const auto *Three = static_cast<const std::uint8_t *>(Extended()->GetLocalPtr(T));
  EXPECT_EQ(Bytes(Three, Three + 4), (Bytes{0x81, 0x82, 0x83, 0x84}));
}

TEST_F(CallbackRun, RegistrationIsUnsupportedAndChangesNothing) {
  const Bytes TableBefore(CallbackTable(), CallbackTable() + CallbackTableLength());
  const std::span<std::uint8_t> Db = DatabaseBytes();
  const Bytes DbBefore(Db.begin(), Db.end());
  const EFI_GUID Stranger = Guid::Parse("01234567-89AB-CDEF-0123-456789ABCDEF")->ToEfi();
  for (const EFI_GUID *G : {static_cast<const EFI_GUID *>(nullptr), &Space, &Stranger}) {
    for (UINTN Token : {UINTN{0}, N(Middle), UINTN{0x500}, UINTN{0xFFFFFFFF}}) {
      for (SET_CALLBACK F : {Recorder(0), static_cast<SET_CALLBACK>(nullptr)}) {
        EXPECT_EQ(Extended()->CallbackOnSet(G, Token, F), EFI_UNSUPPORTED);
        EXPECT_EQ(Extended()->CancelCallback(G, Token, F), EFI_UNSUPPORTED);
        EXPECT_EQ(Standard()->CallbackOnSet(G, Token, F), EFI_UNSUPPORTED);
        EXPECT_EQ(Standard()->CancelCallback(G, Token, F), EFI_UNSUPPORTED);
      }
    }
  }
  EXPECT_EQ(Bytes(CallbackTable(), CallbackTable() + CallbackTableLength()), TableBefore);
  const std::span<std::uint8_t> DbAfter = DatabaseBytes();
  EXPECT_EQ(Bytes(DbAfter.begin(), DbAfter.end()), DbBefore);

  // Nothing was registered: a write calls nothing.
  ASSERT_EQ(Extended()->SetLocal32(N(Middle), 3), EFI_SUCCESS);
  ASSERT_EQ(Standard()->Set32(&Space, 0x500, 3), EFI_SUCCESS);
  EXPECT_TRUE(Log.Calls.empty());
}

TEST_F(CallbackRun, AWriteGoesOnWhenTheCallbackTableCannotBeFound) {
  ASSERT_TRUE(SetCallbackSlot(N(Middle), 0, Recorder(0)));
  ASSERT_TRUE(SetCallbackSlot(N(Above), 0, Recorder(0)));
  // Renaming the HOB hides the table from every later search by its GUID.
  std::uint8_t *const Hob = CallbackTable() - sizeof(EFI_HOB_GUID_TYPE);
  Hob[offsetof(EFI_HOB_GUID_TYPE, Name)] ^= 0xFF;
  ASSERT_FALSE(HasCallbackTable());

  EXPECT_EQ(Extended()->SetLocal32(N(Middle), 0x0C0C0C0C), EFI_SUCCESS);
  EXPECT_EQ(Extended()->GetLocal32(N(Middle)), 0x0C0C0C0Cu);
  EXPECT_EQ(Standard()->Set32(&Space, 0x500, 0x0D0D0D0D), EFI_SUCCESS);
  EXPECT_EQ(Standard()->Get32(&Space, 0x500), 0x0D0D0D0Du);
  Bytes New{9, 8, 7};
  UINTN Size = New.size();
  EXPECT_EQ(Extended()->SetLocalPtr(Image.Number(Buffer), &Size, New.data()), EFI_SUCCESS);
  EXPECT_EQ(Extended()->GetLocalSize(Image.Number(Buffer)), 3u);
  EXPECT_TRUE(Log.Calls.empty());
}

}  // namespace
}  // namespace cfgdb::test
