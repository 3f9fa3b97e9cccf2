/*
 * Evaluates PEI dependency expressions on a small value stack and uses the answers to start
 * candidates in rounds. The progress of a run lives in the caller's candidate array: a candidate
 * marked dispatched or malformed is not looked at again. The Installed hook is asked afresh on
 * each evaluation, which is how an interface installed by one entry point unblocks a candidate
 * held back before.
 */
#include "dispatch.h"

#include <cfgdb/pi_ffs.h>

namespace cfgdb::boot {
namespace {

// Deeper than any expression a build tool writes for a handful of interfaces.
constexpr UINT32 kMaxDepth = 64;
constexpr UINT32 kGuidBytes = sizeof(EFI_GUID);

}  // namespace

DepexResult EvaluateDepex(const UINT8 *Expression, UINT32 Length, PpiInstalled Installed, VOID *Context) {
  BOOLEAN Stack[kMaxDepth];
  UINT32 Depth = 0;
  for (UINT32 At = 0; At < Length;) {
    const UINT8 Opcode = Expression[At++];
    switch (Opcode) {
      case EFI_DEP_PUSH: {
        // At never exceeds Length here, so the unsigned subtraction cannot wrap, whereas At +
        // kGuidBytes could for a huge Length.
        if (Length - At < kGuidBytes || Depth == kMaxDepth) {
          return DepexResult::Malformed;
        }
        // The GUID lies at any byte offset; the callee gets an aligned copy.
        EFI_GUID Guid;
        UINT8 *Copy = reinterpret_cast<UINT8 *>(&Guid);
        for (UINT32 Index = 0; Index < kGuidBytes; ++Index) {
          Copy[Index] = Expression[At + Index];
        }
        At += kGuidBytes;
        Stack[Depth++] = Installed(Context, &Guid) ? TRUE : FALSE;
        break;
      }
      case EFI_DEP_TRUE:
      case EFI_DEP_FALSE:
        if (Depth == kMaxDepth) {
          return DepexResult::Malformed;
        }
        Stack[Depth++] = Opcode == EFI_DEP_TRUE ? TRUE : FALSE;
        break;
      case EFI_DEP_NOT:
        if (Depth < 1) {
          return DepexResult::Malformed;
        }
        Stack[Depth - 1] = Stack[Depth - 1] ? FALSE : TRUE;
        break;
      case EFI_DEP_AND:
      case EFI_DEP_OR:
        if (Depth < 2) {
          return DepexResult::Malformed;
        }
        // The right operand stays readable just above the new top. With TRUE, FALSE on the stack,
        // Depth goes from 2 to 1, Stack[0] and Stack[1] are combined, and AND leaves FALSE in
        // Stack[0].
        --Depth;
        Stack[Depth - 1] =
            Opcode == EFI_DEP_AND ? (Stack[Depth - 1] && Stack[Depth]) : (Stack[Depth - 1] || Stack[Depth]);
        break;
      case EFI_DEP_END:
        if (Depth != 1) {
          return DepexResult::Malformed;
        }
        return Stack[0] ? DepexResult::Satisfied : DepexResult::Unsatisfied;
      default:
        return DepexResult::Malformed;
    }
  }
  return DepexResult::Malformed;  // no END
}

void DispatchInRounds(DispatchCandidate *Candidates, UINT32 Count, const DispatchHooks &Hooks) {
  // If candidate 0 needs an interface that candidate 1 installs, round one starts 1, round two
  // starts 0, and round three starts nothing and ends the loop.
  BOOLEAN Started = TRUE;
  while (Started) {
    Started = FALSE;
    for (UINT32 Index = 0; Index < Count; ++Index) {
      DispatchCandidate &Candidate = Candidates[Index];
      if (Candidate.Dispatched || Candidate.Malformed) {
        continue;
      }
      const DepexResult Result = Candidate.Depex == nullptr ? DepexResult::Satisfied
                                                            : EvaluateDepex(Candidate.Depex, Candidate.DepexLength,
                                                                            Hooks.Installed, Hooks.Context);
      if (Result == DepexResult::Malformed) {
        Candidate.Malformed = TRUE;
      } else if (Result == DepexResult::Satisfied) {
        Candidate.Dispatched = TRUE;
        Started = TRUE;
        Hooks.Start(Hooks.Context, Index);
      }
    }
  }
}

}  // namespace cfgdb::boot
