#include "pool.h"

#include <cstring>

#include "asan_poison.h"

namespace cfgdb::sim {

Pool::Pool(std::uint32_t Capacity) : Capacity_(Capacity & ~7u) {
  // One word more than the capacity, so that even an empty pool has an
  // address to hand out for a zero-byte request.
  Storage_ = std::make_unique<std::uint64_t[]>(Capacity_ / 8 + 1);
  std::memset(Storage_.get(), 0, Capacity_ + 8);
  // Until it is handed out, no byte of the pool may be touched.
  PoisonBytes(Storage_.get(), Capacity_ + 8);
}

Pool::~Pool() { UnpoisonBytes(Storage_.get(), Capacity_ + 8); }

EFI_STATUS Pool::Allocate(UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const std::uint64_t Rounded = (std::uint64_t{Size} + 7) & ~std::uint64_t{7};
  if (Rounded > Capacity_ - Taken_) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::uint8_t *At = reinterpret_cast<std::uint8_t *>(Storage_.get()) + Taken_;
  // Only the bytes asked for become usable; the rounding slack stays poisoned.
  UnpoisonBytes(At, Size);
  Taken_ += static_cast<std::uint32_t>(Rounded);
  ++Count_;
  Requested_ += Size;
  *Buffer = At;
  return EFI_SUCCESS;
}

}  // namespace cfgdb::sim
