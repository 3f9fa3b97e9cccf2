// The readable source of a board, as `inspect --toml` first tries it: the
// header, every GUID, token and map entry as a source names them.
#pragma once

#include <cstddef>
#include <string>

#include <cfgdb_imagecheck/image_view.h>
#include <cfgdb_readback/board.h>

namespace cfgdb::readback {

// A readable source longer than this is no help to a reader; the image then
// reads back word by word.
inline constexpr std::size_t kMaxReadableBytes = 4u << 20;

// Read's image as a readable source; empty when it would pass
// kMaxReadableBytes.
std::string ReadableSource(const Board &Read, const check::ImageView &View);

}  // namespace cfgdb::readback
