// The GUID-HOB lookup. The walk is inline in each of the module's two
// searches (the working database and the callback table), so that each
// compares the name it looks for as immediates; the services-pointer read
// and the HOB-list call before it are FirstHob, out of line and shared by
// both. FindGuidHob (hob.cpp) is the whole lookup out of line, for any name.
#pragma once

#include "platform.h"
#include "services.h"

// The first HOB of the list the foundation names, or NULL.
VOID *FirstHob();

__attribute__((always_inline)) inline VOID *FindGuidHobInline(const EFI_GUID *Name) {
  return FindGuidHobFrom(FirstHob(), Name);
}
