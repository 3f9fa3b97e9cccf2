// Areas that share bytes: writable areas over structures, and values that
// share bytes with each other.
#include <algorithm>

#include "checker.h"

namespace cfgdb::check {

std::string Overlap(const Area &Current, const Area &Other) {
  return "the " + Current.What + " " + Span(Current.Begin, Current.End - Current.Begin) + " overlaps " +
         (Other.Token ? "token " + std::to_string(*Other.Token) + "'s " : std::string("the ")) + Other.What + " " +
         Span(Other.Begin, Other.End - Other.Begin);
}

namespace {

// Keeps in Furthest the area that reaches furthest.
void Reach(const Area *&Furthest, const Area &Current) {
  if (Furthest == nullptr || Current.End > Furthest->End) Furthest = &Current;
}

}  // namespace

// Sorted by start, each area is compared with the furthest-reaching area
// before it of the kinds it may not share bytes with, so every area that
// overlaps is reported once, with one area it overlaps:
// - a value (data value, string or default area) with any structure (a
//   table, SIZE_TABLE, a head, a SKU list, a variable name): an error, since
//   a write would change what the module decodes next;
// - SIZE_TABLE with any other area, and a structure with a writable area: an
//   error for the same reason;
// - a value with another value, of another token or another SKU position: a
//   warning. The image stays valid, but a write to one changes the other.
void Checker::CheckOverlaps() {
  std::sort(Areas_.begin(), Areas_.end(), [](const Area &Left, const Area &Right) {
    return Left.Begin != Right.Begin ? Left.Begin < Right.Begin : Left.End > Right.End;
  });
  const Area *Furthest = nullptr;
  const Area *FurthestStructure = nullptr;
  const Area *FurthestWritable = nullptr;
  const Area *FurthestValue = nullptr;
  for (const Area &Current : Areas_) {
    const Area *Other = Current.Value ? FurthestStructure : Current.Writable ? Furthest : FurthestWritable;
    if (Other != nullptr && Other->End > Current.Begin) {
      Add({Current.Token, Current.Field, Current.FieldAt, Overlap(Current, *Other)});
    }
    if (Current.Value && FurthestValue != nullptr && FurthestValue->End > Current.Begin) {
      Warn({Current.Token, Current.Field, Current.FieldAt,
            Overlap(Current, *FurthestValue) + "; a write to either changes both"});
    }
    Reach(Furthest, Current);
    if (!Current.Value) Reach(FurthestStructure, Current);
    if (Current.Writable) Reach(FurthestWritable, Current);
    if (Current.Value) Reach(FurthestValue, Current);
  }
}

}  // namespace cfgdb::check
