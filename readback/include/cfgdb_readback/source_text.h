// An image source that `cfgdb compile` turns back into the same bytes
// (`cfgdb inspect --toml`). Tokens and GUIDs keep the board's names; an
// image without names gets "token_N" for its tokens and unnamed GUIDs.
#pragma once

#include <string>

#include "board.h"

namespace cfgdb::readback {

// The source, after proving that it compiles to the board's exact bytes.
// An image whose layout only the odd-image fields express gets a source
// under [test] allow_odd = true (header overrides, or the image word by
// word as raw tokens); one that not even that reproduces, or that violates
// the format, is refused, naming the first byte that would differ.
ErrorOr<std::string> ImageSourceText(const Board &Read);

}  // namespace cfgdb::readback
