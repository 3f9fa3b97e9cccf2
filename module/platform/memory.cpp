// Overlap-safe copying and zeroing. A forward copy and zeroing move
// four-byte words first and finish with single bytes, all in ascending
// address order; a copy whose destination begins inside its source goes
// backward a byte at a time.
//
// Each move is the IA-32 string instruction that does exactly that, with a
// repeat count: MOVSD or STOSD for the words, MOVSB or STOSB for the bytes.
// The direction flag is clear at every call, as the calling convention
// requires; the backward copy sets it for its one move and clears it again.
// The instructions also keep the compiler from turning the moves into calls
// of the library functions that the firmware lacks.
#include "platform.h"

VOID *CopyBytes(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  if (To == From) {
    return Destination;
  }
  const UINTN ToAddress = reinterpret_cast<UINTN>(To);
  const UINTN FromAddress = reinterpret_cast<UINTN>(From);
  // A length of 0 needs no test of its own: either way it moves nothing.
  if (FromAddress >= ToAddress || FromAddress + (Length - 1) < ToAddress) {
    // Forward is safe: either the destination lies below the source, or the
    // areas do not meet at all.
    UINTN Rest;
    __asm__ volatile(
        "mov %2, %3\n\tshr $2, %2\n\trep movsl\n\t"
        "mov %3, %2\n\tand $3, %2\n\trep movsb"
        : "+D"(To), "+S"(From), "+c"(Length), "=&r"(Rest)
        :
        : "memory");
    return Destination;
  }
  // The destination begins inside the source: from the end down, so that no
  // source byte is overwritten before it has been read.
  To += Length - 1;
  From += Length - 1;
  __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(To), "+S"(From), "+c"(Length) : : "memory");
  return Destination;
}

VOID *ZeroBytes(VOID *Buffer, UINTN Length) {
  UINT8 *At = static_cast<UINT8 *>(Buffer);
  UINTN Count;
  __asm__ volatile(
      "mov %3, %1\n\tshr $2, %1\n\trep stosl\n\t"
      "mov %3, %1\n\tand $3, %1\n\trep stosb"
      : "+D"(At), "=&c"(Count)
      : "a"(0), "r"(Length)
      : "memory");
  // The moves leave At just past the buffer.
  return At - Length;
}
