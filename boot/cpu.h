// The processor as the stub sets it up: a heap of RAM, paging with write
// protection in force, and exception handlers that report and end the run.
#pragma once

#include <cfgdb/pi_base.h>

namespace cfgdb::boot {

// The heap: RAM from Start up to the top, handed out and never returned.
void InitHeap(UINT32 Start);
// Length bytes aligned to Alignment (a power of two), zero-filled; NULL when RAM is exhausted.
VOID *TakeBytes(UINT32 Length, UINT32 Alignment);
// The first byte the heap has not handed out.
UINT32 HeapTop();

// Builds the page directory: the work area (less the stack guard page) and
// RAM from the stub's image up identity-mapped and writable, nothing else.
void InitPaging();
// Maps one 4 KiB page; read-only unless Writable. False when Virtual is
// already mapped or lies in a region the directory maps with large pages.
BOOLEAN MapPage(UINT32 Virtual, UINT32 Physical, BOOLEAN Writable);
// The physical page behind a 4 KiB mapping of Virtual, or 0 when there is none.
UINT32 PhysicalPage(UINT32 Virtual);
// Paging on, with CR0.WP set, so even the stub and the module (ring 0) fault
// on writing a read-only page.
void EnablePaging();

// The IDT's 32 exception entries; the word below its base is left for the services pointer.
void InitExceptions();
// While the script plays, a read of an unmapped page is the run's input
// fault (a fixed-address token without bytes), reported as the host run
// reports it; every other exception is a failure of the module or the stub.
void SetPlaying(BOOLEAN Playing);

}  // namespace cfgdb::boot
