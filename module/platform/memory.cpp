// Overlap-safe copying and zeroing. Both move four-byte words first and
// finish with single bytes; the compiler must not turn these loops back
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
  // The destination begins inside the source: copy from the end down so
  // that no source byte is overwritten before it has been read. Each word
  // is read whole before it is written, and every byte it covers lies below
  // all that has been written so far, so words are safe here too.
  UINTN Index = Length;
  while (Index >= 4) {
    Index -= 4;
    WriteU32(To + Index, ReadU32(From + Index));
  }
  while (Index-- != 0) {
    To[Index] = From[Index];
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
