// Writable areas that share bytes with any other area.
#include <algorithm>

#include "checker.h"

namespace cfgdb::check {

// A writable area that shares a byte with any other area. Sorted by start,
// each area is compared with the furthest-reaching area before it (and the
// furthest-reaching writable one), so every overlapping area is reported
// once, with one area it overlaps.
void Checker::CheckOverlaps() {
  std::sort(Areas_.begin(), Areas_.end(), [](const Area &Left, const Area &Right) {
    return Left.Begin != Right.Begin ? Left.Begin < Right.Begin : Left.End > Right.End;
  });
  const Area *Furthest = nullptr;
  const Area *FurthestWritable = nullptr;
  for (const Area &Current : Areas_) {
    const Area *Other = Current.Writable ? Furthest : FurthestWritable;
    if (Other != nullptr && Other->End > Current.Begin) {
      Add({Current.Token, Current.Field, Current.FieldAt,
           "the " + Current.What + " " + Span(Current.Begin, Current.End - Current.Begin) + " overlaps " +
               (Other->Token ? "token " + std::to_string(*Other->Token) + "'s " : std::string("the ")) + Other->What +
               " " + Span(Other->Begin, Other->End - Other->Begin)});
    }
    if (Furthest == nullptr || Current.End > Furthest->End) Furthest = &Current;
    if (Current.Writable && (FurthestWritable == nullptr || Current.End > FurthestWritable->End)) {
      FurthestWritable = &Current;
    }
  }
}

}  // namespace cfgdb::check
