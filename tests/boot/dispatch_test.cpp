// The stub's dispatch decisions, as tables: each dependency expression
// against a set of installed interfaces, and volumes of PEIMs whose entry
// points install interfaces that others wait for.
#include "boot/dispatch.h"

#include <cfgdb/pi_ffs.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace cfgdb::boot {
namespace {

// Interfaces are named by one byte here: GUID {N, 0, ...}.
using Bytes = std::vector<UINT8>;

// Out holds 2 bytes before the resize, so it ends at 17: the opcode and a 16-byte GUID whose first
// byte is Name and whose other bytes are zero.
Bytes Push(UINT8 Name) {
  Bytes Out = {EFI_DEP_PUSH, Name};
  Out.resize(Out.size() + 15, 0);
  return Out;
}
Bytes operator+(Bytes A, const Bytes &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}
Bytes Op(UINT8 Opcode) { return {Opcode}; }

// Comparing the first byte is enough because Push zeroes the other fifteen; GUIDs that differ only
// later would count as the same interface.
BOOLEAN InSet(VOID *Context, const EFI_GUID *Guid) {
  UINT8 First;
  std::memcpy(&First, Guid, 1);
  return static_cast<std::set<UINT8> *>(Context)->count(First) != 0 ? TRUE : FALSE;
}

TEST(Depex, EvaluatesAgainstTheInstalledInterfaces) {
  const Bytes End = Op(EFI_DEP_END);
  // Expressions are postfix: operands come before their operator, and END must find exactly one
  // value. The nested row, with nothing installed, runs as FALSE, FALSE, NOT gives TRUE, AND gives
  // FALSE, TRUE is pushed, OR gives TRUE. The row with PUSH cut short has 4 bytes where 17 are
  // needed, and it is malformed even though interface 1 is installed.
  struct Case {
    const char *What;
    Bytes Expression;
    std::set<UINT8> Installed;
    DepexResult Expected;
  } Cases[] = {
      {"TRUE", Op(EFI_DEP_TRUE) + End, {}, DepexResult::Satisfied},
      {"FALSE", Op(EFI_DEP_FALSE) + End, {1}, DepexResult::Unsatisfied},
      {"an installed interface", Push(1) + End, {1}, DepexResult::Satisfied},
      {"a missing interface", Push(2) + End, {1}, DepexResult::Unsatisfied},
      {"AND with one missing", Push(1) + Push(2) + Op(EFI_DEP_AND) + End, {1}, DepexResult::Unsatisfied},
      {"AND with both", Push(1) + Push(2) + Op(EFI_DEP_AND) + End, {1, 2}, DepexResult::Satisfied},
      {"OR with one", Push(1) + Push(2) + Op(EFI_DEP_OR) + End, {2}, DepexResult::Satisfied},
      {"OR with none", Push(1) + Push(2) + Op(EFI_DEP_OR) + End, {}, DepexResult::Unsatisfied},
      {"NOT of a missing one", Push(3) + Op(EFI_DEP_NOT) + End, {}, DepexResult::Satisfied},
      {"nested",
       Push(1) + Push(2) + Op(EFI_DEP_NOT) + Op(EFI_DEP_AND) + Op(EFI_DEP_TRUE) + Op(EFI_DEP_OR) + End,
       {},
       DepexResult::Satisfied},
      {"bytes after END unread", Op(EFI_DEP_TRUE) + End + Op(0xEE), {}, DepexResult::Satisfied},
      {"empty", {}, {}, DepexResult::Malformed},
      {"no END", Op(EFI_DEP_TRUE), {}, DepexResult::Malformed},
      {"END with nothing", End, {}, DepexResult::Malformed},
      {"END with two values", Op(EFI_DEP_TRUE) + Op(EFI_DEP_TRUE) + End, {}, DepexResult::Malformed},
      {"AND of one value", Op(EFI_DEP_TRUE) + Op(EFI_DEP_AND) + End, {}, DepexResult::Malformed},
      {"NOT of nothing", Op(EFI_DEP_NOT) + End, {}, DepexResult::Malformed},
      {"PUSH cut short", Bytes{EFI_DEP_PUSH, 1, 0, 0}, {1}, DepexResult::Malformed},
      {"BEFORE", Op(EFI_DEP_BEFORE) + Push(1) + End, {1}, DepexResult::Malformed},
      {"SOR", Op(EFI_DEP_SOR) + Op(EFI_DEP_TRUE) + End, {}, DepexResult::Malformed},
      {"an unknown opcode", Op(0x0A) + End, {}, DepexResult::Malformed},
  };
  // C is not const because its Installed set travels to InSet through a plain VOID pointer.
  for (Case &C : Cases) {
    EXPECT_EQ(EvaluateDepex(C.Expression.data(), static_cast<UINT32>(C.Expression.size()), InSet, &C.Installed),
              C.Expected)
        << C.What;
  }
  // Deeper than the stack: refused, not written past it.
  Bytes Deep;
  for (int K = 0; K < 65; ++K) Deep = Deep + Op(EFI_DEP_TRUE);
  std::set<UINT8> None;
  EXPECT_EQ(EvaluateDepex(Deep.data(), static_cast<UINT32>(Deep.size()), InSet, &None), DepexResult::Malformed);
}

// A volume of PEIMs: each waits for its expression and installs its interfaces when started.
struct Volume {
  struct Peim {
    Bytes Depex;  // empty: no dependency expression at all
    std::vector<UINT8> Installs;
  };
  std::vector<Peim> Peims;
  // Shared by both hooks: Start adds to it and Installs reads it, so an interface counts as soon
  // as the PEIM that installs it has started, even for candidates looked at later in the same
  // round.
  std::set<UINT8> Installed;
  std::string Order;  // the indexes started, in order

  // The hooks are static and get their Volume back through Context, which Dispatch sets to this.
  static BOOLEAN Installs(VOID *Context, const EFI_GUID *Guid) {
    return InSet(&static_cast<Volume *>(Context)->Installed, Guid);
  }
  static void Start(VOID *Context, UINT32 Index) {
    auto &Self = *static_cast<Volume *>(Context);
    // One character per PEIM, so a volume here can have at most ten for the indexes to read as
    // digits.
    Self.Order += static_cast<char>('0' + Index);
    for (UINT8 Name : Self.Peims[Index].Installs) Self.Installed.insert(Name);
  }
  // Runs the volume once and answers the start order. Left is appended to, not cleared, so the
  // caller passes an empty string. The candidates point into the Depex vectors of Peims, which
  // must not change until dispatching ends.
  std::string Dispatch(std::string *Left) {
    std::vector<DispatchCandidate> Candidates;
    for (const Peim &P : Peims) {
      // An empty Depex becomes a NULL pointer, meaning no expression, so the PEIM starts at once;
      // the evaluator itself calls an empty expression malformed, as the Depex table shows.
      Candidates.push_back(
          {P.Depex.empty() ? nullptr : P.Depex.data(), static_cast<UINT32>(P.Depex.size()), FALSE, FALSE});
    }
    DispatchInRounds(Candidates.data(), static_cast<UINT32>(Candidates.size()), DispatchHooks{this, Installs, Start});
    // Lists what never started, in volume order: its index if the expression did not hold, or 'm'
    // if it was malformed.
    for (UINT32 K = 0; K < Candidates.size(); ++K) {
      if (!Candidates[K].Dispatched) *Left += Candidates[K].Malformed ? 'm' : static_cast<char>('0' + K);
    }
    return Order;
  }
};

TEST(Dispatch, StartsEachPeimOnceItsExpressionHoldsInRounds) {
  const Bytes End = Op(EFI_DEP_END);
  const Bytes True = Op(EFI_DEP_TRUE) + End;
  // In the backwards chain, round one starts only PEIM 2, which installs 1; round two starts PEIM
  // 1, which installs 2; round three starts PEIM 0, giving "210". In the cycle, PEIMs 0 and 1 each
  // wait for what the other installs, so only PEIM 2 starts. In the NOT row, PEIM 0 has installed
  // interface 1 before PEIM 1 is looked at, so PEIM 1 stays behind.
  struct Case {
    const char *What;
    std::vector<Volume::Peim> Peims;
    const char *Order;
    const char *Left;
  } Cases[] = {
      {"a consumer ahead of its producer waits a round", {{Push(1) + End, {}}, {True, {1}}}, "10", ""},
      {"a chain laid out backwards", {{Push(2) + End, {}}, {Push(1) + End, {2}}, {True, {1}}}, "210", ""},
      {"no expression starts at once", {{{}, {}}, {Push(9) + End, {}}}, "0", "1"},
      {"a cycle never holds", {{Push(1) + End, {2}}, {Push(2) + End, {1}}, {True, {}}}, "2", "01"},
      {"NOT of what a later PEIM installs", {{True, {1}}, {Push(1) + Op(EFI_DEP_NOT) + End, {}}}, "0", "1"},
      {"a malformed expression is left alone", {{Op(EFI_DEP_AND) + End, {}}, {True, {}}}, "1", "m"},
  };
  for (const Case &C : Cases) {
    // Each row gets a fresh Volume with nothing installed and an empty order, so no row sees
    // interfaces from the one before.
    Volume V{C.Peims, {}, {}};
    std::string Left;
    EXPECT_EQ(V.Dispatch(&Left), C.Order) << C.What;
    EXPECT_EQ(Left, C.Left) << C.What;
  }
}

}  // namespace
}  // namespace cfgdb::boot
