// Overlap-safe copying (memory.h): forward by words, then bytes, or
// backward by bytes when the destination begins inside the source.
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
  // source byte is overwritten before it has been read. The last bytes'
  // addresses are reckoned as numbers, since with nothing to copy the
  // source may be NULL.
  UINTN LastTo = ToAddress + (Length - 1);
  UINTN LastFrom = FromAddress + (Length - 1);
  __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(LastTo), "+S"(LastFrom), "+c"(Length) : : "memory");
  return Destination;
}
