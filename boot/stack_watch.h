// The stack watch: how deep the module's own code goes on the stub's stack,
// measured rather than counted. Turned on by the kernel command line
// "stack-watch" (tools/bench.sh passes it); the run is otherwise the same.
//
// Every member of the two interfaces, and the entry point, is reached
// through a trampoline (stack_watch.S) that paints the stack below its
// caller, calls the member and then finds the lowest word that lost the
// paint. The services and the script's set callbacks are reached through
// trampolines of another kind that exclude what they use themselves: the
// module's depth is the deepest word it touched outside them, counted from
// (and including) the word holding the member's return address, so it
// compares with the -fstack-usage figures summed along the call graph.
//
// Each member call writes "stack NAME BYTES" on the error port.
#pragma once

#include <cfgdb/pi_peim.h>

namespace cfgdb::boot {

// What every word of the stack below a member holds before it is called. A
// word the module writes with this very value goes unseen.
inline constexpr UINT32 kStackPaint = 0xCFDBCFDB;
inline constexpr UINT32 kStackWatchMemberSlots = 64;
inline constexpr UINT32 kStackWatchExcursionSlots = 24;

// True when the multiboot command line asks for the watch.
BOOLEAN StackWatchRequested(UINT32 Info);

// The entry point's stand-in, which reports as "ConfigServiceEntry".
EFI_PEIM_ENTRY_POINT2 WatchedEntry(EFI_PEIM_ENTRY_POINT2 Entry);

// The stand-in for a service or callback at Target: the same one for the same Target.
const VOID *WatchedExcursion(const VOID *Target);

// For either interface's GUID, a copy of the table at Ppi whose every member
// goes through its stand-in; the same copy on every call. Any other
// interface is answered as found.
const VOID *WatchedInterface(const EFI_GUID *Guid, const VOID *Ppi);

}  // namespace cfgdb::boot
