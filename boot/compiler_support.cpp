// The compiler may emit calls of memcpy, memmove, memset and memcmp even in
// freestanding code (for struct copies, for instance). The firmware has no C
// library, so the module carries its own; the host build uses the C library's.
#if defined(CFGDB_TARGET_FIRMWARE)

#include "module/platform/platform.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, UINTN Length) { return CopyBytes(Destination, Source, Length); }

void *memmove(void *Destination, const void *Source, UINTN Length) { return CopyBytes(Destination, Source, Length); }

void *memset(void *Buffer, int Value, UINTN Length) {
  UINT8 *At = static_cast<UINT8 *>(Buffer);
  while (Length-- != 0) {
    *At++ = static_cast<UINT8>(Value);
  }
  return Buffer;
}

int memcmp(const void *A, const void *B, UINTN Length) {
  const UINT8 *Left = static_cast<const UINT8 *>(A);
  const UINT8 *Right = static_cast<const UINT8 *>(B);
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (Left[Index] != Right[Index]) {
      return Left[Index] < Right[Index] ? -1 : 1;
    }
  }
  return 0;
}
}

#endif
