/*
 * Sets up the processor for the stub: a bump heap, page tables and handlers for the 32 exception
 * vectors. InitPaging fills the directory and builds its small pages through MapPage, which takes
 * page tables from a fixed pool; EnablePaging must come after it, because it loads that directory.
 * InitHeap has to run before TakeBytes. An exception ends the run in StubException, and the
 * Playing flag decides whether a missing page counts as bad input or as a failure.
 */
#include "cpu.h"

#include "console.h"
#include "layout.h"
#include <cfgdb_format/le_bytes.h>
#include "module/platform/platform.h"

extern "C" const UINT32 StubExceptionEntries[32];

namespace cfgdb::boot {
namespace {

constexpr UINT32 kPresent = 0x001;
constexpr UINT32 kWritable = 0x002;
constexpr UINT32 kLargePage = 0x080;
constexpr UINT32 kLargePageBytes = 0x00400000;

UINT32 HeapNext;  // the stub's own state lives in RAM, unlike the module's

UINT32 *Directory() { return static_cast<UINT32 *>(AddressFromU32(kPageDirectory)); }
UINT32 NextTable = kPageTables;

// The page table behind directory entry Index, made empty when missing; NULL
// when the entry maps a large page or no table is left.
UINT32 *TableFor(UINT32 Index) {
  UINT32 &Entry = Directory()[Index];
  if ((Entry & kPresent) != 0) {
    return (Entry & kLargePage) != 0 ? nullptr : static_cast<UINT32 *>(AddressFromU32(Entry & ~0xFFFu));
  }
  if (NextTable == kPageTablesEnd) {
    return nullptr;
  }
  UINT32 *Table = static_cast<UINT32 *>(AddressFromU32(NextTable));
  // Cleared before the directory points to it, so that leftover memory is not taken for present
  // pages.
  ZeroBytes(Table, kPageSize);
  Entry = NextTable | kPresent | kWritable;
  NextTable += kPageSize;
  return Table;
}

// The order mirrors the stack from the lowest address up: the registers as pushad leaves them, the
// vector and error code, then what the processor pushed. It must match the entry code.
struct ExceptionFrame {
  UINT32 Edi, Esi, Ebp, Esp, Ebx, Edx, Ecx, Eax;
  UINT32 Vector, ErrorCode, Eip, Cs, Eflags;
};

BOOLEAN Playing = FALSE;

const CHAR8 *VectorName(UINT32 Vector) {
  // clang-format off
  static const CHAR8 *const Names[] = {
      "divide error", "debug", "NMI", "breakpoint", "overflow", "bound range", "invalid opcode",
      "device not available", "double fault", "coprocessor segment", "invalid TSS", "segment not present",
      "stack fault", "general protection", "page fault", "reserved", "x87 error", "alignment check",
      "machine check", "SIMD error", "virtualization"};
  // clang-format on
  return Vector < sizeof Names / sizeof Names[0] ? Names[Vector] : "reserved";
}

void WriteDecimal(UINT32 Value) {
  // Ten digits hold the largest UINT32, 4294967295. Digits are filled in from the end: 14 puts '4'
  // at index 9 and '1' at index 8, and the write starts at 10 - 2 = 8.
  CHAR8 Text[10];
  UINT32 Length = 0;
  do {
    Text[9 - Length++] = static_cast<CHAR8>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  Write(Port::Errors, Text + 10 - Length, Length);
}

}  // namespace

void InitHeap(UINT32 Start) { HeapNext = Start; }

UINT32 HeapTop() { return HeapNext; }

VOID *TakeBytes(UINT32 Length, UINT32 Alignment) {
  // Rounds up, which works only for powers of two: 0x1001 with alignment 16 gives 0x1010.
  const UINT32 At = (HeapNext + Alignment - 1) & ~(Alignment - 1);
  // The first test catches a sum that wrapped past 4 GiB. Comparing Length with the space left
  // avoids a second overflow, and a refused request leaves the heap unchanged.
  if (At < HeapNext || At > kRamBytes || Length > kRamBytes - At) {
    return nullptr;
  }
  HeapNext = At + Length;
  ZeroBytes(AddressFromU32(At), Length);
  return AddressFromU32(At);
}

void InitPaging() {
  ZeroBytes(Directory(), kPageSize);
  for (UINT32 Page = kWorkStart; Page < kLargePageBytes; Page += kPageSize) {
    // The guard page stays unmapped, so a stack that runs into it faults.
    if (Page != kStackGuard) {
      MapPage(Page, Page, TRUE);
    }
  }
  for (UINT32 Large = kLargePageBytes; Large < kWorkEnd; Large += kLargePageBytes) {
    Directory()[Large / kLargePageBytes] = Large | kPresent | kWritable | kLargePage;
  }
  // The address is combined with the flags unmasked, so kStubStart must be a multiple of 4 MiB.
  for (UINT32 Large = kStubStart; Large < kRamBytes; Large += kLargePageBytes) {
    Directory()[Large / kLargePageBytes] = Large | kPresent | kWritable | kLargePage;
  }
}

BOOLEAN MapPage(UINT32 Virtual, UINT32 Physical, BOOLEAN Writable) {
  UINT32 *Table = TableFor(Virtual / kLargePageBytes);
  if (Table == nullptr) {
    return FALSE;
  }
  // For 0x00403000 this is directory entry 1, table entry 3.
  UINT32 &Entry = Table[(Virtual / kPageSize) % 1024];
  if ((Entry & kPresent) != 0) {
    return FALSE;
  }
  Entry = (Physical & ~0xFFFu) | kPresent | (Writable ? kWritable : 0);
  __asm__ volatile("invlpg (%0)" : : "r"(Virtual) : "memory");
  return TRUE;
}

// Answers 0 for unmapped addresses and for large pages alike, so only 4 KiB mappings can be looked
// up.
UINT32 PhysicalPage(UINT32 Virtual) {
  const UINT32 Entry = Directory()[Virtual / kLargePageBytes];
  if ((Entry & kPresent) == 0 || (Entry & kLargePage) != 0) {
    return 0;
  }
  const UINT32 *Table = static_cast<const UINT32 *>(AddressFromU32(Entry & ~0xFFFu));
  const UINT32 Page = Table[(Virtual / kPageSize) % 1024];
  return (Page & kPresent) != 0 ? Page & ~0xFFFu : 0;
}

void EnablePaging() {
  UINT32 Cr4;
  __asm__ volatile("mov %%cr4, %0" : "=r"(Cr4));
  // Must precede turning on paging, as the directory already holds large-page entries.
  __asm__ volatile("mov %0, %%cr4" : : "r"(Cr4 | 0x10));  // PSE: 4 MiB pages
  __asm__ volatile("mov %0, %%cr3" : : "r"(kPageDirectory) : "memory");
  UINT32 Cr0;
  __asm__ volatile("mov %%cr0, %0" : "=r"(Cr0));
  // WP makes ring 0 respect read-only pages; without it, MapPage's Writable = FALSE would not stop
  // the module's writes.
  __asm__ volatile("mov %0, %%cr0" : : "r"(Cr0 | 0x80010000u) : "memory");  // PG and WP
}

void InitExceptions() {
  UINT8 *Idt = static_cast<UINT8 *>(AddressFromU32(kIdtBase));
  ZeroBytes(Idt, 256 * 8);
  for (UINT32 Vector = 0; Vector < 32; ++Vector) {
    const UINT32 Handler = StubExceptionEntries[Vector];
    UINT8 *Gate = Idt + 8 * Vector;
    WriteU16(Gate, static_cast<UINT16>(Handler));
    WriteU16(Gate + 2, 0x08);  // the stub's code segment
    Gate[4] = 0;
    Gate[5] = 0x8E;  // present, ring 0, 32-bit interrupt gate
    WriteU16(Gate + 6, static_cast<UINT16>(Handler >> 16));
  }
  // Packed because lidt expects the base right after the 16-bit limit; padding would shift it by
  // two bytes.
  struct __attribute__((packed)) {
    UINT16 Limit;
    UINT32 Base;
  } Pointer = {256 * 8 - 1, kIdtBase};
  __asm__ volatile("lidt %0" : : "m"(Pointer));
}

void SetPlaying(BOOLEAN Now) { Playing = Now; }

extern "C" [[noreturn]] void StubException(const ExceptionFrame *Frame) {
  UINT32 Cr2;
  __asm__ volatile("mov %%cr2, %0" : "=r"(Cr2));
  // Vector 14 is the page fault, and a clear bit 0 means the page was not present. A write to a
  // read-only page sets that bit and is reported below as an exception.
  if (Playing && Frame->Vector == 14 && (Frame->ErrorCode & 1) == 0) {
    WriteText(Port::Errors, "cfgdb run: the module touched unmapped memory at ");
    WriteHex32(Port::Errors, Cr2);
    WriteText(Port::Errors, "; place bytes there with --fixed ADDR=HEX\n");
    Exit(StubExit::BadInput);
  }
  WriteText(Port::Errors, "cfgdb run --ia32: exception ");
  WriteDecimal(Frame->Vector);
  WriteText(Port::Errors, " (");
  WriteText(Port::Errors, VectorName(Frame->Vector));
  WriteText(Port::Errors, "), error code ");
  WriteHex32(Port::Errors, Frame->ErrorCode);
  WriteText(Port::Errors, ", EIP ");
  WriteHex32(Port::Errors, Frame->Eip);
  WriteText(Port::Errors, ", CR2 ");
  WriteHex32(Port::Errors, Cr2);
  WriteText(Port::Errors, "\n");
  Exit(StubExit::Failed);
}

}  // namespace cfgdb::boot
