// The write worker called directly, with a request no member makes: the
// value setters pass only sizes 1, 2, 4 and 8, but StoreValue also serves a
// value write of any other size that matches a buffer token's current size.
// Such a write of a data token stores nothing and answers EFI_NOT_FOUND,
// after the callbacks have run.
#include <cfgdb/config_database.h>

#include <cstdint>
#include <vector>

#include "module/access/access.h"
#include "tests/support/built_module.h"

namespace cfgdb::test {
namespace {

using image::Bytes;

int gCallbackRuns = 0;

VOID EFIAPI CountCallbackRun(const EFI_GUID *, UINTN, VOID *, UINTN) { ++gCallbackRuns; }

TEST_F(BuiltModule, ValueWriteOfAnOddSizeToADataBufferStoresNothing) {
  const image::Token T = Builder.Buffer(Bytes{1, 2, 3}, 8);
  ASSERT_NO_FATAL_FAILURE(Boot());
  const UINTN Number = Img.Number(T);
  ASSERT_EQ(Extended()->GetLocalSize(Number), 3u);
  gCallbackRuns = 0;
  ASSERT_TRUE(SetCallbackSlot(Number, 0, CountCallbackRun));
  const std::vector<std::uint8_t> Before(DatabaseBytes().begin(), DatabaseBytes().end());

  const std::uint8_t Data[3] = {7, 8, 9};
  UINTN Size = 3;
  EXPECT_EQ(StoreValue(Number, nullptr, Data, &Size, WriteKind::TypedValue), EFI_NOT_FOUND);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(gCallbackRuns, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(DatabaseBytes().begin(), DatabaseBytes().end()), Before);
}

}  // namespace
}  // namespace cfgdb::test
