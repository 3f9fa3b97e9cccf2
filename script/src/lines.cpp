// The words of a script line (lines.h).
#include <cfgdb_script/lines.h>

namespace cfgdb::script {
namespace {

bool IsBlank(CHAR8 Character) { return Character == ' ' || Character == '\t' || Character == '\r'; }

}  // namespace

Words SplitLine(Span Line) {
  Words Result;
  Result.Count = 0;
  UINTN Index = 0;
  // '#' ends the line even inside a word: "a b#c" gives the two words a and b.
  while (Index < Line.Length && Line.Data[Index] != '#') {
    if (IsBlank(Line.Data[Index])) {
      ++Index;
      continue;
    }
    const UINTN Start = Index;
    while (Index < Line.Length && Line.Data[Index] != '#' && !IsBlank(Line.Data[Index])) {
      ++Index;
    }
    // Words past kKept are counted but not stored, so a caller must bound its reads by both Count
    // and kKept.
    if (Result.Count < Words::kKept) {
      Result.Word[Result.Count] = {Line.Data + Start, Index - Start};
    }
    ++Result.Count;
  }
  return Result;
}

}  // namespace cfgdb::script
