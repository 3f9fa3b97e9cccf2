// The PEI core's dispatch decisions, apart from the volume and the
// services so that the host tests them as a table: a dependency
// expression evaluated against the interfaces installed so far, and
// dispatch in rounds until a round starts nothing.
#pragma once

#include <cfgdb/pi_base.h>

namespace cfgdb::boot {

enum class DepexResult : UINT8 {
  Satisfied,
  Unsatisfied,
  Malformed,  // an opcode this core does not know, a stack that under- or overflows, no END
};

// Answers whether the interface named Guid is installed now.
using PpiInstalled = BOOLEAN (*)(VOID *Context, const EFI_GUID *Guid);

// Evaluates the Length bytes of a dependency expression: PUSH (with its
// GUID), AND, OR, NOT, TRUE, FALSE and END; BEFORE, AFTER and SOR are not
// supported and make it malformed. The expression ends at END, which must
// leave exactly one value; bytes after END are not read.
DepexResult EvaluateDepex(const UINT8 *Expression, UINT32 Length, PpiInstalled Installed, VOID *Context);

struct DispatchCandidate {
  const UINT8 *Depex;  // NULL: the file has no dependency expression, so it may start at once
  UINT32 DepexLength;
  BOOLEAN Dispatched;
  BOOLEAN Malformed;
};

struct DispatchHooks {
  VOID *Context;
  PpiInstalled Installed;
  void (*Start)(VOID *Context, UINT32 Index);  // runs candidate Index's entry point
};

// Starts, in file order and round after round, every candidate whose
// expression is satisfied by the interfaces installed so far, each once,
// until a whole round starts none. Nothing is notified: a later round sees
// what earlier entry points installed. Candidates left with Dispatched
// FALSE were never satisfied (or are Malformed).
void DispatchInRounds(DispatchCandidate *Candidates, UINT32 Count, const DispatchHooks &Hooks);

}  // namespace cfgdb::boot
