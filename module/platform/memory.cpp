// Overlap-safe copying and zeroing, a byte at a time: the module copies a
// value of a few bytes on every buffer write, and the database once at
// entry, so small code wins over word moves. The compiler must not turn
// these loops back into calls of the very library functions that the
// firmware lacks.
#include "platform.h"

VOID *CopyBytes(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  // Forward is safe unless the destination begins inside the source: a
  // destination below the source makes the difference wrap past any length.
  if (reinterpret_cast<UINTN>(To) - reinterpret_cast<UINTN>(From) >= Length) {
    for (UINTN Index = 0; Index != Length; ++Index) {
      To[Index] = From[Index];
    }
  } else {
    // From the end down, so that no source byte is overwritten before it
    // has been read.
    while (Length-- != 0) {
      To[Length] = From[Length];
    }
  }
  return Destination;
}

VOID *ZeroBytes(VOID *Buffer, UINTN Length) {
  UINT8 *At = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index != Length; ++Index) {
    At[Index] = 0;
  }
  return Buffer;
}
