// The pre-memory pool: a fixed capacity, allocations rounded up to a
// multiple of 8, and no release while the foundation lives.
#pragma once

#include <cfgdb/pi_base.h>

#include <cstdint>
#include <memory>

namespace cfgdb::sim {

class Pool {
 public:
  explicit Pool(std::uint32_t Capacity);
  ~Pool();
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  // The AllocatePool service's work. A request that does not fit in what is
  // left answers EFI_OUT_OF_RESOURCES and takes nothing.
  EFI_STATUS Allocate(UINTN Size, VOID **Buffer);

  std::uint32_t Capacity() const { return Capacity_; }
  // Bytes taken, each allocation counted at its rounded size.
  std::uint32_t Taken() const { return Taken_; }
  // Successful allocations and the sum of the sizes they asked for.
  std::uint32_t AllocationCount() const { return Count_; }
  std::uint64_t RequestedBytes() const { return Requested_; }

 private:
  std::unique_ptr<std::uint64_t[]> Storage_;
  std::uint32_t Capacity_;
  std::uint32_t Taken_ = 0;
  std::uint32_t Count_ = 0;
  std::uint64_t Requested_ = 0;
};

}  // namespace cfgdb::sim
