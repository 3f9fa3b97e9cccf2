// An image source that `cfgdb compile` turns back into the same bytes
// (`cfgdb inspect --toml`). Tokens and GUIDs keep the board's names; an
// image without names gets "token_N" for its tokens and unnamed GUIDs.
#pragma once

#include <string>

#include "board.h"

namespace cfgdb::readback {

// The source, after proving that it compiles to the board's exact bytes;
// an image the compiler cannot make (layout of its own, bytes past
// ImageLength, a violation of the format) is refused, naming the first
// byte that would differ.
ErrorOr<std::string> ImageSourceText(const Board &Read);

}  // namespace cfgdb::readback
