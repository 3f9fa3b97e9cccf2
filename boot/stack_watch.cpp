#include "stack_watch.h"

#include <cfgdb/config_ppi.h>
#include <cfgdb_format/le_bytes.h>

#include "console.h"
#include "cpu.h"
#include "layout.h"
#include "module/platform/platform.h"

// Filled here, read by the trampolines in stack_watch.S.
extern "C" const VOID *StackWatchMemberTargets[cfgdb::boot::kStackWatchMemberSlots];
extern "C" const VOID *StackWatchExcursionTargets[cfgdb::boot::kStackWatchExcursionSlots];
// Entry N has to lead to target N, because the code below pairs the two tables by index alone.
extern "C" const VOID *const StackWatchMemberEntries[cfgdb::boot::kStackWatchMemberSlots];
extern "C" const VOID *const StackWatchExcursionEntries[cfgdb::boot::kStackWatchExcursionSlots];
// The measurement of the latest member call: the address of the word holding its return address,
// the lowest address touched, and the member's slot.
extern "C" UINT32 StackWatchReturnSlot;
extern "C" UINT32 StackWatchLowest;
extern "C" UINT32 StackWatchMemberSlot;

namespace cfgdb::boot {
namespace {

static_assert(kStackBase == 0x00200000, "stack_watch.S paints from kStackBase");

// Bit 2 of the multiboot flags says that the command line field, at offset 16, is valid.
constexpr UINT32 kMultibootCommandLineFlag = 0x04;
constexpr CHAR8 kWatchCommand[] = "stack-watch";

// The members in the order of each interface's table.
constexpr const CHAR8 *kExtendedNames[] = {"SetSku",
                                           "GetLocal8",
                                           "GetLocal16",
                                           "GetLocal32",
                                           "GetLocal64",
                                           "GetLocalPtr",
                                           "GetLocalBool",
                                           "GetLocalSize",
                                           "Get8",
                                           "Get16",
                                           "Get32",
                                           "Get64",
                                           "GetPtr",
                                           "GetBool",
                                           "GetSize",
                                           "SetLocal8",
                                           "SetLocal16",
                                           "SetLocal32",
                                           "SetLocal64",
                                           "SetLocalPtr",
                                           "SetLocalBool",
                                           "Set8",
                                           "Set16",
                                           "Set32",
                                           "Set64",
                                           "SetPtr",
                                           "SetBool",
                                           "CallbackOnSet",
                                           "CancelCallback",
                                           "GetNextToken",
                                           "GetNextTokenSpace"};
constexpr const CHAR8 *kStandardNames[] = {
    "SetSku",  "Get8",    "Get16",         "Get32",          "Get64",        "GetPtr",
    "GetBool", "GetSize", "Set8",          "Set16",          "Set32",        "Set64",
    "SetPtr",  "SetBool", "CallbackOnSet", "CancelCallback", "GetNextToken", "GetNextTokenSpace"};
// These checks catch a missing or surplus name, but not two names in the wrong order, which would
// report one member under another's name.
static_assert(sizeof(kExtendedNames) / sizeof(kExtendedNames[0]) * sizeof(VOID *) == sizeof(PEI_PCD_EXTENDED_PPI));
static_assert(sizeof(kStandardNames) / sizeof(kStandardNames[0]) * sizeof(VOID *) == sizeof(EFI_PEI_PCD_PPI));

const EFI_GUID kExtendedGuid = PEI_PCD_EXTENDED_PPI_GUID_INIT;
const EFI_GUID kStandardGuid = EFI_PEI_PCD_PPI_GUID_INIT;

// Runs parallel to StackWatchMemberTargets. The two tables take 31 and 18 slots and the entry
// point one, 50 of the 64.
const CHAR8 *MemberNames[kStackWatchMemberSlots];
UINT32 MemberSlots = 0;
UINT32 ExcursionSlots = 0;
// Null until the interface is first asked for; the table given on that first call is the one that
// gets copied.
const VOID *ExtendedCopy = nullptr;
const VOID *StandardCopy = nullptr;

// Does not look for an earlier slot: a target passed twice gets two, each with its own name.
const VOID *WatchedMember(const VOID *Target, const CHAR8 *Name) {
  if (MemberSlots == kStackWatchMemberSlots) {
    Fail("the stack watch has no member slot left");
  }
  StackWatchMemberTargets[MemberSlots] = Target;
  // Only the pointer is kept, so the name must last for the whole run, as string literals do.
  MemberNames[MemberSlots] = Name;
  return StackWatchMemberEntries[MemberSlots++];
}

const VOID *CopyWatched(const VOID *Ppi, const CHAR8 *const *Names, UINT32 Count) {
  const VOID **Copy = static_cast<const VOID **>(TakeBytes(Count * sizeof(VOID *), 4));
  if (Copy == nullptr) {
    Fail("no RAM for a watched interface");
  }
  for (UINT32 Index = 0; Index < Count; ++Index) {
    // Reads the interface as a plain array of Count pointers and leaves the original table
    // unchanged.
    Copy[Index] = WatchedMember(static_cast<const VOID *const *>(Ppi)[Index], Names[Index]);
  }
  return Copy;
}

// Fills the buffer from its end, as the lowest digit comes first: 132 puts '2', '3', '1' at
// indexes 9, 8, 7 and writes from 7. Ten digits hold the largest UINT32, and the do loop makes
// zero print as "0".
void WriteDecimal(Port Which, UINT32 Value) {
  CHAR8 Digits[10];
  UINT32 Count = 0;
  do {
    Digits[sizeof(Digits) - ++Count] = static_cast<CHAR8>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  Write(Which, Digits + sizeof(Digits) - Count, Count);
}

}  // namespace

BOOLEAN StackWatchRequested(UINT32 Info) {
  const UINT8 *Header = static_cast<const UINT8 *>(AddressFromU32(Info));
  if ((ReadU32(Header) & kMultibootCommandLineFlag) == 0) {
    return FALSE;
  }
  // The loader puts the kernel's own file name first: look for the whole
  // word among the space-separated words, so that no path turns it on.
  const CHAR8 *Line = static_cast<const CHAR8 *>(AddressFromU32(ReadU32(Header + 16)));
  while (*Line != 0) {
    UINT32 Length = 0;
    while (Line[Length] != 0 && Line[Length] != ' ') {
      ++Length;
    }
    // The array's size counts its terminator, so the word is 11 characters; "/boot/stack-watch"
    // has 17 and is passed over.
    if (Length == sizeof(kWatchCommand) - 1) {
      UINT32 Same = 0;
      while (Same < Length && Line[Same] == kWatchCommand[Same]) {
        ++Same;
      }
      if (Same == Length) {
        return TRUE;
      }
    }
    // Stops on the space or the terminator, never past it, so the outer loop still sees the end of
    // the line.
    Line += Length;
    while (*Line == ' ') {
      ++Line;
    }
  }
  return FALSE;
}

EFI_PEIM_ENTRY_POINT2 WatchedEntry(EFI_PEIM_ENTRY_POINT2 Entry) {
  return reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(
      const_cast<VOID *>(WatchedMember(reinterpret_cast<const VOID *>(Entry), "ConfigServiceEntry")));
}

const VOID *WatchedExcursion(const VOID *Target) {
  for (UINT32 Index = 0; Index < ExcursionSlots; ++Index) {
    if (StackWatchExcursionTargets[Index] == Target) {
      return StackWatchExcursionEntries[Index];
    }
  }
  if (ExcursionSlots == kStackWatchExcursionSlots) {
    Fail("the stack watch has no excursion slot left");
  }
  StackWatchExcursionTargets[ExcursionSlots] = Target;
  return StackWatchExcursionEntries[ExcursionSlots++];
}

const VOID *WatchedInterface(const EFI_GUID *Guid, const VOID *Ppi) {
  // An interface not found stays null and makes no copy, so a later call with a real table can
  // still do so.
  if (Ppi == nullptr) {
    return nullptr;
  }
  if (GuidEquals(Guid, &kExtendedGuid)) {
    if (ExtendedCopy == nullptr) {
      ExtendedCopy = CopyWatched(Ppi, kExtendedNames, sizeof(kExtendedNames) / sizeof(kExtendedNames[0]));
    }
    return ExtendedCopy;
  }
  if (GuidEquals(Guid, &kStandardGuid)) {
    if (StandardCopy == nullptr) {
      StandardCopy = CopyWatched(Ppi, kStandardNames, sizeof(kStandardNames) / sizeof(kStandardNames[0]));
    }
    return StandardCopy;
  }
  return Ppi;
}

}  // namespace cfgdb::boot

// Called by a member trampoline once its member has returned.
extern "C" void StackWatchMemberReturned() {
  using namespace cfgdb::boot;
  WriteText(Port::Errors, "stack ");
  WriteText(Port::Errors, MemberNames[StackWatchMemberSlot]);
  WriteText(Port::Errors, " ");
  // Adding 4 counts the return address word itself: a slot at 0x00200F00 and a lowest word at
  // 0x00200EC0 give 64 + 4 = 68 bytes.
  WriteDecimal(Port::Errors, StackWatchReturnSlot + 4 - StackWatchLowest);
  WriteText(Port::Errors, "\n");
}
