// Marks memory that the module must not touch (free HOB space, the slack of
// pool allocations) as unaddressable when AddressSanitizer runs, so that a
// write past a HOB or a buffer is reported where it happens. Elsewhere these
// do nothing.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace cfgdb::sim {

inline void PoisonBytes(const void *At, std::size_t Length) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(At, Length);
#else
  (void)At;
  (void)Length;
#endif
}

inline void UnpoisonBytes(const void *At, std::size_t Length) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(At, Length);
#else
  (void)At;
  (void)Length;
#endif
}

}  // namespace cfgdb::sim
