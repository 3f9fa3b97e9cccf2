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
#pragma once

#include <cfgdb/pi_base.h>

// Whatever the overlap, the destination ends up holding the bytes the
// source held before the call.
VOID *CopyBytes(VOID *Destination, const VOID *Source, UINTN Length);

// Inline: the module zeroes only the data of the HOBs it makes, in the one
// function that makes them, and the fill is a few instructions there.
__attribute__((always_inline)) inline VOID *ZeroBytes(VOID *Buffer, UINTN Length) {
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
