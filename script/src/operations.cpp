/*
 * Holds the table of script operations and the two ways it is read here. FindOp takes a line's
 * first word to its row, after taking off an x. prefix, and CfgdbScriptWriteOperations walks the
 * same rows to print the help text. The listing folds neighbouring members with equal arguments
 * into one entry: SameGroup decides what belongs together and SharedStem how far the names can be
 * shortened. The order of the rows therefore shapes the help text, while lookup goes by name
 * alone.
 */
#include <cfgdb_script/operations.h>

#include <cfgdb_script/script.h>

namespace cfgdb::script {

// ArgCount must agree with the list in Args: unused places are zero-filled, and zero is
// Arg::Token, so only the count tells them from real arguments. Keep members with the same usage
// next to each other, or the help lists them apart.
const OpInfo kOps[] = {
    {"SetSku", Op::SetSku, Through::Standard, 1, {Arg::Sku}, "ID", nullptr},
    {"GetLocal8", Op::GetLocal8, Through::Extended, 1, {Arg::Token}, "TOKEN", nullptr},
    {"GetLocal16", Op::GetLocal16, Through::Extended, 1, {Arg::Token}, "TOKEN", nullptr},
    {"GetLocal32", Op::GetLocal32, Through::Extended, 1, {Arg::Token}, "TOKEN", nullptr},
    {"GetLocal64", Op::GetLocal64, Through::Extended, 1, {Arg::Token}, "TOKEN", nullptr},
    {"GetLocalBool", Op::GetLocalBool, Through::Extended, 1, {Arg::Token}, "TOKEN", nullptr},
    {"GetLocalPtr", Op::GetLocalPtr, Through::Extended, 1, {Arg::Token}, "TOKEN", nullptr},
    {"GetLocalSize", Op::GetLocalSize, Through::Extended, 1, {Arg::Token}, "TOKEN", nullptr},
    {"Get8", Op::Get8, Through::Standard, 2, {Arg::GuidOrNull, Arg::Token}, "GUID|null TOKEN", nullptr},
    {"Get16", Op::Get16, Through::Standard, 2, {Arg::GuidOrNull, Arg::Token}, "GUID|null TOKEN", nullptr},
    {"Get32", Op::Get32, Through::Standard, 2, {Arg::GuidOrNull, Arg::Token}, "GUID|null TOKEN", nullptr},
    {"Get64", Op::Get64, Through::Standard, 2, {Arg::GuidOrNull, Arg::Token}, "GUID|null TOKEN", nullptr},
    {"GetBool", Op::GetBool, Through::Standard, 2, {Arg::GuidOrNull, Arg::Token}, "GUID|null TOKEN", nullptr},
    {"GetPtr", Op::GetPtr, Through::Standard, 2, {Arg::GuidOrNull, Arg::Token}, "GUID|null TOKEN", nullptr},
    {"GetSize", Op::GetSize, Through::Standard, 2, {Arg::GuidOrNull, Arg::Token}, "GUID|null TOKEN", nullptr},
    {"SetLocal8", Op::SetLocal8, Through::Extended, 2, {Arg::Token, Arg::Value8}, "TOKEN VALUE", nullptr},
    {"SetLocal16", Op::SetLocal16, Through::Extended, 2, {Arg::Token, Arg::Value16}, "TOKEN VALUE", nullptr},
    {"SetLocal32", Op::SetLocal32, Through::Extended, 2, {Arg::Token, Arg::Value32}, "TOKEN VALUE", nullptr},
    {"SetLocal64", Op::SetLocal64, Through::Extended, 2, {Arg::Token, Arg::Value64}, "TOKEN VALUE", nullptr},
    {"SetLocalBool", Op::SetLocalBool, Through::Extended, 2, {Arg::Token, Arg::Value8}, "TOKEN VALUE", nullptr},
    {"SetLocalPtr", Op::SetLocalPtr, Through::Extended, 2, {Arg::Token, Arg::Hex}, "TOKEN HEX", nullptr},
    {"Set8",
     Op::Set8,
     Through::Standard,
     3,
     {Arg::GuidOrNull, Arg::Token, Arg::Value8},
     "GUID|null TOKEN VALUE",
     nullptr},
    {"Set16",
     Op::Set16,
     Through::Standard,
     3,
     {Arg::GuidOrNull, Arg::Token, Arg::Value16},
     "GUID|null TOKEN VALUE",
     nullptr},
    {"Set32",
     Op::Set32,
     Through::Standard,
     3,
     {Arg::GuidOrNull, Arg::Token, Arg::Value32},
     "GUID|null TOKEN VALUE",
     nullptr},
    {"Set64",
     Op::Set64,
     Through::Standard,
     3,
     {Arg::GuidOrNull, Arg::Token, Arg::Value64},
     "GUID|null TOKEN VALUE",
     nullptr},
    {"SetBool",
     Op::SetBool,
     Through::Standard,
     3,
     {Arg::GuidOrNull, Arg::Token, Arg::Value8},
     "GUID|null TOKEN VALUE",
     nullptr},
    {"SetPtr",
     Op::SetPtr,
     Through::Standard,
     3,
     {Arg::GuidOrNull, Arg::Token, Arg::Hex},
     "GUID|null TOKEN HEX",
     nullptr},
    {"CallbackOnSet",
     Op::CallbackOnSet,
     Through::Standard,
     2,
     {Arg::GuidOrNull, Arg::Token},
     "GUID|null TOKEN",
     nullptr},
    {"CancelCallback",
     Op::CancelCallback,
     Through::Standard,
     2,
     {Arg::GuidOrNull, Arg::Token},
     "GUID|null TOKEN",
     nullptr},
    {"GetNextToken", Op::GetNextToken, Through::Standard, 2, {Arg::GuidOrNull, Arg::Token}, "GUID|null TOKEN", nullptr},
    {"GetNextTokenSpace", Op::GetNextTokenSpace, Through::Standard, 1, {Arg::GuidOrNull}, "GUID|null", nullptr},
    {"callback",
     Op::Callback,
     Through::Simulator,
     3,
     {Arg::Token, Arg::Slot, Arg::Recorder},
     "TOKEN SLOT N",
     "recorder N, 0 empties the slot"},
    {"var-set", Op::VarSet, Through::Simulator, 3, {Arg::Guid, Arg::Name, Arg::Hex}, "GUID NAME HEX", nullptr},
    {"var-del", Op::VarDel, Through::Simulator, 2, {Arg::Guid, Arg::Name}, "GUID NAME", nullptr},
    {"dump", Op::Dump, Through::Simulator, 0, {}, "", nullptr},
    {"pool", Op::Pool, Through::Simulator, 0, {}, "", nullptr},
};

// Computed here because the header declares kOps without a bound, so sizeof works only beside the
// rows. The header's extern declarations also give both constants external linkage, which a const
// at namespace scope lacks by default.
const UINTN kOpCount = sizeof(kOps) / sizeof(kOps[0]);

const OpInfo *FindOp(Span Word, bool *Extended) {
  *Extended = false;
  Span Name = Word;
  // At least one character must follow the prefix. x.Get8 is looked up as Get8 with *Extended
  // true, and *Extended stays true even when the answer is NULL.
  if (Name.Length > 2 && Name.Data[0] == 'x' && Name.Data[1] == '.') {
    Name = {Name.Data + 2, Name.Length - 2};
    *Extended = true;
  }
  for (UINTN Index = 0; Index < kOpCount; ++Index) {
    const OpInfo &Info = kOps[Index];
    if (Name.Equals(Info.Name)) {
      // Only members of the standard table have a second way in.
      if (*Extended && Info.Table != Through::Standard) {
        return nullptr;
      }
      return &Info;
    }
  }
  return nullptr;
}

namespace {

bool IsMember(const OpInfo &Info) { return Info.Table != Through::Simulator; }

UINTN LengthOf(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != '\0') {
    ++Length;
  }
  return Length;
}

// Neighbouring members with the same arguments share a line of the list.
bool SameGroup(const OpInfo &First, const OpInfo &Next) {
  // IsMember keeps the simulator commands apart: dump and pool both have an empty usage and would
  // otherwise merge. Equal usage text stands for equal arguments.
  return IsMember(First) && IsMember(Next) && First.Table == Next.Table &&
         Span{Next.Usage, LengthOf(Next.Usage)}.Equals(First.Usage);
}

// How many leading characters all names of kOps[First..Last) share, cut back
// to where each remaining name continues with a digit or a capital letter.
UINTN SharedStem(UINTN First, UINTN Last) {
  UINTN Stem = LengthOf(kOps[First].Name);
  for (UINTN Index = First + 1; Index < Last; ++Index) {
    UINTN Same = 0;
    // A shorter name stops this loop at its NUL, which differs from the first name's character
    // there, so neither name is read past its end.
    while (Same < Stem && kOps[Index].Name[Same] == kOps[First].Name[Same]) {
      ++Same;
    }
    Stem = Same;
  }
  // Moves the cut left until every rest begins a new part of its name. GetLocal8, GetLocal16 and
  // GetLocalBool continue with 8, 1 and B after GetLocal, so all 8 characters stay; 0 means there
  // is no such place.
  for (; Stem > 0; --Stem) {
    bool AllBreak = true;
    for (UINTN Index = First; Index < Last; ++Index) {
      const CHAR8 Next = kOps[Index].Name[Stem];
      AllBreak = AllBreak && ((Next >= '0' && Next <= '9') || (Next >= 'A' && Next <= 'Z'));
    }
    if (AllBreak) {
      break;
    }
  }
  return Stem;
}

}  // namespace

}  // namespace cfgdb::script

using namespace cfgdb::script;

extern "C" VOID CfgdbScriptWriteOperations(CFGDB_SCRIPT_OPERATIONS Which, const CFGDB_SCRIPT_SINK *Out) {
  // The destructor flushes whatever is still buffered when the function returns.
  Writer Text(Out);
  const bool Members = Which == CfgdbScriptMembers;
  bool First = true;
  UINTN Index = 0;
  while (Index < kOpCount) {
    if (IsMember(kOps[Index]) != Members) {
      ++Index;
      continue;
    }
    // Index up to but not including End is one group of at least one row; Index = End at the
    // bottom steps past it.
    UINTN End = Index + 1;
    while (End < kOpCount && SameGroup(kOps[Index], kOps[End])) {
      ++End;
    }
    Text.Text(First ? "" : Members ? "; " : ", ");
    First = false;
    const UINTN Stem = SharedStem(Index, End);
    // A group of one is written whole. Get8 to GetSize share Get, just long enough for the short
    // form, while CallbackOnSet, CancelCallback and GetNextToken share nothing and take the other
    // branch.
    if (End - Index > 1 && Stem >= 3) {
      // GetLocal8/16/32: the stem once, then each name's own end.
      Text.Text(Span{kOps[Index].Name, Stem});
      for (UINTN Name = Index; Name < End; ++Name) {
        Text.Text(Name == Index ? "" : "/").Text(kOps[Name].Name + Stem);
      }
    } else {
      // Gives "CallbackOnSet, CancelCallback and GetNextToken": the last name follows "and", those
      // between follow a comma.
      for (UINTN Name = Index; Name < End; ++Name) {
        Text.Text(Name == Index ? "" : Name + 1 == End ? " and " : ", ").Text(kOps[Name].Name);
      }
    }
    if (kOps[Index].Usage[0] != '\0') {
      Text.Char(' ').Text(kOps[Index].Usage);
    }
    if (kOps[Index].Note != nullptr) {
      Text.Text(" (").Text(kOps[Index].Note).Char(')');
    }
    Index = End;
  }
}
