// A database on which every member does its ordinary work: one plain local
// token of each width and a buffer, and the same five again as external
// tokens of one space, numbered 1 to 5.
#pragma once

#include "harness.h"

namespace cfgdb::bench {

struct MemberDatabase {
  // Local token numbers; the external numbers are these as well.
  static constexpr UINTN k8 = 1, k16 = 2, k32 = 3, k64 = 4, kBuffer = 5;
  static constexpr UINTN kBufferBytes = 8;
  Setup From;
  EFI_GUID Space{};
};
MemberDatabase MakeMemberDatabase();

}  // namespace cfgdb::bench
