// How a script's text falls into lines and a line into words: the one
// reading that the parser and every pass over a script before it (the
// source names of `cfgdb run`) share, so both see the same lines, numbered
// alike, and the same words. Freestanding, as the player is.
#pragma once

#include <cfgdb/pi_base.h>

#include "text.h"

namespace cfgdb::script {

// Calls Visit(line, line number) for every line of Text, the line without
// its ending; LF, CR and CR LF all end a line, and a UTF-8 byte-order mark
// at the start is skipped. Visit answers false to stop.
template <typename Visitor>
void ForEachLine(const CHAR8 *Text, UINTN Length, Visitor &&Visit) {
  UINTN Start = 0;
  if (Length >= 3 && static_cast<UINT8>(Text[0]) == 0xEF && static_cast<UINT8>(Text[1]) == 0xBB &&
      static_cast<UINT8>(Text[2]) == 0xBF) {
    Start = 3;
  }
  UINT32 Number = 1;
  while (Start < Length) {
    UINTN End = Start;
    while (End < Length && Text[End] != '\n' && Text[End] != '\r') {
      ++End;
    }
    if (!Visit(Span{Text + Start, End - Start}, Number)) {
      return;
    }
    Start = End + 1;
    if (End + 1 < Length && Text[End] == '\r' && Text[End + 1] == '\n') {
      ++Start;
    }
    ++Number;
  }
}

// The words of one line: blanks (space, tab, CR) part them and '#' begins a
// comment that runs to the line's end. Each word points into the line.
struct Words {
  static constexpr unsigned kKept = 5;  // enough for the longest line and one word more
  Span Word[kKept];
  UINTN Count;  // every word of the line, also those beyond kKept
};

Words SplitLine(Span Line);

}  // namespace cfgdb::script
