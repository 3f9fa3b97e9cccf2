// The pre-memory pool: rounding to 8, a hard capacity, and the counts the
// CLI reports.
#include <gtest/gtest.h>

#include "sim/foundation.h"

namespace cfgdb::sim {
namespace {

// Goes through the services table, as the module does, so the tests see the status the service
// answers and not just the pool's own counters.
EFI_STATUS Allocate(Foundation &F, UINTN Size, VOID **Buffer) {
  const EFI_PEI_SERVICES **Services = F.ServicesPointer();
  return (*Services)->AllocatePool(Services, Size, Buffer);
}

// The steps share one pool, so their order matters. Sizes 1, 8 and 9 take 8, 8 and 16 bytes, 32 in
// all. A request for 33 would need 40 and is refused without taking anything, so 32 more still
// fits and fills the pool to exactly 64.
TEST(PoolTest, RoundsEachAllocationUpToEightAndStopsAtTheCapacity) {
  Foundation F(FoundationOptions{.PoolCapacity = 64});
  struct {
    UINTN Size;
    EFI_STATUS Status;
    std::uint32_t TakenAfter;
  } const Steps[] = {
      {1, EFI_SUCCESS, 8},   {8, EFI_SUCCESS, 16},  {9, EFI_SUCCESS, 32},
      {33, EFI_OUT_OF_RESOURCES, 32},  // 40 bytes no longer fit
      {32, EFI_SUCCESS, 64}, {1, EFI_OUT_OF_RESOURCES, 64},
  };
  std::uint8_t *Previous = nullptr;
  for (const auto &Step : Steps) {
    VOID *Buffer = nullptr;
    EXPECT_EQ(Allocate(F, Step.Size, &Buffer), Step.Status) << "size " << Step.Size;
    EXPECT_EQ(F.PoolMemory().Taken(), Step.TakenAfter);
    if (Step.Status == EFI_SUCCESS) {
      ASSERT_NE(Buffer, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Buffer) % 8, 0u);
      EXPECT_TRUE(Previous == nullptr || static_cast<std::uint8_t *>(Buffer) > Previous);
      Previous = static_cast<std::uint8_t *>(Buffer);
      // No step asks for 0 bytes, so the index cannot wrap.
      static_cast<std::uint8_t *>(Buffer)[Step.Size - 1] = 1;  // every byte asked for is usable
    } else {
      EXPECT_EQ(Buffer, nullptr);
    }
  }
  // Refused requests count in neither figure, and the bytes are those asked for: 50, not the 64
  // taken.
  EXPECT_EQ(F.PoolMemory().AllocationCount(), 4u);
  EXPECT_EQ(F.PoolMemory().RequestedBytes(), 1u + 8u + 9u + 32u);
}

TEST(PoolTest, ZeroCapacityAndTheExhaustedFaultRefuseEverything) {
  Foundation Empty(FoundationOptions{.PoolCapacity = 0});
  VOID *Buffer = nullptr;
  EXPECT_EQ(Allocate(Empty, 1, &Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Empty.PoolMemory().AllocationCount(), 0u);

  // This pool has its default capacity, so the refusal comes from the fault alone.
  Foundation Faulty;
  Faulty.Fault().PoolExhausted = true;
  EXPECT_EQ(Allocate(Faulty, 1, &Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Faulty.PoolMemory().AllocationCount(), 0u);
  EXPECT_EQ(Faulty.PoolMemory().RequestedBytes(), 0u);
}

}  // namespace
}  // namespace cfgdb::sim
