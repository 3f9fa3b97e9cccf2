// Where the boot stub keeps everything in the guest's address space. The
// host side (`cfgdb run --ia32`) reads the same numbers to refuse, before
// the emulator starts, fixed-address bytes that would land on the stub.
//
//   0x00000000-0x000FFFFF  unmapped: a null or low pointer faults
//   0x00100000-0x007FFFFF  the stub's work area (page tables, IDT, stack)
//   0x00800000-0x00FFFFFF  nothing but --fixed bytes
//   0x01000000-RAM top     the stub's image, the volume and run files
//                          the emulator loaded, then the heap (HOBs, pool)
//   above RAM top          nothing but the volume at its BASE and --fixed bytes
#pragma once

#include <cfgdb/pi_base.h>

namespace cfgdb::boot {

inline constexpr UINT32 kPageSize = 0x1000;
inline constexpr UINT32 kRamBytes = 256u << 20;  // what the emulator is given (-m 256)

inline constexpr UINT32 kWorkStart = 0x00100000;
inline constexpr UINT32 kWorkEnd = 0x00800000;
inline constexpr UINT32 kPageDirectory = 0x00100000;
// The services pointer lives in the word just below the IDT's base.
inline constexpr UINT32 kServicesPointerWord = 0x00110FFC;
inline constexpr UINT32 kIdtBase = 0x00111000;
// The stack: a region of known extent with an unmapped guard page below it,
// so an overflow faults instead of overwriting the work area.
inline constexpr UINT32 kStackGuard = 0x001FF000;
inline constexpr UINT32 kStackBase = 0x00200000;
inline constexpr UINT32 kStackTop = 0x00240000;
inline constexpr UINT32 kPageTables = 0x00300000;
inline constexpr UINT32 kPageTablesEnd = 0x00400000;

inline constexpr UINT32 kStubStart = 0x01000000;

// True when the page at Address is one the stub itself uses, so that no
// --fixed bytes may be placed there.
inline constexpr bool IsStubPage(UINT32 Address) {
  return (Address >= kWorkStart && Address < kWorkEnd) || (Address >= kStubStart && Address < kRamBytes);
}

// The ranges a volume mapped at a chosen base may not overlap, each named
// as messages name it: the low memory kept unmapped, the work area (page
// tables, IDT, stack) and the RAM with the stub's image, the files the
// emulator loaded and the heap. --fixed bytes may lie between them.
struct StubRange {
  UINT32 Start;
  UINT32 End;  // one past the last byte
  const CHAR8 *Name;
};
inline constexpr StubRange kStubRanges[] = {
    {0, kWorkStart, "the unmapped low memory that catches null pointers"},
    {kWorkStart, kWorkEnd, "the boot stub's work area"},
    {kStubStart, kRamBytes, "the boot stub's RAM"},
};

}  // namespace cfgdb::boot
