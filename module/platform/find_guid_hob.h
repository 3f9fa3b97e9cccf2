// The GUID-HOB lookup itself, inline. FindGuidHob (hob.cpp) is its
// out-of-line form for every member's database lookup; the set callbacks of
// a write use this one, because they run beneath the write's deepest frames
// and a call frame less there keeps the module's stack at its smallest.
#pragma once

#include "platform.h"
#include "services.h"

__attribute__((always_inline)) inline VOID *FindGuidHobInline(const EFI_GUID *Name) {
  VOID *List = nullptr;
  PeiGetHobList(&List);
  // The status is not examined, but an address no service stored is never
  // used: the list pointer starts as NULL and NULL finds nothing.
  return FindGuidHobFrom(List, Name);
}
