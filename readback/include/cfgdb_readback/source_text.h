// An image source that `cfgdb compile` turns back into the same bytes
// (`cfgdb inspect --toml`). Tokens and GUIDs keep the board's names; an
// image without names gets "token_N" for its tokens and unnamed GUIDs.
#pragma once

#include <cstddef>
#include <string>

#include "board.h"

namespace cfgdb::readback {

// A source read back, and how many errors and warnings the checker found
// in the image it builds.
struct ImageSource {
  std::string Text;
  std::size_t Violations = 0;  // errors: the image breaks the format
  std::size_t Warnings = 0;
};

// The source, after proving that it compiles to the board's exact bytes.
// An image whose layout only the odd-image fields express (a file longer
// than its image among them), that the checker warns about, or that breaks
// the format, gets a source under [test] allow_odd = true whose opening
// comment names every warning and the errors: the readable one, with
// header overrides and the file's tail, or the image word by word as raw
// tokens. One that not even that reproduces is refused, naming the first
// byte that would differ.
ErrorOr<ImageSource> ImageSourceText(const Board &Read);

}  // namespace cfgdb::readback
