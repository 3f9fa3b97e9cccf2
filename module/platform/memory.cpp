// Overlap-safe copying and zeroing. A forward copy and zeroing move
// four-byte words first and finish with single bytes, all in ascending
// address order; a copy whose destination begins inside its source goes
// backward a byte at a time. The compiler must not turn these loops back
// into calls of the very library functions that the firmware lacks.
#include <cfgdb_format/le_bytes.h>

#include "platform.h"

VOID *CopyBytes(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  if (Length == 0 || To == From) {
    return Destination;
  }
  const UINTN ToAddress = reinterpret_cast<UINTN>(To);
  const UINTN FromAddress = reinterpret_cast<UINTN>(From);
  if (FromAddress >= ToAddress || FromAddress + (Length - 1) < ToAddress) {
    // Forward is safe: either the destination lies below the source, or the
    // areas do not meet at all.
    UINTN Words = Length / 4;
    while (Words-- != 0) {
      WriteU32(To, ReadU32(From));
      To += 4;
      From += 4;
    }
    UINTN Rest = Length % 4;
    while (Rest-- != 0) {
      *To++ = *From++;
    }
    return Destination;
  }
  // The destination begins inside the source: from the end down, so that no
  // source byte is overwritten before it has been read.
  while (Length-- != 0) {
    To[Length] = From[Length];
  }
  return Destination;
}

VOID *ZeroBytes(VOID *Buffer, UINTN Length) {
  UINT8 *At = static_cast<UINT8 *>(Buffer);
  UINTN Words = Length / 4;
  while (Words-- != 0) {
    WriteU32(At, 0);
    At += 4;
  }
  UINTN Rest = Length % 4;
  while (Rest-- != 0) {
    *At++ = 0;
  }
  return Buffer;
}
